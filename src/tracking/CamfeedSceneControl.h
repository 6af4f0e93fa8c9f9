#pragma once

#include "tracking/ISceneStates.h"
#include "tracking/SceneControl.h"
#include "ui/CamfeedUIControl.h"

namespace lumora {

// Controller of the camera-feed scene; its state starts from the scene's state manager.
class CamfeedSceneControl : public SceneControl {
public:
    static inline ClassValue<Ref<CamfeedSceneControl>> camInstance{};

    Ref<::lumora::CamfeedUIControl> camfeedUIControl;
    // The scene's state manager.
    Ref<ISceneStates> camfeedStateManager;

    const Ref<::lumora::CamfeedUIControl>& CamfeedUIControl() const { return camfeedUIControl; }

    // Ends the camera-feed state, whose end leaves the scene.
    void ExitCamFeed();

    bool IsCamfeedScene() const override { return true; }

protected:
    void Awake() override;
    void OnDestroy() override;
};

} // namespace lumora
