#include "states/SettingState.h"

#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora {

void SettingState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    // Hook: the exit button, the toggles and the downscale slider are set from and wired to
    // the user settings here.
}

} // namespace lumora
