#include "states/MainState.h"

#include "states/HistoryState.h"
#include "states/HowToUseState.h"
#include "states/MarkerState.h"
#include "states/QRState.h"
#include "states/SettingState.h"

namespace lumora {

void MainState::OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) {
    BaseState::OnInitializeState(std::move(nextState), std::move(previousState));
    // Hook: the screenshot and recorder managers are taken from the scene controller here and
    // their start and preview-left events get the arrow-panel listeners.
    iQR = qrState;
    iHowTo = howToUseState;
    iMarker = markerState;
    iHistory = historyState;
    iSetting = settingState;
    subStateDict->Add(typeid(QRState), iQR);
    subStateDict->Add(typeid(HowToUseState), iHowTo);
    subStateDict->Add(typeid(MarkerState), iMarker);
    subStateDict->Add(typeid(HistoryState), iHistory);
    subStateDict->Add(typeid(SettingState), iSetting);
    const Ref<IState> self(this);
    for (const Ref<ISubState>& sub : {iQR, iHowTo, iMarker, iHistory, iSetting}) {
        if (sub) {
            sub->InitializeState(self);
        }
    }
    // Hook: the main panel, option panel and preview panel buttons are wired here, and the
    // arrow buttons are handed to the content mover.
}

void MainState::OnEndState(const std::string& location) {
    ForceEndAllSubstates();
    // Hook: the arrow panel is hidden here (EnableArrowPanel(false)).
    BaseState::OnEndState(location);
}

void MainState::ForceEndAllSubstates() {
    for (const Ref<ISubState>& sub : {iQR, iHowTo, iMarker, iHistory, iSetting}) {
        if (sub) {
            sub->EndState("");
        }
    }
    currentSubState_ = Ref<ISubState>{};
}

void MainState::SetCurrentSubState(Ref<ISubState> newSub, const std::string& /*location*/) {
    currentSubState_ = std::move(newSub);
}

Ref<ISubState> MainState::GetSubStateByType(std::type_index type) {
    return subStateDict->Get(type);
}

void MainState::OnDestroy() {
    subStateDict->Clear();
}

} // namespace lumora
