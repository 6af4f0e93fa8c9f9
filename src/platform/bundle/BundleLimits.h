#pragma once

#include <cstdint>

namespace lumora {

// Bounds a bundle must keep before anything of it is used. Bundles come from content servers,
// so every figure that sizes a read or an allocation is checked against these first.
struct BundleLimits {
    std::uint64_t maxFileBytes = 512ull << 20;          // the bundle file itself
    std::uint64_t maxEntries = 4096;                    // files inside the zip
    std::uint64_t maxEntryBytes = 256ull << 20;         // one file, uncompressed
    std::uint64_t maxTotalBytes = 1024ull << 20;        // all files, uncompressed
    std::uint64_t maxNameLength = 255;                  // an entry's path
    std::uint64_t maxImagePixels = 4096ull * 4096ull;   // one decoded image
    std::uint64_t maxSoundSamples = 48000ull * 2 * 600; // one decoded sound, all channels
    // A model's node tree: each node is a scene object, updated and searched every frame, so
    // the count bounds the frame time; the depth bounds every walk from a node to its root.
    std::uint64_t maxNodes = 20000;
    std::uint64_t maxNodeDepth = 256;
};

} // namespace lumora
