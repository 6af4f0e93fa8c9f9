#pragma once

#include "platform/ar/Trackable.h"
#include "platform/engine/Event.h"

namespace lumora {

// Turns a target's status changes into found and lost: detected, tracked and extended-tracked
// raise found (again on a change between two of them), every other status raises lost. A target
// already found when the component starts is reported found in its first update.
class ObjectTrackableEventHandler : public Component {
public:
    Ref<TrackedTarget> mTrackedTarget;
    Event<> OnTargetFound;
    Event<> OnTargetLost;

    std::string GetTypeName() const override { return "ObjectTrackableEventHandler"; }

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;
    virtual void OnTrackingFound();
    virtual void OnTrackingLost();

private:
    void OnTrackableStateChanged(TrackingStatus previous, TrackingStatus status);
    bool subscribed_ = false;
    bool pendingFound_ = false;
};

} // namespace lumora
