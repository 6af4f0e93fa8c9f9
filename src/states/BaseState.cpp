/*
 * Carries out the life cycle the states share: links stored and canvas hidden at initialisation,
 * canvas shown at the start and hidden at the end. Moving on ends this state through its virtual
 * hook, so a concrete state's own ending steps run too, and then starts the linked state, which
 * registers itself as the current one.
 */
#include "states/BaseState.h"

#include "platform/engine/Trace.h"
#include "states/MainSceneStateManager.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void BaseState::TraceFrom(const std::string& what, const std::string& location) const {
    if (!location.empty()) {
        DebugPanelManager::Debug(GetTypeName() + " " + what + " from : " + location, Color::cyan());
    }
}

void BaseState::SetCanvasActive(bool active) {
    if (stateCanvas) {
        stateCanvas->gameObject().SetActive(active);
    }
}

void BaseState::OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) {
    nextState_ = std::move(nextState);
    previousState_ = std::move(previousState);
    if (stateCanvas && stateCanvas->gameObject().activeInHierarchy()) {
        stateCanvas->gameObject().SetActive(false);
    }
}

void BaseState::OnStartState(const std::string& location) {
    TraceFrom("OnStartState()", location);
    Trace::Emit("state_started", {{"state", GetTypeName()}});
    // CurrentState is written only while a manager exists. OnEndState does not clear it, so an
    // ended state stays current until another one starts.
    if (MainSceneStateManager::Instance.get()) {
        MainSceneStateManager::CurrentState = Ref<IState>(this);
    }
    SetCanvasActive(true);
}

void BaseState::OnEndState(const std::string& location) {
    TraceFrom("OnEndState()", location);
    Trace::Emit("state_ended", {{"state", GetTypeName()}});
    SetCanvasActive(false);
}

void BaseState::OnGoToNextState(const std::string& location) {
    TraceFrom("OnGoToNextState()", location);
    if (!nextState_) {
        return;
    }
    // Keep the target: ending this state may run code that touches the links.
    const Ref<IState> next = nextState_;
    // The empty location drops the debug line for this inner call; the base hook still emits its
    // state_ended event.
    OnEndState("");
    next->StartState(GetTypeName() + "OnGoToNextState()");
}

void BaseState::OnGoBackToPreviousState(const std::string& location) {
    TraceFrom("OnGoBackToPreviousState()", location);
    if (!previousState_) {
        return;
    }
    const Ref<IState> previous = previousState_;
    OnEndState("");
    previous->StartState(GetTypeName() + "OnGoBackToPreviousState()");
}

} // namespace lumora
