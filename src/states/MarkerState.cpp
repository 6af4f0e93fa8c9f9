#include "states/MarkerState.h"

#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora {

void MarkerState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    // Hook: the entry and exit buttons are wired here.
}

} // namespace lumora
