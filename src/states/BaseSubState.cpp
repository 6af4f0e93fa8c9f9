/*
 * Shows and hides a menu sub-state's panel and keeps the started flag in step with it.
 * BackKeyHandler reads that flag to find the screens it can close.
 */
#include "states/BaseSubState.h"

#include "platform/engine/Trace.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

void TraceFrom(const std::string& typeName, const std::string& what, const std::string& location) {
    if (!location.empty()) {
        DebugPanelManager::Debug(typeName + " " + what + " from : " + location, Color::cyan());
    }
}

} // namespace

void BaseSubState::OnInitializeState(Ref<IState> parentState) {
    parentState_ = std::move(parentState);
    if (subStatePanel && subStatePanel->activeInHierarchy()) {
        subStatePanel->SetActive(false);
    }
}

void BaseSubState::OnStartState(const std::string& location) {
    TraceFrom(GetTypeName(), "OnStartState()", location);
    Trace::Emit("substate_started", {{"state", GetTypeName()}});
    if (subStatePanel) {
        subStatePanel->SetActive(true);
    }
    isStarted_ = true;
}

void BaseSubState::OnEndState(const std::string& location) {
    TraceFrom(GetTypeName(), "OnEndState()", location);
    // Ending a sub-state that is not started emits no event, but the panel is still hidden and the
    // flag cleared, so a second end leaves the same result as the first.
    if (isStarted_) {
        Trace::Emit("substate_ended", {{"state", GetTypeName()}});
    }
    if (subStatePanel) {
        subStatePanel->SetActive(false);
    }
    isStarted_ = false;
}

} // namespace lumora
