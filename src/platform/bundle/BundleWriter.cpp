/*
 * Packs files into a zip through libzip, deciding for each by a trial compression whether to
 * deflate or store it. The zip is built under a temporary name beside the target and takes the
 * target's name only after zip_close has succeeded.
 */
#include "platform/bundle/BundleWriter.h"

#include <cstdio>
#include <filesystem>

#include <zip.h>
#include <zlib.h>

#include "platform/bundle/BundleArchive.h"

namespace lumora {

bool BundleWriter::Compresses(const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kSmall = 64 * 1024;
    if (bytes.size() <= kSmall) {
        return true;
    }
    // The fastest level tells closely enough what the default level would save.
    uLongf packed = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<Bytef> out(packed);
    if (compress2(out.data(), &packed, bytes.data(), static_cast<uLong>(bytes.size()),
                  Z_BEST_SPEED) != Z_OK) {
        return true;
    }
    // The result must be under nine tenths of the input: 100,000 bytes are worth compressing only
    // if they pack to fewer than 90,000.
    return packed < bytes.size() - bytes.size() / 10;
}

void BundleWriter::Write(const std::string& path, const std::vector<Entry>& entries) {
    const std::string temporary = path + ".writing";
    std::filesystem::remove(temporary);
    int error = 0;
    zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        throw BundleError("cannot write " + path);
    }
    for (const auto& [name, bytes] : entries) {
        // The source borrows the bytes (the last argument, 0, means libzip does not free them), so
        // entries must stay alive until zip_close reads them.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || (!Compresses(bytes) &&
                          zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                                   ZIP_CM_STORE, 0) != 0)) {
            // A successful zip_file_add hands the source to the archive, so it is freed here only
            // when the add failed.
            if (source && index < 0) {
                zip_source_free(source);
            }
            // The text belongs to the archive, so it is copied before zip_discard frees it.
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
