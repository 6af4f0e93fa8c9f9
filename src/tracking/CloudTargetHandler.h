#pragma once

#include <functional>
#include <string>

#include "context/IEventHandler.h"
#include "platform/ar/Trackable.h"
#include "tracking/ObjectTrackableEventHandler.h"

namespace lumora {

class BaseLoadedAsset;

// The handler of a cloud target, on the cloud target template the recognition service makes
// tracked targets from: on found it claims the marker road and posts the recognised target's
// name as the online marker id; on lost it switches cloud scanning back on and locks the
// content to the screen or removes it, or, while the content still loads, leaves that to the
// pipeline once it is shown.
class CloudTargetHandler : public Component, public IEventHandler {
public:
    bool found = false;
    Ref<GameObject> target;
    std::string trackableName;

    Ref<Transform> TargetTransform() const override { return targetTransform_; }
    Ref<::lumora::BaseLoadedAsset> GetBaseLoadedAsset() const override { return baseLoadedAsset_; }
    void SetBaseLoadedAsset(Ref<::lumora::BaseLoadedAsset> asset) override {
        baseLoadedAsset_ = std::move(asset);
    }
    void ForceLostObjectOnError(const std::string& location, const std::string& errorMsg,
                                bool needCurrentMarkerData) override;

    const Ref<TrackedImage>& ImageTarget() const { return imageTarget_; }
    const Ref<::lumora::ObjectTrackableEventHandler>& EventHandler() const { return eventHandler_; }
    const Ref<TrackedTarget>& Trackable() const { return trackable_; }

    void OnEventTargetFound();
    // `force` is not used: a forced lost of a cloud target is handled as a tracking lost.
    void OnEventTargetLost(bool force, bool needCurrentMarker);

    std::string GetTypeName() const override { return "CloudTargetHandler"; }

protected:
    void Start() override;

private:
    void Deactivate();
    void ForgetIfCurrent(const std::string& location);
    std::function<void()> PostponedLost();

    Ref<TrackedImage> imageTarget_;
    Ref<::lumora::ObjectTrackableEventHandler> eventHandler_;
    Ref<TrackedTarget> trackable_;
    Ref<Transform> targetTransform_;
    Ref<::lumora::BaseLoadedAsset> baseLoadedAsset_;
};

} // namespace lumora
