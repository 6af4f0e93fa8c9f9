#pragma once

#include "platform/engine/UI.h"
#include "states/BaseSubState.h"

namespace lumora {

class MainState;

// The how-to-use screen of the main state.
class HowToUseState : public BaseSubState {
public:
    Ref<Button> howToUseButton;
    Ref<Button> exitButton;
    Ref<MainState> mainState;

protected:
    void OnInitializeState(Ref<IState> parentState) override;
};

} // namespace lumora
