/*
 * Puts the player's texture, offset and scale on the materials of a mesh renderer, repeating this
 * every frame and keeping its own material copies slot for slot so that each copy is made once.
 */
#include "platform/video/MeshTextureBinding.h"

#include <algorithm>

namespace lumora {

void MeshTextureBinding::Apply() {
    MediaPlayer* source = player.TryGet();
    MeshRenderer* target = meshRenderer.TryGet();
    if (!source || !target) {
        return;
    }
    // Until the first picture the material keeps what it shows.
    const std::shared_ptr<Texture2D>& picture = source->texture();
    if (picture->width() == 0 || picture->height() == 0) {
        return;
    }
    // The copies belong to one renderer, so a new target drops them and gets fresh ones.
    if (boundRenderer_.TryGet() != target) {
        boundRenderer_ = target;
        ownMaterials_.clear();
    }
    ownMaterials_.resize(std::max(ownMaterials_.size(), target->materials.size()));
    for (std::size_t i = 0; i < target->materials.size(); ++i) {
        if (materialIndex >= 0 && static_cast<std::size_t>(materialIndex) != i) {
            continue;
        }
        std::shared_ptr<Material>& slot = target->materials[i];
        if (!slot) {
            continue;
        }
        // A slot that differs from the remembered copy was filled from outside and is copied
        // again; on later frames the two match and nothing is allocated.
        if (slot != ownMaterials_[i]) {
            ownMaterials_[i] = std::make_shared<Material>(*slot);
            slot = ownMaterials_[i];
        }
        if (slot->GetTexture(texturePropertyName) != picture) {
            slot->SetTexture(texturePropertyName, picture);
        }
        slot->SetTextureOffset(texturePropertyName, offset);
        slot->SetTextureScale(texturePropertyName, scale);
    }
}

} // namespace lumora
