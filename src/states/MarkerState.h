#pragma once

#include "platform/engine/UI.h"
#include "states/BaseSubState.h"

namespace lumora {

class MainState;

// The marker information screen of the main state.
class MarkerState : public BaseSubState {
public:
    Ref<Button> markerButton;
    Ref<Button> exitButton;
    Ref<MainState> mainState;

protected:
    void OnInitializeState(Ref<IState> parentState) override;
};

} // namespace lumora
