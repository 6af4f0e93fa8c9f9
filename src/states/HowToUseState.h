#pragma once

#include "platform/engine/UI.h"
#include "states/BaseSubState.h"

namespace lumora {

class MainState;

// The how-to-use screen of the main state, opened by its own button; it records itself as the
// main state's current sub-state.
class HowToUseState : public BaseSubState {
public:
    Ref<Button> howToUseButton;
    Ref<Button> exitButton;
    Ref<MainState> mainState;

protected:
    void OnInitializeState(Ref<IState> parentState) override;
    void OnStartState(const std::string& location) override;
};

} // namespace lumora
