#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Task.h"

namespace lumora {

class MarkerLoader;
class MarkerData;

// Carries a marker from its record to content on screen. Making a record current (its cache
// paths, its view count, the published current marker) happens here, in one place. Each
// processing is one road, one task owned by this component, which takes the record as a value
// and calls down: camera-feed markers go to their scene; otherwise the spawner makes the content
// object at once (its loading display shows during the download), the downloader prepares the
// files, the spawner shows the content, and the processing ends in one place (EndProcessing):
// the caller's callbacks on success, the flags, and any lost action the tracking handlers
// postponed meanwhile. A road that cannot go on ends there too, its reason on the status line,
// so the next marker always finds the pipeline free. Also owns the emergency lost event.
class MarkerDataProcessor : public Component {
public:
    Ref<MarkerLoader> markerLoader;
    std::vector<std::function<void()>> onloadedContent;
    std::function<void()> onErrorLoadContent;
    // Written directly by the tracking handlers; each write replaces the previous action.
    std::function<void()> OnLostWhileNotLoaded;
    std::vector<std::function<void()>> EmergencyForceLostEvent;

    bool EmergencyEventIsTriggered() const { return emergencyEventIsTriggered_; }
    bool IsFinishedProcessing() const { return isFinishedProcessing_; }
    bool IsProcessing() const { return isProcessing_; }

    // Makes the record the current marker: its paths, folders and tag file, then the published
    // current marker, then a view count for a kind that counts views. None changes nothing. A
    // file-system error throws and leaves the marker that was current before.
    static void SetCurrentMarkerData(const std::shared_ptr<MarkerData>& data);
    // The same, then processing in the loaded scene: the callback the tracking handlers give the
    // marker service client.
    static void SetCurrentMarkerDataAndProcess(const std::shared_ptr<MarkerData>& data);
    // A scan's post brought no record (its reason is on the status line): the road that would
    // have started ends, so the next marker is not refused on its account.
    static void OnRecordFailed();

    void Initialize();
    void ProcessCurrentMarkerData(std::function<void()> callback,
                                  std::function<void()> errorCallback);
    void ProcessMarkerOnCustomScene(std::function<void()> callback, bool needLockOnScreen);
    void SubscribeToEmergencyLostEvent(std::function<void()> action);
    void TriggerEmergencyEvent(const std::string& from, const std::string& errorMsg,
                               GameObject* triggeredObj);
    static void StopRecording();
    // The longest the switch to the camera-feed scene waits for a stopped recording's file.
    static constexpr double kRecordingWaitSeconds = 10.0;

    std::string GetTypeName() const override { return "MarkerDataProcessor"; }

protected:
    void OnDestroy() override;

private:
    // The road of one record. `customScene`: the camera-feed scene's road, which neither sets
    // the processing flags nor looks at the record's scene flags.
    Task<> Road(std::shared_ptr<MarkerData> marker, bool customScene);
    // Starts a road, stopping the one under way (its pending callbacks stay listed).
    void StartRoad(std::shared_ptr<MarkerData> marker, bool customScene);
    // Is the road's record still the current marker? A newer record made current meanwhile
    // (opened from the history, a link) takes the screen; the older road gives way.
    static bool IsCurrentRecord(const std::shared_ptr<MarkerData>& marker);
    void StartShowing(std::shared_ptr<bool> ended);
    void ForceLoseCurrentEvent();
    void OnContentShown();
    // The download could not start or failed, or the content would not load: the content is
    // removed and the processing ends without the loaded callbacks.
    void OnDownloadCannotStart();
    void OnContentFailed();
    void EndProcessing();
    Task<> OpenCamfeedSceneLater();

    Coroutine road_;
    // Counts the roads started: callbacks of a stopped road are known by an older number.
    std::uint64_t roadNumber_ = 0;
    bool emergencyEventIsTriggered_ = false;
    bool isFinishedProcessing_ = false;
    bool isProcessing_ = false;
};

} // namespace lumora
