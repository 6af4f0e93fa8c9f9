#pragma once

#include <string>
#include <vector>

#include "content/BaseVirtualClickTo.h"
#include "context/IEventHandler.h"
#include "platform/ar/Trackable.h"
#include "tracking/ObjectTrackableEventHandler.h"

namespace lumora {

class BaseLoadedAsset;

// The handler of one packaged image target: on found it claims the marker road, switches cloud
// scanning off and posts the offline code; on lost it removes the content, locks it to the
// screen or, while the content still loads, postpones that decision until it is shown.
class ImageTargetHandler : public Component, public IEventHandler, public IVirtualClickToHost {
public:
    std::string offlineMarkerID;
    Ref<GameObject> target;
    Ref<::lumora::BaseLoadedAsset> loadedAsset;
    bool found = false;
    std::vector<Ref<BaseVirtualClickTo>> VirtualClickTos;

    Ref<Transform> TargetTransform() const override;
    Ref<::lumora::BaseLoadedAsset> GetBaseLoadedAsset() const override { return baseLoadedAsset_; }
    void SetBaseLoadedAsset(Ref<::lumora::BaseLoadedAsset> asset) override {
        baseLoadedAsset_ = std::move(asset);
    }
    void ForceLostObjectOnError(const std::string& location, const std::string& errorMsg,
                                bool needCurrentMarkerData) override;
    const std::vector<Ref<BaseVirtualClickTo>>& GetVirtualClickTos() const override {
        return VirtualClickTos;
    }

    const Ref<TrackedImage>& ImageTarget() const { return imageTarget_; }
    const Ref<::lumora::ObjectTrackableEventHandler>& EventHandler() const { return eventHandler_; }
    const Ref<TrackedTarget>& Trackable() const { return trackable_; }

    void OnEventTargetFound();
    void OnEventTargetLost(bool force, bool needCurrentMarker);

    std::string GetTypeName() const override { return "ImageTargetHandler"; }

protected:
    void Start() override;

private:
    void SetupLostObj(bool force, bool needCurrentMarker);
    void ForceDeactivateFoundObj(bool needCurrentMarker);
    std::function<void()> PostponedLost(bool force, bool needCurrentMarker);

    Ref<TrackedImage> imageTarget_;
    Ref<::lumora::ObjectTrackableEventHandler> eventHandler_;
    Ref<TrackedTarget> trackable_;
    Ref<Transform> targetTransform_;
    Ref<::lumora::BaseLoadedAsset> baseLoadedAsset_;
};

} // namespace lumora
