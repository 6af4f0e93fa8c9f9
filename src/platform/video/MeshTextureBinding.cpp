#include "platform/video/MeshTextureBinding.h"

namespace lumora {

void MeshTextureBinding::Apply() {
    MediaPlayer* source = player.TryGet();
    MeshRenderer* target = meshRenderer.TryGet();
    if (!source || !target) {
        return;
    }
    for (std::size_t i = 0; i < target->materials.size(); ++i) {
        if (materialIndex >= 0 && static_cast<std::size_t>(materialIndex) != i) {
            continue;
        }
        Material* material = target->materials[i].get();
        if (!material) {
            continue;
        }
        if (material->GetTexture(texturePropertyName) != source->texture()) {
            material->SetTexture(texturePropertyName, source->texture());
        }
        material->SetTextureOffset(texturePropertyName, offset);
        material->SetTextureScale(texturePropertyName, scale);
    }
}

} // namespace lumora
