#include "states/CamfeedState.h"

#include "context/UserData.h"
#include "platform/engine/Scene.h"
#include "ui/UIControl.h"

namespace lumora {

void CamfeedState::OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) {
    BaseState::OnInitializeState(std::move(nextState), std::move(previousState));
    isHidingArrows = false;
    // Hook: the recorder, the screenshot manager and the webcam controller are taken here.
    if (exitButton) {
        exitButton->onClick.AddListener(*this, [this] { OnEndState(""); });
    }
    // Hook: the rotate, flip, capture, record and preview buttons are wired here, and the arrow
    // buttons handed to the content mover.
}

void CamfeedState::OnStartState(const std::string& location) {
    if (!UserData::CurrentMarkerData()) {
        return;
    }
    UIControl::EnableLoadingCanvas(true, GetTypeName() + " OnStartState");
    // Hook: the camera is set up here from the marker's camera-feed record, then the pipeline
    // processes the marker on this scene and calls back when its content is ready.
    BaseState::OnStartState(location);
}

void CamfeedState::OnEndState(const std::string& location) {
    BaseState::OnEndState(location);
    // Hook: a running recording is stopped and saved here.
    StartCoroutine(LoadPreviousTargetObjScene());
}

Task<> CamfeedState::LoadPreviousTargetObjScene() {
    // Hook: the webcam controller stops drawing the camera picture here.
    UIControl::EnableLoadingCanvas(true, GetTypeName() + " LoadPreviousTargetObjScene");
    // Hook: the spawner clears the current content here (DeactivateCurrentLoaded).
    SceneManager::LoadScene("Main");
    co_await NextFrame{};
}

} // namespace lumora
