#pragma once

#include "platform/engine/UI.h"
#include "platform/video/MediaPlayer.h"

namespace lumora {

// Shows a media player's picture in a UI raw image. A picture whose alpha is packed beside the
// colour shows its colour half only, since UI images draw no packed alpha.
class RawImageBinding : public Component {
public:
    Ref<MediaPlayer> player;
    Ref<RawImage> rawImage;

    void Apply();

    std::string GetTypeName() const override { return "RawImageBinding"; }

protected:
    void Awake() override;
    void OnEnable() override { Apply(); }
    void LateUpdate() override { Apply(); }
};

} // namespace lumora
