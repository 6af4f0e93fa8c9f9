#include "platform/bundle/BundleWriter.h"

#include <cstdio>
#include <filesystem>

#include <zip.h>

#include "platform/bundle/BundleArchive.h"

namespace lumora {

void BundleWriter::Write(const std::string& path, const std::vector<Entry>& entries) {
    const std::string temporary = path + ".writing";
    std::filesystem::remove(temporary);
    int error = 0;
    zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        throw BundleError("cannot write " + path);
    }
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source) {
                zip_source_free(source);
            }
            const std::string why = zip_strerror(archive);
            zip_discard(archive);
            throw BundleError("cannot add " + name + " to " + path + ": " + why);
        }
    }
    if (zip_close(archive) != 0) {
        const std::string why = zip_strerror(archive);
        zip_discard(archive);
        std::filesystem::remove(temporary);
        throw BundleError("cannot write " + path + ": " + why);
    }
    std::filesystem::rename(temporary, path);
}

} // namespace lumora
