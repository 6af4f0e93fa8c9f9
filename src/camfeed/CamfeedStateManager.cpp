/*
 * Brings the camera-feed state up in two engine steps: Awake publishes the manager and initialises
 * the state, then Start sets it running, so its buttons are wired before its content is requested.
 */
#include "camfeed/CamfeedStateManager.h"

#include "camfeed/CamfeedState.h"

namespace lumora {

void CamfeedStateManager::Awake() {
    Instance = Ref<CamfeedStateManager>(this);
    iCamfeed = camfeedState;
    if (iCamfeed) {
        iCamfeed->InitializeState({}, {});
    }
}

void CamfeedStateManager::Start() {
    StartFirstState("");
}

void CamfeedStateManager::StartFirstState(const std::string& /*location*/) {
    if (!iCamfeed) {
        return;
    }
    iCamfeed->StartState("");
    CurrentState = iCamfeed;
}

bool CamfeedStateManager::EndSceneState(const std::string& location) {
    // False tells the caller that there was no state to end.
    if (!camfeedState) {
        return false;
    }
    camfeedState->EndState(location);
    return true;
}

} // namespace lumora
