#include "tracking/ObjectTrackableEventHandler.h"

namespace lumora {

void ObjectTrackableEventHandler::Start() {
    if (!mTrackedTarget) {
        mTrackedTarget = GetComponent<TrackedTarget>();
    }
    if (mTrackedTarget && !subscribed_) {
        subscribed_ = true;
        mTrackedTarget->OnTrackableStatusChanged.AddListener(
            *this, [this](TrackingStatus previous, TrackingStatus status) {
                pendingFound_ = false;
                OnTrackableStateChanged(previous, status);
            });
        // A target the tracker found before this component started (made while its picture
        // was in view, or in a scene loaded with it in view) raised its change unheard. It is
        // reported in this frame's update, once every handler of the object has subscribed.
        pendingFound_ = IsFoundStatus(mTrackedTarget->CurrentStatus());
    }
}

void ObjectTrackableEventHandler::Update() {
    if (pendingFound_) {
        pendingFound_ = false;
        if (mTrackedTarget && IsFoundStatus(mTrackedTarget->CurrentStatus())) {
            OnTrackingFound();
        }
    }
}

void ObjectTrackableEventHandler::OnDestroy() {
    // The listener is bound to this component, so the trackable may outlive it.
    subscribed_ = false;
}

void ObjectTrackableEventHandler::OnTrackableStateChanged(TrackingStatus /*previous*/,
                                                          TrackingStatus status) {
    if (status == TrackingStatus::Detected || status == TrackingStatus::Tracked ||
        status == TrackingStatus::ExtendedTracked) {
        OnTrackingFound();
    } else {
        OnTrackingLost();
    }
}

void ObjectTrackableEventHandler::OnTrackingFound() {
    OnTargetFound.Invoke();
}

void ObjectTrackableEventHandler::OnTrackingLost() {
    OnTargetLost.Invoke();
}

} // namespace lumora
