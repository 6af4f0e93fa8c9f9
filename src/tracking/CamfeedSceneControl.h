#pragma once

#include "tracking/ISceneStates.h"
#include "tracking/SceneControl.h"
#include "ui/CamfeedUIControl.h"

namespace lumora {

// Controller of the camera-feed scene; its state starts from the scene's state manager.
class CamfeedSceneControl : public SceneControl {
public:
    static inline ClassValue<Ref<CamfeedSceneControl>> camInstance{};
    static constexpr const char* kSceneName = "Camfeed";

    // The one way into the camera-feed scene: it loads, and its state shows the current marker's
    // content over the camera (the pipeline's camera-feed branch, the history's camera-feed
    // entries).
    static void LoadCamfeedScene();

    Ref<::lumora::CamfeedUIControl> camfeedUIControl;
    // The scene's state manager.
    Ref<ISceneStates> camfeedStateManager;

    const Ref<::lumora::CamfeedUIControl>& CamfeedUIControl() const { return camfeedUIControl; }

    // Ends the camera-feed state, whose end leaves the scene.
    void ExitCamFeed();

protected:
    void Awake() override;
    void OnDestroy() override;
};

} // namespace lumora
