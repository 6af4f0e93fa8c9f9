/*
 * Holds the user context that outlives scene loads: the settings, the current marker and the
 * current event handler. The scene controller calls Initialize, which keeps the first instance and
 * destroys later ones. A new marker has its paths prepared before it becomes current, and can then
 * be handed to the scene's pipeline.
 */
#include "tracking/UserData.h"

#include "backend/MarkerDataPoster.h"
#include "cache/AssetDirectory.h"
#include "data/MarkerData.h"
#include "platform/engine/Scene.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/SceneControl.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void UserData::Initialize() {
    if (isInitialized) {
        return;
    }
    isInitialized = true;
    // A later scene can bring its own copy; the first one stays, with its marker and settings, and
    // the copy's whole object goes.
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

void UserData::SetCurrentMarkerData(const std::shared_ptr<MarkerData>& data) {
    if (!data) {
        return;
    }
    // Paths, folders and the tag file come first: a file-system error leaves the marker
    // that was current before.
    AssetDirectory::SetupPathData(*data);
    currentMarkerData_ = data;
    // Markers of type "3dmodel" become current like the others but post no view count.
    if (data->MarkerType != "3dmodel") {
        if (auto poster = MarkerDataPoster::Instance.get()) {
            poster->PostMarkerViewCount(data->BackendMarkerID);
        }
    }
}

void UserData::SetCurrentMarkerDataAndProcess(const std::shared_ptr<MarkerData>& data) {
    // Without this return a null record would process the previous marker again, since
    // SetCurrentMarkerData leaves that one in place.
    if (!data) {
        return;
    }
    DebugPanelManager::Debug("SetCurrentMarkerDataProcess with marker name : " + data->MarkerName);
    SetCurrentMarkerData(data);
    // With no controller or pipeline the marker stays current, but nothing is loaded for it.
    if (currentMarkerData_.get() && SceneControl::Instance.get()) {
        if (auto processor = SceneControl::Instance.get()->markerDataProcessor) {
            processor->ProcessCurrentMarkerData(nullptr, nullptr);
        }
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

// A mobile system may end a suspended app without a quit call, so settings are saved on focus loss
// and on pause as well.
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
