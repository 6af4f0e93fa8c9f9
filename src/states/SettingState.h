#pragma once

#include "platform/engine/UI.h"
#include "states/BaseSubState.h"

namespace lumora {

class MainState;

// The settings screen of the main state; it edits the user settings in memory.
class SettingState : public BaseSubState {
public:
    Ref<Button> exitButton;
    Ref<MainState> mainState;
    Ref<Toggle> modelToggle;
    Ref<Toggle> videoToggle;
    Ref<Toggle> micToggle;
    Ref<Slider> downscale;
    Ref<GameObject> previewVideoCanvas;

protected:
    void OnInitializeState(Ref<IState> parentState) override;
};

} // namespace lumora
