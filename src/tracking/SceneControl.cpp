#include "tracking/SceneControl.h"

#include "platform/engine/Runtime.h"
#include "tracking/UserData.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void SceneControl::Awake() {
    Instance = Ref<SceneControl>(this);
    if (auto* userData = FindObjectOfType<UserData>()) {
        userData->Initialize();
    } else {
        DebugPanelManager::Error(GetTypeName() + " Userdata is null", &gameObject());
    }
    // Hook: the marker pipeline is checked and initialised here. A missing processor reports
    // "{0} MarkerDataProcessor is null!!" and stops the set-up; otherwise
    // markerDataProcessor->Initialize(), then contentSpawner->Initialize().
    if (uiControl) {
        uiControl->Initialize();
    } else {
        DebugPanelManager::Error(GetTypeName() + " UIControl is null", &gameObject());
    }
}

void SceneControl::OnForceCancel() {
    // Hook: the content lock and the spawner take part here: a content lock in force is
    // released (LockContentHandler.Instance.ClearLockObject()), otherwise the current content
    // is removed (contentSpawner.DeactivateCurrentLoaded()).
    UIControl::EnableLoadingCanvas(false, GetTypeName() + " OnForceCancel");
}

void SceneControl::OnDestroy() {
    Instance = Ref<SceneControl>{};
}

} // namespace lumora
