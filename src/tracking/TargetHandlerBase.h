#pragma once

#include <memory>
#include <string>

#include "context/IEventHandler.h"
#include "platform/ar/Trackable.h"
#include "tracking/ObjectTrackableEventHandler.h"

namespace lumora {

class BaseLoadedAsset;
class MarkerData;

// What the image-target and the cloud-target handlers share: the components of their scene
// object, the target under which content is placed, the content object they show, the found
// flag, claiming the road (cloud scanning off, the current event handler, the scan's post) and
// the plain removal of their content.
class TargetHandlerBase : public Component, public IEventHandler {
public:
    Ref<GameObject> target;
    bool found = false;

    Ref<Transform> TargetTransform() const override { return targetTransform_; }
    Ref<::lumora::BaseLoadedAsset> GetBaseLoadedAsset() const override { return baseLoadedAsset_; }
    void SetBaseLoadedAsset(Ref<::lumora::BaseLoadedAsset> asset) override {
        baseLoadedAsset_ = std::move(asset);
    }

    const Ref<TrackedImage>& ImageTarget() const { return imageTarget_; }
    const Ref<::lumora::ObjectTrackableEventHandler>& EventHandler() const { return eventHandler_; }
    const Ref<TrackedTarget>& Trackable() const { return trackable_; }

    virtual void OnEventTargetFound() = 0;
    virtual void OnEventTargetLost(bool force, bool needCurrentMarker) = 0;

    // Every handler whose target the tracker still follows but which let it go meanwhile (a
    // menu screen covered the view and dropped it) takes it up again, as if just found.
    static void FindTrackedTargetsAgain();

protected:
    // Takes the components of the scene object and subscribes to the found and lost events.
    void Start() override;

    static void SetCloudTracking(bool on, const std::string& location);
    // Claims the road: this handler is the current one and its id is posted for its record.
    void PostForRecord(const std::string& markerId, bool online);
    // Removes the current content and its cached files per the settings; the arrows let go.
    static void RemoveContent();
    // The record the lost decision is about: the one the live content shows, which its road
    // handed over; without content, the current marker.
    static std::shared_ptr<MarkerData> ShownRecord();
    void ForgetIfCurrent(const std::string& location);

    Ref<TrackedImage> imageTarget_;
    Ref<::lumora::ObjectTrackableEventHandler> eventHandler_;
    Ref<TrackedTarget> trackable_;
    Ref<Transform> targetTransform_;
    Ref<::lumora::BaseLoadedAsset> baseLoadedAsset_;
};

} // namespace lumora
