#pragma once

#include <functional>
#include <string>

#include "content/BaseLoadedAsset.h"
#include "platform/engine/Task.h"

namespace lumora {

// Content of "3dmodel" markers: a model loaded from the content bundle in the cache.
class LoadModel : public BaseLoadedAsset {
public:
    Coroutine getAssetBundle; // at most one load task per content
    // Hook: the loaded bundle is held here (bundle) from the end of the file load until the
    // model is instantiated.
    Callback activate; // the activation steps run once the model is placed

    std::string GetTypeName() const override { return "LoadModel"; }

protected:
    void OnActivate(Callback onActivated) override;
};

} // namespace lumora
