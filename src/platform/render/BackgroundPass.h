#pragma once

#include <optional>
#include <vector>

#include "platform/engine/ARView.h"

namespace lumora {

class GpuResourceCache;
class UIBatcher;

// What the AR view shows in one frame: the camera it is seen through, its background picture
// and that picture's intrinsics.
struct ARViewFrame {
    Camera* camera = nullptr;
    BackgroundFrame background;
    std::optional<CameraIntrinsics> intrinsics;
};

// The AR view of this frame. The camera is the source's, else Camera::main(), else the first
// of the enabled cameras (by depth) that draws to the screen; without a source there is no
// picture.
ARViewFrame TakeARView(ARRenderSource* source, const std::vector<Camera*>& cameras);

// The camera background pass (internal to the renderer): the AR view's picture over the whole
// screen, keeping its aspect, turned and mirrored as the frame says, opaque.
void DrawCameraBackground(const BackgroundFrame& background, int screenWidth, int screenHeight,
                          UIBatcher& batcher, GpuResourceCache& resources);

} // namespace lumora
