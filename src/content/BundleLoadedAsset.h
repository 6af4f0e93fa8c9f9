#pragma once

#include <functional>
#include <memory>
#include <string>

#include "content/BaseLoadedAsset.h"
#include "platform/bundle/ContentBundle.h"
#include "platform/engine/Task.h"

namespace lumora {

// What the two bundle kinds share: the load of the marker's bundle from the cache in a
// resumable task ("Preparing" while the file loads, "Initializing" while the named model
// loads), the model made, given its media registry and placed, and the bundle unloaded. The
// kinds differ only in their activation steps (`activate`).
class BundleLoadedAsset : public BaseLoadedAsset {
public:
    Coroutine getAssetBundle;              // at most one load task per content
    std::shared_ptr<ContentBundle> bundle; // held from the file load until the model is made
    Callback activate;                     // the activation steps run once the model is placed

    std::string GetTypeName() const override { return "BundleLoadedAsset"; }

protected:
    // Stops a running load, stores the kind's steps in `activate` and starts the load.
    void StartLoading(Callback steps);
    Task<>
    LoadAssetBundleFromDevice(std::function<void(std::shared_ptr<AssetLoadRequest>)> callback);
    virtual void SpawnLoadedAssetBundle(std::shared_ptr<AssetLoadRequest> request);
    void OnDestroy() override;

private:
    // Asks the current tracking handler to drop the marker; false when there is none.
    // `why`: what the loader said, for the failure's trace (the message when empty).
    void ForceLost(const std::string& location, const std::string& message,
                   const std::string& why = {});
};

} // namespace lumora
