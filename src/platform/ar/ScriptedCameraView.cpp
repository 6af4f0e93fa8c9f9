#include "platform/ar/ScriptedCameraView.h"

#include <algorithm>

#include "platform/ar/VisionTrackerDriver.h"
#include "platform/engine/Application.h"
#include "platform/engine/Time.h"

namespace lumora {

ScriptedCameraView::ScriptedCameraView(std::shared_ptr<ScriptedTracker> tracker,
                                       std::unique_ptr<SyntheticCamera> camera, bool followScreen)
    : tracker_(std::move(tracker)), camera_(std::move(camera)), followScreen_(followScreen),
      baseSize_(camera_->options().width, camera_->options().height) {}

ViewPlacement ScriptedCameraView::HeldPlacement(int picture) const {
    ViewPlacement placement;
    placement.scale = 0.6;
    const SyntheticCameraOptions& o = camera_->options();
    const cv::Mat& image = camera_->pictureImage(picture);
    const double tall = placement.scale * o.width * image.rows / std::max(1, image.cols);
    // Sideways, the screen's bars take a good part of the height: the print stays between them.
    if (tall > 0.55 * o.height) {
        placement.scale *= 0.55 * o.height / tall;
    }
    return placement;
}

void ScriptedCameraView::Update(TrackerManager& manager) {
    tracker_->Update(manager);
    const cv::Size sizeBefore(camera_->options().width, camera_->options().height);
    const int shownBefore = shown_;
    if (followScreen_) {
        const cv::Size size = FrameSizeForScreen(Screen::width(), Screen::height(), baseSize_.width,
                                                 baseSize_.height);
        camera_->Resize(size.width, size.height);
    }
    // The first found target the camera has a picture of is the one in view.
    int picture = -1;
    TrackedTarget* held = nullptr;
    for (TrackedTarget* target : manager.Trackables()) {
        if (!IsFoundStatus(target->CurrentStatus())) {
            continue;
        }
        picture = camera_->FindPicture(target->TrackableName);
        if (picture >= 0) {
            held = target;
            break;
        }
    }
    if (!held) {
        if (shown_ >= 0) {
            camera_->Hide();
            shown_ = -1;
        }
    } else {
        const ViewPlacement placement = HeldPlacement(picture);
        // Held again every update: a resized frame holds the picture in its new shape.
        camera_->ShowAt(picture, placement);
        shown_ = picture;
        TargetPose pose = camera_->PoseFor(picture, placement);
        // A target that takes itself for another width than the print's (a scripted cloud
        // target) is seen the same on screen: as far away as that width makes it.
        if (const auto* image = dynamic_cast<const TrackedImage*>(held);
            image && image->width > 0 && camera_->pictureWidth(picture) > 0) {
            pose.translation *= image->width / camera_->pictureWidth(picture);
        }
        held->ApplyPose(CameraSpacePose(pose));
    }
    // A new picture at the camera's own rate, or at once when the shot changed.
    const double now = Time::timeAsDouble();
    const bool changed = shown_ != shownBefore || sizeBefore != cv::Size(camera_->options().width,
                                                                         camera_->options().height);
    if (!started_ || changed || now + 1e-6 >= nextFrame_) {
        if (camera_->Read(lastFrame_, PixelFormat::RGB24)) {
            CopyToBackground(lastFrame_, background_);
            intrinsics_ = RenderIntrinsics(lastFrame_.intrinsics);
        }
        const double period = 1.0 / std::max(1.0, camera_->options().fps);
        nextFrame_ = started_ ? std::max(nextFrame_ + period, now) : now + period;
        started_ = true;
    }
}

BackgroundFrame ScriptedCameraView::backgroundFrame() {
    BackgroundFrame frame;
    frame.texture = background_;
    return frame;
}

std::optional<CameraIntrinsics> ScriptedCameraView::intrinsics() {
    return intrinsics_;
}

std::string ScriptedCameraView::filmed() const {
    return shown_ >= 0 ? camera_->pictureName(shown_) : std::string();
}

} // namespace lumora
