#include "tracking/MainSceneControl.h"

#include "platform/engine/Application.h"
#include "states/MainSceneStateManager.h"
#include "states/QRState.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void MainSceneControl::Awake() {
    // Set before the common set-up: the parts it initialises subscribe to main-scene events
    // only when they find this controller.
    Instance = Ref<MainSceneControl>(this);
    SceneControl::Awake();
    if (mainSceneStateManager) {
        mainSceneStateManager->Initialize();
    } else {
        DebugPanelManager::Error(GetTypeName() + " MainSceneStateManager is null", &gameObject());
    }
    SetCloudTracking(true, GetTypeName() + " Awake()");
}

void MainSceneControl::OnDestroy() {
    SceneControl::OnDestroy();
    Instance = Ref<MainSceneControl>{};
}

void MainSceneControl::OnApplicationFocus(bool hasFocus) {
    SetCloudTracking(hasFocus, GetTypeName() + " On ApplicationFocus()");
}

void MainSceneControl::SetCloudTracking(bool isTracking, const std::string& location) {
    const std::string dashes = "------------------------------------------";
    DebugPanelManager::Debug(dashes, Color::yellow());
    DebugPanelManager::Debug(std::string("SetCloudTracking ") + (isTracking ? "True" : "False") +
                                 " from : " + location,
                             Color::yellow());
    DebugPanelManager::Debug(dashes, Color::yellow());
    if (QRState::IsReadingQR || QRState::IsShowingQR) {
        return;
    }
    if (!cloudBehave) {
        DebugPanelManager::Error(GetTypeName() + " cloudBehave is null", &gameObject());
        return;
    }
    cloudBehave->SetScanning(isTracking);
}

void MainSceneControl::GoToURL(const std::string& url) {
    Application::OpenURL(url);
}

} // namespace lumora
