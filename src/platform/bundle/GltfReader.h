#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/bundle/BundleArchive.h"
#include "platform/bundle/ModelData.h"

namespace lumora {

// Reads one glTF 2.0 model of a bundle (tinygltf): a binary ".glb", or a ".gltf" whose buffers
// and images are files of the same bundle (relative to it) or data addresses. Every accessor is
// checked against its buffer before a value of it is read; images and sounds are decoded here,
// within the limits. The result is in the engine's coordinates (glTF's right-handed space is
// mirrored along x, texture rows run bottom to top). Runs on any thread; throws BundleError
// naming what is wrong (and the node, for a component declaration).
struct GltfReadProgress {
    // 0..1 over the reading; set from the reading thread.
    std::function<void(float)> report;
    // Set by another thread to give up at the next step (BundleError "cancelled").
    const std::atomic<bool>* cancel = nullptr;
};

class GltfReader {
public:
    using Progress = GltfReadProgress;
    static ModelData Read(const BundleArchive& archive, const std::string& path,
                          const BundleLimits& limits, const Progress& progress);
    static ModelData Read(const BundleArchive& archive, const std::string& path,
                          const BundleLimits& limits) {
        return Read(archive, path, limits, Progress{});
    }
};

} // namespace lumora
