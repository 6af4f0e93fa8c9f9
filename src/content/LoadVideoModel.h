#pragma once

#include <memory>
#include <string>

#include "content/BundleLoadedAsset.h"

namespace lumora {

class MarkerVideoData;

// Content of "3dmodel_video" markers: a model from the content bundle whose surfaces play the
// marker's video.
class LoadVideoModel : public BundleLoadedAsset {
public:
    std::shared_ptr<MarkerVideoData> videoData;

    std::string GetTypeName() const override { return "LoadVideoModel"; }

protected:
    void OnActivate(Callback onActivated) override;
    void SpawnLoadedAssetBundle(std::shared_ptr<AssetLoadRequest> request) override;
};

} // namespace lumora
