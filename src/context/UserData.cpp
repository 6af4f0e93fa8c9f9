/*
 * Keeps one user context alive across scene loads and saves its settings whenever the app loses
 * focus, pauses or quits. Initialize claims Instance and publishes the settings object through
 * UserSettings, or destroys its own game object when another context is already there. The current
 * marker and handler are static, so they are written and read without an instance.
 */
#include "context/UserData.h"

#include "platform/engine/Scene.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void UserData::Initialize() {
    // Tested before Instance: a second call on the surviving object would otherwise find itself
    // there and destroy its own game object.
    if (isInitialized) {
        return;
    }
    isInitialized = true;
    if (Instance.get()) {
        Object::Destroy(gameObject());
        return;
    }
    Instance = Ref<UserData>(this);
    DontDestroyOnLoad(gameObject());
    UserSettings = userSettings;
    if (userSettings) {
        userSettings->GetAppSettingFromDevice();
    } else {
        DebugPanelManager::Error(GetTypeName() + " userSettings is null", &gameObject());
    }
}

void UserData::PublishCurrentMarker(const std::shared_ptr<MarkerData>& data) {
    if (data) {
        currentMarkerData_ = data;
    }
}

void UserData::SetCurrentEventHandler(const Ref<IEventHandler>& target,
                                      const std::string& location) {
    DebugPanelManager::Debug(
        (target ? "Set eventHandler from : " : "Set eventHandler null from : ") + location);
    currentEventHandler_ = target;
}

void UserData::SaveSettings() {
    if (userSettings) {
        userSettings->SaveAppSettingOnDevice();
    }
}

void UserData::OnApplicationFocus(bool hasFocus) {
    if (!hasFocus) {
        SaveSettings();
    }
}

void UserData::OnApplicationPause(bool paused) {
    if (paused) {
        SaveSettings();
    }
}

void UserData::OnApplicationQuit() {
    SaveSettings();
}

} // namespace lumora
