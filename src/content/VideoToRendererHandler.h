#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/GameObject.h"
#include "platform/engine/Rendering.h"

namespace lumora {

class VideoPlayerControl;

// Shows a video player control's picture on a list of mesh renderers through the video
// material, so a video plays on a plane or on a model's surface.
class VideoToRendererHandler : public Component {
public:
    std::vector<Ref<MeshRenderer>> renderers;
    Ref<VideoPlayerControl> videoPlayerControl;
    // Set in the editor, else the built-in "VideoMat/VideoMaterial".
    std::shared_ptr<Material> targetVideoMat;

    void SetVideoPlayerControl(const Ref<VideoPlayerControl>& control) {
        videoPlayerControl = control;
    }
    void ApplyPlayer();

    std::string GetTypeName() const override { return "VideoToRendererHandler"; }

protected:
    void OnEnable() override;
};

} // namespace lumora
