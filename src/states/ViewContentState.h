#pragma once

#include "platform/engine/UI.h"
#include "states/BaseState.h"

namespace lumora {

class MainState;

// Shows the current marker's content in the main scene without tracking its print; opened
// from the history, left back to the main state.
class ViewContentState : public BaseState {
public:
    Ref<Button> exitButton;
    Ref<GameObject> arrowpanel;
    Ref<Button> upButton;
    Ref<Button> downButton;
    Ref<Button> leftButton;
    Ref<Button> rightButton;
    Ref<MainState> mainState;
    bool isHidingArrows = false;
    bool isHidingCanvas = false;

protected:
    void OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) override;
    void OnStartState(const std::string& location) override;
    void OnEndState(const std::string& location) override;
};

} // namespace lumora
