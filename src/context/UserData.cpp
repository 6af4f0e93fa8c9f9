/*
 * Keeps the run-wide user context in static slots and passes a newly current marker on to the
 * scene. A marker goes through the cache first, then into the current slot, then to the view
 * counter and, in the processing variant, on to the pipeline. Settings are read once at
 * initialisation and written on focus loss, pause and quit.
 */
#include "context/UserData.h"

#include "context/SceneRoad.h"
#include "data/MarkerData.h"
#include "platform/engine/Scene.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void UserData::Initialize() {
    if (isInitialized) {
        return;
    }
    isInitialized = true;
    // A duplicate returns here before it can replace the shared settings; its flag is already set,
    // so calling it again does nothing.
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
    if (auto cache = SceneRoad::cache.get()) {
        cache->SetupPathData(*data);
    }
    currentMarkerData_ = data;
    // The comparison is exact, so a "3dmodel_video" marker is still counted.
    if (data->MarkerType != "3dmodel") {
        if (auto counter = SceneRoad::viewCounter.get()) {
            counter->PostMarkerViewCount(data->BackendMarkerID);
        }
    }
}

void UserData::SetCurrentMarkerDataAndProcess(const std::shared_ptr<MarkerData>& data) {
    if (!data) {
        return;
    }
    DebugPanelManager::Debug("SetCurrentMarkerDataProcess with marker name : " + data->MarkerName);
    SetCurrentMarkerData(data);
    if (currentMarkerData_.get()) {
        // An exception from the cache leaves this method earlier, so the pipeline does not start
        // again on the older marker.
        if (auto control = SceneRoad::control.get()) {
            control->ProcessCurrentMarkerData();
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
    // Uses this object's own member, not the shared slot.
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
