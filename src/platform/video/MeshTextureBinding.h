#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Rendering.h"
#include "platform/video/MediaPlayer.h"

namespace lumora {

// Shows a media player's picture on a mesh renderer: every frame the renderer's materials get
// the player's texture in `texturePropertyName`, with the given texture offset and scale.
// A material shared with other renderers (a built-in resource) is first replaced on this
// renderer by its own copy, so two surfaces bound to two players each show their own video.
class MeshTextureBinding : public Component {
public:
    Ref<MediaPlayer> player;
    Ref<MeshRenderer> meshRenderer;
    std::string texturePropertyName = "_MainTex";
    Vector2 offset{0.0f, 0.0f};
    Vector2 scale{1.0f, 1.0f};
    // Which of the renderer's materials shows the picture; -1 for all of them.
    int materialIndex = -1;

    // Applies at once (the binding also applies itself every frame).
    void Apply();

    std::string GetTypeName() const override { return "MeshTextureBinding"; }

protected:
    void OnEnable() override { Apply(); }
    void LateUpdate() override { Apply(); }

private:
    Ref<MeshRenderer> boundRenderer_;
    std::vector<std::shared_ptr<Material>> ownMaterials_; // copies made for boundRenderer_
};

} // namespace lumora
