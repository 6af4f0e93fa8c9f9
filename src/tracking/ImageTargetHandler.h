#pragma once

#include <string>
#include <vector>

#include "content/BaseVirtualClickTo.h"
#include "tracking/TargetHandlerBase.h"

namespace lumora {

class BaseLoadedAsset;

// The handler of one packaged image target: on found it claims the marker road, switches cloud
// scanning off and posts the offline code; on lost it removes the content, locks it to the
// screen or, while the content still loads, postpones that decision until it is shown.
class ImageTargetHandler : public TargetHandlerBase, public IVirtualClickToHost {
public:
    std::string offlineMarkerID;
    Ref<::lumora::BaseLoadedAsset> loadedAsset;
    std::vector<Ref<BaseVirtualClickTo>> VirtualClickTos;

    void ForceLostObjectOnError(const std::string& location, const std::string& errorMsg,
                                bool needCurrentMarkerData) override;
    const std::vector<Ref<BaseVirtualClickTo>>& GetVirtualClickTos() const override {
        return VirtualClickTos;
    }

    void OnEventTargetFound() override;
    void OnEventTargetLost(bool force, bool needCurrentMarker) override;

    std::string GetTypeName() const override { return "ImageTargetHandler"; }

protected:
    void Start() override;

private:
    void SetupLostObj(bool force, bool needCurrentMarker);
    void ForceDeactivateFoundObj(bool needCurrentMarker);
    std::function<void()> PostponedLost(bool force, bool needCurrentMarker);
};

} // namespace lumora
