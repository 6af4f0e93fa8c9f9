#pragma once

#include <string>
#include <vector>

#include "platform/bundle/BundleArchive.h"

namespace lumora {

// The catalogue of a bundle, "manifest.json" at the zip's root:
//   {"format": 1, "assets": [{"name": "Robot", "model": "robot.glb"}, ...]}
// Each asset is one glTF 2.0 model (".glb", or ".gltf" with its files beside it).
struct BundleManifest {
    static constexpr const char* kPath = "manifest.json";
    static constexpr int kFormat = 1;

    struct Asset {
        std::string name;
        std::string model; // path of the model in the bundle
    };
    int format = kFormat;
    std::vector<Asset> assets;

    const Asset* Find(const std::string& name) const;
    // Reads and checks the manifest of the archive: the format, unique names, and models the
    // bundle holds. Throws BundleError.
    static BundleManifest Read(const BundleArchive& archive);
    std::string ToJson() const;
};

} // namespace lumora
