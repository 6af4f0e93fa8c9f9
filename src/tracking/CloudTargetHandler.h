#pragma once

#include <functional>
#include <string>

#include "tracking/TargetHandlerBase.h"

namespace lumora {

class BaseLoadedAsset;

// The handler of a cloud target, on the cloud target template the recognition service makes
// tracked targets from: on found it claims the marker road and posts the recognised target's
// name as the online marker id; on lost it switches cloud scanning back on and locks the
// content to the screen or removes it, or, while the content still loads, leaves that to the
// pipeline once it is shown.
class CloudTargetHandler : public TargetHandlerBase {
public:
    std::string trackableName;

    void ForceLostObjectOnError(const std::string& location, const std::string& errorMsg,
                                bool needCurrentMarkerData) override;

    void OnEventTargetFound() override;
    // `force` is not used: a forced lost of a cloud target is handled as a tracking lost.
    void OnEventTargetLost(bool force, bool needCurrentMarker) override;

    std::string GetTypeName() const override { return "CloudTargetHandler"; }

private:
    std::function<void()> PostponedLost();
};

} // namespace lumora
