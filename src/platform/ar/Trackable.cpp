/*
 * Targets join the tracker manager's registry while enabled, and tracker reports become events
 * only when a status or press differs from the stored one.
 */
#include "platform/ar/Trackable.h"

#include "platform/ar/TrackerManager.h"
#include "platform/engine/Trace.h"

namespace lumora {

void TrackedTarget::OnEnable() {
    TrackerManager::Instance().Register(*this);
}

void TrackedTarget::OnDisable() {
    TrackerManager::Instance().Unregister(*this);
}

void TrackedTarget::ApplyStatus(TrackingStatus status) {
    if (status == status_) {
        return;
    }
    const TrackingStatus previous = status_;
    // Stored before the event, so a listener reading CurrentStatus sees the new value.
    status_ = status;
    Trace::Emit("target_status",
                {{"target", TrackableName}, {"status", std::string(TrackingStatusName(status))}});
    OnTrackableStatusChanged.Invoke(previous, status);
}

void VirtualButton::ApplyPressed(bool pressed) {
    if (pressed == pressed_) {
        return;
    }
    // Set first, so a listener that reports the same press again returns at the check above.
    pressed_ = pressed;
    Trace::Emit("virtual_button", {{"button", VirtualButtonName}, {"pressed", pressed}});
    if (pressed) {
        OnButtonPressed.Invoke(*this);
    } else {
        OnButtonReleased.Invoke(*this);
    }
}

} // namespace lumora
