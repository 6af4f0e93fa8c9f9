#pragma once

#include <string>
#include <typeindex>

#include "platform/engine/ClassValue.h"
#include "states/BaseState.h"
#include "states/IState.h"
#include "states/StateRegistry.h"

namespace lumora {

class QRState;
class HowToUseState;
class MarkerState;
class HistoryState;
class SettingState;

// The scanning state of the main scene. It owns the five menu sub-states: it registers and
// initialises them, and ends all of them when it ends. At most one is recorded as current.
class MainState : public BaseState {
public:
    // Emptied when the state goes with its scene; a scene holds one main state.
    static inline ClassValue<StateRegistry<ISubState>> subStateDict{};

    Ref<QRState> qrState;
    Ref<HowToUseState> howToUseState;
    Ref<MarkerState> markerState;
    Ref<HistoryState> historyState;
    Ref<SettingState> settingState;

    Ref<ISubState> iQR;
    Ref<ISubState> iHowTo;
    Ref<ISubState> iMarker;
    Ref<ISubState> iHistory;
    Ref<ISubState> iSetting;

    // The sub-state recorded as current; leaving a sub-state does not clear it.
    const Ref<ISubState>& CurrentSubState() const { return currentSubState_; }
    // Only records newSub; location is not read.
    void SetCurrentSubState(Ref<ISubState> newSub, const std::string& location);
    void ForceEndAllSubstates();

    static Ref<ISubState> GetSubStateByType(std::type_index type);
    template <class T> static Ref<T> GetSubStateByType() {
        return GetSubStateByType(std::type_index(typeid(T))).template As<T>();
    }

protected:
    void OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) override;
    void OnEndState(const std::string& location) override;
    void OnDestroy() override;

private:
    Ref<ISubState> currentSubState_;
};

} // namespace lumora
