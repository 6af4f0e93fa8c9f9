#pragma once

#include <memory>
#include <string>

#include "platform/engine/Rendering.h"

namespace lumora {

// The built-in video resources. Until the engine has a registry of built-in resources by path,
// they are reached here; the registry will serve the same objects under the same paths.
class VideoResources {
public:
    // Path of the material that shows a video whose colour fills the left half of each frame
    // and whose alpha fills the right half.
    static constexpr const char* kVideoMaterialPath = "VideoMat/VideoMaterial";
    // The renderer's shader for such pictures: colour from the left half, alpha from the right.
    static constexpr const char* kAlphaPackedShader = "Lumora/VideoAlphaPackedLR";

    // The resource at `path`, or nullptr when there is none. Each call gives the same object,
    // shared like an engine asset, while the current run lasts.
    static std::shared_ptr<Material> LoadMaterial(const std::string& path);
};

} // namespace lumora
