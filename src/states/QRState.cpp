#include "states/QRState.h"

#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora {

void QRState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    // Hook: the exit button is wired here; the start and end of this screen (QR reader on and
    // off, cloud scanning paused and resumed, QR and exit buttons) extend the base steps.
    IsReadingQR = false;
    IsShowingQR = false;
}

} // namespace lumora
