/*
 * Wires the marker screen's two buttons when the state is initialised: one starts this state, the
 * other ends it. Each listener holds a Ref to the state and tests it at the press before calling
 * through it.
 */
#include "states/MarkerState.h"

#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora {

void MarkerState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    const Ref<MarkerState> self(this);
    if (markerButton) {
        markerButton->onClick.AddListener([self] {
            if (self) {
                self->StartState(self->GetTypeName() + " MarkerButton");
            }
        });
    }
    if (exitButton) {
        exitButton->onClick.AddListener([self] {
            if (self) {
                self->EndState(self->GetTypeName() + " ExitButton");
            }
        });
    }
}

} // namespace lumora
