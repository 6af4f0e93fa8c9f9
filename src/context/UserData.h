#pragma once

#include <memory>
#include <string>

#include "context/AppSettings.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"

namespace lumora {

class MarkerData;
class IEventHandler;

// The user context that survives every scene load: the current marker, the tracking handler
// served last, the run-wide flags and the settings. The first object initialised stays; a copy
// brought by a later scene gives way when it is initialised. Making a marker current hands it
// to the scene's cache, view counter and pipeline through their slots (SceneRoad).
class UserData : public Component {
public:
    static inline ClassValue<Ref<UserData>> Instance{};
    static inline ClassValue<std::shared_ptr<AppSettings>> UserSettings{};
    static inline ClassValue<bool> AppVerChecked{false};
    static inline ClassValue<bool> NeedSpawnQROnDeeplink{false};
    static inline ClassValue<bool> isFindingOfflineMarker{false};

    std::shared_ptr<AppSettings> userSettings;
    bool isInitialized = false;

    void Initialize();

    // The most recent marker made current; never cleared once set.
    static const std::shared_ptr<MarkerData>& CurrentMarkerData() { return currentMarkerData_; }
    static const Ref<IEventHandler>& CurrentEventHandler() { return currentEventHandler_; }

    static void SetCurrentMarkerData(const std::shared_ptr<MarkerData>& data);
    // The callback the tracking handlers give the marker service client.
    static void SetCurrentMarkerDataAndProcess(const std::shared_ptr<MarkerData>& data);
    // Records the handler whose target is being served; none forgets it.
    static void SetCurrentEventHandler(const Ref<IEventHandler>& target,
                                       const std::string& location);

protected:
    void OnApplicationFocus(bool hasFocus) override;
    void OnApplicationPause(bool paused) override;
    void OnApplicationQuit() override;

private:
    void SaveSettings();

    static inline ClassValue<std::shared_ptr<MarkerData>> currentMarkerData_{};
    static inline ClassValue<Ref<IEventHandler>> currentEventHandler_{};
};

} // namespace lumora
