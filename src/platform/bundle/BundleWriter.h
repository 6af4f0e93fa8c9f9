#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

// Writes a bundle file: the given files, stored compressed under their paths in the zip
// (libzip). Used by the packing tool and by tests that make bundles of their own. Writes beside
// the path and renames, so a failed write leaves no half file; throws BundleError.
class BundleWriter {
public:
    using Entry = std::pair<std::string, std::vector<std::uint8_t>>;
    static void Write(const std::string& path, const std::vector<Entry>& entries);
};

} // namespace lumora
