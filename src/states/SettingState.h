#pragma once

#include "platform/engine/UI.h"
#include "states/BaseSubState.h"

namespace lumora {

class MainState;

// The settings screen of the main state: the cache and microphone switches and the camera
// picture's downscale ratio, edited in the user settings, which the user context stores on the
// device when the app loses focus, pauses or quits.
class SettingState : public BaseSubState {
public:
    Ref<Button> exitButton;
    Ref<MainState> mainState;
    Ref<Toggle> modelToggle;
    Ref<Toggle> videoToggle;
    Ref<Toggle> micToggle;
    Ref<Slider> downscale;
    // Hidden while the screen is open, shown again when it closes.
    Ref<GameObject> previewVideoCanvas;

    static void SetUserCacheContent(bool enable);
    static void SetUserCacheVideo(bool enable);
    static void SetUserRecMic(bool enable);

protected:
    void OnInitializeState(Ref<IState> parentState) override;
    void OnStartState(const std::string& location) override;
    void OnEndState(const std::string& location) override;
    void Update() override;
};

} // namespace lumora
