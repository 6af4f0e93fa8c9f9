/*
 * Lets cache tests seed files, read them back and list a folder, and turns a marker's JSON text
 * into a parsed record. The listing gives tests one sorted value to compare, so a left-over file
 * shows up as a difference.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data/MarkerData.h"
#include "platform/json/Json.h"

namespace lumora::test {

// A record from a backend answer whose "marker_data" is the given JSON text.
inline std::shared_ptr<MarkerData> Record(const std::string& markerDataJson) {
    return std::make_shared<MarkerData>(
        Json::ParseObject(R"({"msg":"success","marker_data":)" + markerDataJson + "}"), "m-1");
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    // An ofstream does not create folders, so the missing parents have to exist before it opens
    // the file.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Every file below the folder, as paths relative to it, sorted.
inline std::vector<std::string> FilesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        return out;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // A folder's name ends in "/", so even an empty folder shows in a comparison.
        out.push_back(entry.path().lexically_relative(folder).generic_string() +
                      (entry.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace lumora::test
