/*
 * Picks what the AR view shows in a frame, then draws its picture as one opaque textured quad.
 * TakeARView fills an ARViewFrame, whose background DrawCameraBackground maps onto the screen
 * through the batcher, with textures from the resource cache.
 */
#include "platform/render/BackgroundPass.h"

#include "platform/render/GpuResourceCache.h"
#include "platform/render/UIBatcher.h"

namespace lumora {

ARViewFrame TakeARView(ARRenderSource* source, const std::vector<Camera*>& cameras) {
    ARViewFrame view;
    view.camera = source && source->arCamera() ? source->arCamera() : Camera::main();
    // Stays null when each listed camera has a target texture, or the list is empty.
    if (!view.camera) {
        for (Camera* camera : cameras) {
            if (!camera->targetTexture) {
                view.camera = camera;
                break;
            }
        }
    }
    if (source) {
        view.background = source->backgroundFrame();
        view.intrinsics = source->intrinsics();
    }
    return view;
}

void DrawCameraBackground(const BackgroundFrame& background, int screenWidth, int screenHeight,
                          UIBatcher& batcher, GpuResourceCache& resources) {
    // The cast also gives null for a missing texture, so nothing is drawn or changed then.
    const auto* tex = dynamic_cast<const Texture2D*>(background.texture.get());
    if (!tex || tex->width() == 0 || tex->height() == 0) {
        return;
    }
    const GLuint id = resources.TextureFor(background.texture);
    const Affine2D map = PictureToScreen(tex->width(), tex->height(), background.rotation,
                                         background.mirrored, screenWidth, screenHeight);
    // Texture rows run bottom to top: uv (0, 0) is the picture's bottom-left pixel.
    const float w = static_cast<float>(tex->width());
    const float h = static_cast<float>(tex->height());
    const Vector2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Vector2 pos[4];
    for (int k = 0; k < 4; ++k) {
        // The map takes picture points with y downwards, hence the flip: in a 640x480 picture uv
        // (0, 0) becomes (0, 480).
        pos[k] = map.Apply({uv[k].x * w, (1.0f - uv[k].y) * h});
    }
    batcher.BeginOpaque(screenWidth, screenHeight);
    batcher.Quad(pos, uv, Color::white(), id, UIProgram::kTexture,
                 resources.YCbCrFor(background.texture));
    batcher.Flush();
    // Comes after the flush, so the quad is submitted before blending is on for later drawing.
    glEnable(GL_BLEND);
}

} // namespace lumora
