/*
 * Puts the video material and a texture binding on each listed renderer and points the bindings at
 * the control's player. ApplyPlayer may run more than once: OnEnable can come before the control
 * has a player, and the control calls it again during its own setup to fill the bindings still
 * without one.
 */
#include "content/VideoToRendererHandler.h"

#include "content/VideoPlayerControl.h"
#include "platform/video/MeshTextureBinding.h"
#include "platform/video/VideoMaterial.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void VideoToRendererHandler::OnEnable() {
    if (!videoPlayerControl) {
        videoPlayerControl = GetComponent<VideoPlayerControl>();
    }
    if (videoPlayerControl) {
        ApplyPlayer();
    }
}

void VideoToRendererHandler::ApplyPlayer() {
    // If loading fails, the renderers keep their present material, the bindings are still set up,
    // and the next call tries to load again.
    if (!targetVideoMat) {
        targetVideoMat = VideoResources::LoadMaterial(VideoResources::kVideoMaterialPath);
        if (!targetVideoMat) {
            DebugPanelManager::Error(GetTypeName() + " get video mat failed", &gameObject());
        }
    }
    MediaPlayer* player =
        videoPlayerControl ? videoPlayerControl->GetPlayer() : static_cast<MediaPlayer*>(nullptr);
    for (const Ref<MeshRenderer>& entry : renderers) {
        MeshRenderer* renderer = entry.TryGet();
        if (!renderer) {
            continue;
        }
        if (targetVideoMat) {
            renderer->setMaterial(targetVideoMat);
        }
        auto* binding = renderer->GetComponent<MeshTextureBinding>();
        if (!binding) {
            binding = &renderer->gameObject().AddComponent<MeshTextureBinding>();
        }
        // A binding that already has a player keeps it, so repeated calls fill gaps but do not
        // move a renderer to another player.
        if (!binding->player && player) {
            binding->player = player;
        }
        if (!binding->meshRenderer) {
            binding->meshRenderer = renderer;
            binding->texturePropertyName = "_MainTex";
        }
        if (binding->offset != Vector2(0.0f, 0.0f)) {
            binding->offset = Vector2(0.0f, 0.0f);
        }
        if (binding->scale != Vector2(1.0f, 1.0f)) {
            binding->scale = Vector2(1.0f, 1.0f);
        }
    }
}

} // namespace lumora
