#pragma once

#include <string>

#include "content/BundleLoadedAsset.h"

namespace lumora {

// Content of "3dmodel" markers: a model loaded from the content bundle in the cache.
class LoadModel : public BundleLoadedAsset {
public:
    std::string GetTypeName() const override { return "LoadModel"; }

protected:
    void OnActivate(Callback onActivated) override;
};

} // namespace lumora
