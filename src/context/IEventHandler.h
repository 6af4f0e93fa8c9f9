#pragma once

#include <string>

#include "platform/engine/Ref.h"

namespace lumora {

class BaseLoadedAsset;
class Transform;

// The contract of the two tracking handlers (image target and cloud target), through which the
// rest of the app reaches the handler of the current target.
class IEventHandler {
public:
    virtual ~IEventHandler() = default;

    // The transform under which content for this target is placed.
    virtual Ref<Transform> TargetTransform() const = 0;
    // The content object this handler shows or last showed, or none.
    virtual Ref<::lumora::BaseLoadedAsset> GetBaseLoadedAsset() const = 0;
    virtual void SetBaseLoadedAsset(Ref<::lumora::BaseLoadedAsset> asset) = 0;
    // Drops the target as if it were lost, for a reason another area gives.
    virtual void ForceLostObjectOnError(const std::string& location, const std::string& errorMsg,
                                        bool needCurrentMarkerData) = 0;
};

} // namespace lumora
