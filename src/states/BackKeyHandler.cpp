/*
 * Turns a press of the back key into at most one closing step and traces what was closed. The
 * content view is tried first; otherwise the main state must be current, and its topmost started
 * sub-state goes before the option panel.
 */
#include "states/BackKeyHandler.h"

#include "platform/engine/Input.h"
#include "platform/engine/Trace.h"
#include "states/BaseSubState.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/ViewContentState.h"

namespace lumora {

void BackKeyHandler::Update() {
    if (!Input::GetKeyDown(KeyCode::Escape)) {
        return;
    }
    const std::string closed = GoBack();
    Trace::Emit("back_key", {{"closed", closed}});
}

std::string BackKeyHandler::GoBack() {
    const std::string location = GetTypeName() + " BackKey";
    const Ref<IState> current = MainSceneStateManager::CurrentState.get();
    if (auto view = current.As<ViewContentState>()) {
        view->GoBackToPreviousState(location);
        return view->GetTypeName();
    }
    // Both sides are compared as IState pointers, the type CurrentState is held by. In any other
    // state the key closes nothing and the name stays empty.
    if (!mainState || current.TryGet() != static_cast<IState*>(mainState.TryGet())) {
        return {};
    }
    // Open screens draw in the order they were opened: the last sibling is on top.
    BaseSubState* top = nullptr;
    // Starts below every sibling index, so a started screen without a panel, counted as 0, can
    // still win. With panels at 2 and 5, the one at 5 is closed.
    int topIndex = -1;
    for (const auto& [type, sub] : MainState::subStateDict->entries()) {
        auto* state = sub.As<BaseSubState>().TryGet();
        if (!state || !state->IsStarted()) {
            continue;
        }
        const int index =
            state->subStatePanel ? state->subStatePanel->transform().GetSiblingIndex() : 0;
        if (index > topIndex) {
            top = state;
            topIndex = index;
        }
    }
    if (top) {
        top->EndState(location);
        return top->GetTypeName();
    }
    if (mainState->optionPanel && mainState->optionPanel->activeSelf()) {
        mainState->EnableOptionPanel(false);
        return "OptionPanel";
    }
    return {};
}

} // namespace lumora
