#pragma once

#include "tracking/SceneControl.h"
#include "ui/CamfeedUIControl.h"

namespace lumora {

class CamfeedStateManager;

// Controller of the camera-feed scene; its state starts from the scene's state manager.
class CamfeedSceneControl : public SceneControl {
public:
    static inline ClassValue<Ref<CamfeedSceneControl>> camInstance{};

    Ref<::lumora::CamfeedUIControl> camfeedUIControl;
    Ref<CamfeedStateManager> camfeedStateManager;

    const Ref<::lumora::CamfeedUIControl>& CamfeedUIControl() const { return camfeedUIControl; }

    // Ends the camera-feed state, whose end leaves the scene.
    void ExitCamFeed();

protected:
    void Awake() override;
    void OnDestroy() override;
};

} // namespace lumora
