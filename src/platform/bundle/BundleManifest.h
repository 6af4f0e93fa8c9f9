#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/bundle/BundleArchive.h"

namespace lumora {

// The catalogue of a bundle, "manifest.json" at the zip's root:
//   {"format": 1, "assets": [{"name": "Robot", "model": "robot.glb", "animation": "Wave"}, ...]}
// Each asset is one glTF 2.0 model (".glb", or ".gltf" with its files beside it). "animation"
// names the model's animation that plays when it is shown, or is false for none; without it
// the model's first animation plays.
struct BundleManifest {
    static constexpr const char* kPath = "manifest.json";
    static constexpr int kFormat = 1;

    struct Asset {
        std::string name;
        std::string model; // path of the model in the bundle
        // The animation to play: unset for the model's first, empty for none.
        std::optional<std::string> animation;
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
