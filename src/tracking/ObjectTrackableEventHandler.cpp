#include "tracking/ObjectTrackableEventHandler.h"

namespace lumora {

void ObjectTrackableEventHandler::Start() {
    if (!mTrackableBehaviour) {
        mTrackableBehaviour = GetComponent<TrackableBehaviour>();
    }
    if (mTrackableBehaviour && !subscribed_) {
        subscribed_ = true;
        mTrackableBehaviour->OnTrackableStatusChanged.AddListener(
            *this, [this](TrackingStatus previous, TrackingStatus status) {
                OnTrackableStateChanged(previous, status);
            });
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
