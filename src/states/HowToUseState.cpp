#include "states/HowToUseState.h"

#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora {

void HowToUseState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    // Hook: the entry and exit buttons are wired here; the start records this screen as the
    // main state's current sub-state.
}

} // namespace lumora
