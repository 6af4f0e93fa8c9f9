#include "states/ViewContentState.h"

#include "context/UserData.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "tracking/SceneControl.h"

namespace lumora {

void ViewContentState::OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) {
    BaseState::OnInitializeState(std::move(nextState), std::move(previousState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    // Hook: the screenshot and recorder managers are taken from the scene controller here,
    // with their listeners that hide the canvas and arrows during a capture.
    if (exitButton) {
        exitButton->onClick.AddListener(*this, [this] { GoBackToPreviousState(""); });
    }
    // Hook: the arrow buttons are handed to the content mover here.
}

void ViewContentState::OnStartState(const std::string& location) {
    BaseState::OnStartState(location);
    if (!UserData::CurrentMarkerData() || !SceneControl::Instance.get()) {
        GoBackToPreviousState(GetTypeName() + " OnStartState()");
        return;
    }
    // Hook: the spawner spawns and activates the current marker's content here; once active it
    // is locked to the screen and the screenshot and record buttons are shown.
}

void ViewContentState::OnEndState(const std::string& location) {
    BaseState::OnEndState(location);
    // Hook: the content lock is cleared here (the content goes; the marker stays current), then
    // the screenshot and record buttons are shown and the arrow panel hidden.
}

} // namespace lumora
