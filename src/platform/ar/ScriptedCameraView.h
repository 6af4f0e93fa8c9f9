#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ar/TrackerManager.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/engine/ARView.h"

namespace lumora {

// The scripted tracker with a camera picture: the scripted tracker says which targets are found,
// and a synthetic camera films the desk with the first found target's picture held in front of
// it; that target's pose is where the camera holds the picture, so content drawn on the target
// lands on the printed picture of the AR background, as it would from a real camera. Targets
// without a picture keep the scripted tracker's own pose.
class ScriptedCameraView : public ITrackerDriver, public ARRenderSource {
public:
    // The camera films in the screen's shape when followScreen is set (see FrameSizeForScreen).
    ScriptedCameraView(std::shared_ptr<ScriptedTracker> tracker,
                       std::unique_ptr<SyntheticCamera> camera, bool followScreen = true);

    void Update(TrackerManager& manager) override;
    BackgroundFrame backgroundFrame() override;
    std::optional<CameraIntrinsics> intrinsics() override;

    // How a found target's picture is held: head-on, centred, 0.6 of the frame across (less
    // for a picture too tall to fit).
    ViewPlacement HeldPlacement(int picture) const;

    SyntheticCamera& camera() { return *camera_; }
    const std::shared_ptr<ScriptedTracker>& tracker() const { return tracker_; }
    // The picture being filmed, or empty.
    std::string filmed() const;
    // The last frame filmed, with its ground truth (where the picture's corners are).
    const CameraFrame& lastFrame() const { return lastFrame_; }

private:
    std::shared_ptr<ScriptedTracker> tracker_;
    std::unique_ptr<SyntheticCamera> camera_;
    bool followScreen_ = true;
    cv::Size baseSize_;
    int shown_ = -1;
    bool started_ = false;
    double nextFrame_ = 0.0;
    CameraFrame lastFrame_;
    std::shared_ptr<Texture2D> background_;
    std::optional<CameraIntrinsics> intrinsics_;
};

} // namespace lumora
