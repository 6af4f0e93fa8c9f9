/*
 * Controls the camera-feed scene on top of the common scene controller: it publishes itself as
 * camInstance for its lifetime, marks its spawner as working without tracking, and passes the exit
 * request to the scene's state manager.
 */
#include "tracking/CamfeedSceneControl.h"

#include "content/ContentSpawner.h"

#include "platform/engine/Scene.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void CamfeedSceneControl::Awake() {
    camInstance = Ref<CamfeedSceneControl>(this);
    // Content here is shown over the camera, without tracking: no virtual buttons.
    if (contentSpawner) {
        // Set before the base Awake(), so that whatever runs there already finds the flag in
        // place.
        contentSpawner->withoutTracking = true;
    }
    SceneControl::Awake();
}

void CamfeedSceneControl::OnDestroy() {
    SceneControl::OnDestroy();
    camInstance = Ref<CamfeedSceneControl>{};
}

void CamfeedSceneControl::LoadCamfeedScene() {
    SceneManager::LoadScene(kSceneName);
}

void CamfeedSceneControl::ExitCamFeed() {
    // A missing state manager and one with no running state end in the same error; otherwise the
    // state's own end does the leaving.
    if (!camfeedStateManager || !camfeedStateManager->EndSceneState("")) {
        DebugPanelManager::Error(GetTypeName() + " has no camera-feed state to end", &gameObject());
    }
}

} // namespace lumora
