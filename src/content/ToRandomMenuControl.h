#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/Physics.h"

namespace lumora {

class MarkerVideoData;
class MarkerVideoSetData;
class VideoPlayerControl;

// On a touchable part of a content model: starts its named video when the model is shown and,
// when the part is tapped (pressed on its collider and released over it), swaps the model's
// base menu for its random menu.
class ToRandomMenuControl : public Component, public IColliderTapHandler {
public:
    std::string StartVideoSetName;
    std::int32_t StartvideoID = 0;
    Ref<GameObject> baseMenu;
    Ref<GameObject> randomMenu;
    Ref<VideoPlayerControl> videoPlayerControl;
    std::shared_ptr<MarkerVideoSetData> markerVideoSetData;
    std::shared_ptr<MarkerVideoData> videoData; // the video started

    // The tap: the random menu replaces the base menu.
    void OnTapped();
    // The engine's tap on this part's collider.
    void OnMouseUpAsButton() override { OnTapped(); }

    std::string GetTypeName() const override { return "ToRandomMenuControl"; }

protected:
    void Start() override;
};

} // namespace lumora
