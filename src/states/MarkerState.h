#pragma once

#include "platform/engine/UI.h"
#include "states/BaseSubState.h"

namespace lumora {

class MainState;

// The marker information screen of the main state, opened by its own button. It does not
// record itself as the main state's current sub-state, so the QR, history and settings screens
// open over it and leave it open.
class MarkerState : public BaseSubState {
public:
    Ref<Button> markerButton;
    Ref<Button> exitButton;
    Ref<MainState> mainState;

protected:
    void OnInitializeState(Ref<IState> parentState) override;
};

} // namespace lumora
