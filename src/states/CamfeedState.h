#pragma once

#include "platform/engine/Task.h"
#include "platform/engine/UI.h"
#include "states/BaseState.h"

namespace lumora {

// The only state of the camera-feed scene: the current marker's content over the live camera
// picture. Its end returns to the main scene.
class CamfeedState : public BaseState {
public:
    Ref<Button> exitButton;
    bool frontCam = true;
    Ref<Transform> debugPos;
    Ref<GameObject> arrowpanel;
    bool isHidingArrows = false;

protected:
    void OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) override;
    void OnStartState(const std::string& location) override;
    void OnEndState(const std::string& location) override;

private:
    Task<> LoadPreviousTargetObjScene();
};

} // namespace lumora
