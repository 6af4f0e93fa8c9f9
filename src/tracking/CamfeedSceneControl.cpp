#include "tracking/CamfeedSceneControl.h"

#include "states/CamfeedState.h"
#include "states/CamfeedStateManager.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void CamfeedSceneControl::Awake() {
    camInstance = Ref<CamfeedSceneControl>(this);
    SceneControl::Awake();
}

void CamfeedSceneControl::OnDestroy() {
    SceneControl::OnDestroy();
    camInstance = Ref<CamfeedSceneControl>{};
}

void CamfeedSceneControl::ExitCamFeed() {
    if (!camfeedStateManager || !camfeedStateManager->camfeedState) {
        DebugPanelManager::Error(GetTypeName() + " has no camera-feed state to end", &gameObject());
        return;
    }
    camfeedStateManager->camfeedState->EndState("");
}

} // namespace lumora
