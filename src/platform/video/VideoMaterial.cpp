#include "platform/video/VideoMaterial.h"

#include "platform/engine/ClassValue.h"

namespace lumora {
namespace {

// Held per run, so a fresh start of the app gets a fresh material.
struct Assets {
    static inline ClassValue<std::shared_ptr<Material>> videoMaterial{nullptr};
};

} // namespace

std::shared_ptr<Material> VideoResources::LoadMaterial(const std::string& path) {
    if (path != kVideoMaterialPath) {
        return nullptr;
    }
    std::shared_ptr<Material>& material = Assets::videoMaterial;
    if (!material) {
        material = std::make_shared<Material>(kAlphaPackedShader);
        material->name = "VideoMaterial";
        material->color = Color::white();
    }
    return material;
}

} // namespace lumora
