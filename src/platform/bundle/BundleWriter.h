#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumora {

// Writes a bundle file: the given files under their paths in the zip (libzip), each compressed
// unless compressing it saves under a tenth of its size (a model whose bytes are mostly PNG or
// JPEG pictures, a sound file): such a file is stored as it is, so that loading it costs a copy
// instead of a pass through the decompressor for nothing. Used by the packing tool and by tests
// that make bundles of their own. Writes beside the path and renames, so a failed write leaves
// no half file; throws BundleError.
class BundleWriter {
public:
    using Entry = std::pair<std::string, std::vector<std::uint8_t>>;
    static void Write(const std::string& path, const std::vector<Entry>& entries);
    // Whether the bytes are worth compressing (small files always are).
    static bool Compresses(const std::vector<std::uint8_t>& bytes);
};

} // namespace lumora
