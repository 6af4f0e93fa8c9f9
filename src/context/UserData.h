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
// brought by a later scene gives way when it is initialised. The current marker is the marker
// road's published result: the pipeline (tracking/MarkerDataProcessor) makes a record current
// (its paths, its view count) and writes it here; the screens, the history and the content read
// it. The context calls nobody.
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

    // Publishes the record as the current marker; none changes nothing. Written in one place,
    // MarkerDataProcessor::SetCurrentMarkerData (tests set it directly).
    static void PublishCurrentMarker(const std::shared_ptr<MarkerData>& data);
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
