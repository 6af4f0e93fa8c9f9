#include "tracking/SceneControl.h"

#include "content/ContentSpawner.h"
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
    // "{0} MarkerDataProcessor is null!!" and stops the set-up (the spawner's initialisation
    // below included); otherwise markerDataProcessor->Initialize(), then the spawner's.
    if (contentSpawner) {
        contentSpawner->Initialize();
    } else {
        DebugPanelManager::Error(GetTypeName() + " ContentSpawner is null", &gameObject());
    }
    if (uiControl) {
        uiControl->Initialize();
    } else {
        DebugPanelManager::Error(GetTypeName() + " UIControl is null", &gameObject());
    }
}

void SceneControl::OnForceCancel() {
    // Hook: a content lock in force is released here instead of the removal below
    // (LockContentHandler.Instance.ClearLockObject()).
    if (contentSpawner) {
        contentSpawner->DeactivateCurrentLoaded();
    }
    UIControl::EnableLoadingCanvas(false, GetTypeName() + " OnForceCancel");
}

void SceneControl::OnDestroy() {
    Instance = Ref<SceneControl>{};
}

} // namespace lumora
