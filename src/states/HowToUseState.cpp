/*
 * Connects two buttons to the start and end of this sub-state and reports the start to the main
 * state, so that another menu button can end it.
 */
#include "states/HowToUseState.h"

#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora {

void HowToUseState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    // Works because the scene manager registers the main state before initialising it, and the
    // main state initialises its sub-states from there.
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    const Ref<HowToUseState> self(this);
    if (howToUseButton) {
        howToUseButton->onClick.AddListener([self] {
            // The button may outlive the state, so the reference is tested at the press, not when
            // the listener is added.
            if (self) {
                self->StartState(self->GetTypeName() + " HowToUseButton");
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

void HowToUseState::OnStartState(const std::string& location) {
    BaseSubState::OnStartState(location);
    if (mainState) {
        mainState->SetCurrentSubState(Ref<ISubState>(this), GetTypeName() + " StartState");
    }
}

} // namespace lumora
