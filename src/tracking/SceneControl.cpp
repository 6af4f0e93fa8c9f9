/*
 * Publishes the loaded scene's controller through one static reference and readies the parts it
 * refers to. Awake sets that reference, then initializes the user context, the pipeline, the
 * spawner and the UI control in that order; Start connects the poster's network failure to the
 * cancel path. The static look-ups read the same reference, so they give null or do nothing once
 * OnDestroy has emptied it.
 */
#include "tracking/SceneControl.h"

#include "backend/MarkerDataPoster.h"
#include "content/ContentSpawner.h"
#include "content/MoveContent.h"
#include "context/UserData.h"
#include "platform/engine/Runtime.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MarkerDataProcessor.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

MarkerDataProcessor* SceneControl::CurrentProcessor() {
    auto control = Instance.get();
    return control ? control->markerDataProcessor.TryGet() : nullptr;
}

ContentSpawner* SceneControl::CurrentSpawner() {
    auto control = Instance.get();
    return control ? control->contentSpawner.TryGet() : nullptr;
}

void SceneControl::ClearMoveTarget() {
    auto control = Instance.get();
    // The class name needs its qualifier here: inside SceneControl the accessor MoveContent hides
    // it.
    if (::lumora::MoveContent* mover = control ? control->moveContent.TryGet() : nullptr) {
        mover->SetTargetContent({});
    }
}

void SceneControl::Awake() {
    Instance = Ref<SceneControl>(this);
    MoveContent::sceneMover = moveContent;
    if (auto* userData = FindComponentOfType<UserData>()) {
        userData->Initialize();
    } else {
        DebugPanelManager::Error(GetTypeName() + " Userdata is null", &gameObject());
    }
    // Without a pipeline the set-up ends here, leaving spawner and UI control uninitialized; a
    // missing one of those is only reported.
    if (!markerDataProcessor) {
        DebugPanelManager::Error(GetTypeName() + " MarkerDataProcessor is null!!", &gameObject());
        return;
    }
    markerDataProcessor->Initialize();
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

void SceneControl::Start() {
    // Every object of the scene is awake now, the poster included.
    if (auto* poster = FindComponentOfType<MarkerDataPoster>()) {
        // Goes through the virtual OnForceCancel, so a derived scene's override decides what is
        // cancelled.
        poster->PostFailedAtNetwork.AddListener(*this, [this] { ForceCancelAllProcess(); });
    }
}

void SceneControl::OnForceCancel() {
    if (LockContentHandler::isLockNow && LockContentHandler::Instance.get()) {
        LockContentHandler::Instance.get()->ClearLockObject();
    } else if (contentSpawner) {
        contentSpawner->DeactivateCurrentLoaded();
    }
    UIControl::EnableLoadingCanvas(false, GetTypeName() + " OnForceCancel");
}

void SceneControl::OnDestroy() {
    Instance = Ref<SceneControl>{};
}

} // namespace lumora
