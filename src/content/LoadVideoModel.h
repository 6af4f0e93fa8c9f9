#pragma once

#include <functional>
#include <memory>
#include <string>

#include "content/BaseLoadedAsset.h"
#include "platform/engine/Task.h"

namespace lumora {

class MarkerVideoData;

// Content of "3dmodel_video" markers: a model from the content bundle whose surfaces play the
// marker's video.
class LoadVideoModel : public BaseLoadedAsset {
public:
    Coroutine getAssetBundle; // at most one load task per content
    // Hook: the loaded bundle is held here (bundle) from the end of the file load until the
    // model is instantiated.
    Callback activate; // the activation steps run once the model is placed
    std::shared_ptr<MarkerVideoData> videoData;

    std::string GetTypeName() const override { return "LoadVideoModel"; }

protected:
    void OnActivate(Callback onActivated) override;
};

} // namespace lumora
