#pragma once

#include <string>

#include "platform/ar/vision/TrackingStatus.h"
#include "platform/engine/Event.h"
#include "platform/engine/Rendering.h"

namespace lumora {

// A tracked target in the scene: its name, its current status and, while it has one, its pose
// relative to the AR camera. Status changes are raised during the frame's tracking update.
class TrackedTarget : public Component {
public:
    std::string TrackableName;

    TrackingStatus CurrentStatus() const { return status_; }
    // Target-to-camera placement (camera space: x right, y up, z forward), meaningful while the
    // status is detected or better.
    const Matrix4x4& Pose() const { return pose_; }

    // (previous, new)
    Event<TrackingStatus, TrackingStatus> OnTrackableStatusChanged;

    // Tracker side: sets the status and raises the event when it changed.
    void ApplyStatus(TrackingStatus status);
    void ApplyPose(const Matrix4x4& pose) { pose_ = pose; }

protected:
    void OnEnable() override;
    void OnDisable() override;

private:
    TrackingStatus status_ = TrackingStatus::NoPose;
    Matrix4x4 pose_{1.0f};
};

// A printed picture packaged with the app, with its physical width in metres.
class TrackedImage : public TrackedTarget {
public:
    float width = 0.2f;
};

// A region of a printed marker that counts as pressed while a finger covers it.
class VirtualButton : public Component {
public:
    std::string VirtualButtonName;
    // The region in target coordinates, each in [0, 1] from the target's top left.
    Rect area{0, 0, 0, 0};

    bool Pressed() const { return pressed_; }
    Event<VirtualButton&> OnButtonPressed;
    Event<VirtualButton&> OnButtonReleased;

    // Tracker side.
    void ApplyPressed(bool pressed);

private:
    bool pressed_ = false;
};

} // namespace lumora
