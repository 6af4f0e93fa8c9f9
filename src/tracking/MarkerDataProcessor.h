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

// A marker a road starts for: a target just accepted, or a code or link. Its id is posted as a
// scan and the record that comes back travels the road.
struct MarkerRequest {
    std::string markerId;
    bool online = false;
    // A code or link: the record is made current as SetMarkerDataToUserData does it.
    bool fromCode = false;
    // Run once the content is shown, before any postponed lost action; may be empty.
    std::function<void()> onShown;
    // Run when the content cannot come once the record is here, and when the road is stopped
    // before its record came; may be empty.
    std::function<void()> onFailed;
};

// Carries a marker from the moment its target is accepted to content on screen. Each road is
// one task owned by this component, started by the accepted found (StartMarkerRoad): it awaits
// the marker poster's fetch of the record, then takes the record as a value and calls down.
// Making the record current (its cache paths, its view count, the published current marker)
// happens here, in one place. Camera-feed markers go to their scene; otherwise the spawner makes
// the content object at once (its loading display shows during the download), the downloader
// prepares the files, the spawner shows the content, and the processing ends in one place
// (EndProcessing): the caller's callbacks on success, the flags, and any lost action the
// tracking handlers postponed meanwhile. A road that cannot go on ends there too, its reason on
// the status line, so the next marker always finds the pipeline free. Stopping a road (its
// target lost while the record is fetched, a newer road, the scene's end) is stopping its task.
// Also owns the emergency lost event.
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
    // The same, then processing in the loaded scene: what a record handed over by a caller of
    // the poster (the development tester) goes to. The tracking handlers start a road instead.
    static void SetCurrentMarkerDataAndProcess(const std::shared_ptr<MarkerData>& data);
    // A scan's post brought no record (its reason is on the status line): the road that would
    // have started ends, so the next marker is not refused on its account.
    static void OnRecordFailed();

    void Initialize();
    // Starts the road of an accepted target or a code: its first step awaits the poster's fetch
    // of the record. A road still fetching when a newer road starts gives way once its record
    // comes (a post of the same kind is stopped by the poster at once).
    void StartMarkerRoad(MarkerRequest request);
    // Roads still fetching their record: a target lost meanwhile stops them.
    bool IsFetching() const { return !fetching_.empty(); }
    void ProcessCurrentMarkerData(std::function<void()> callback,
                                  std::function<void()> errorCallback);
    // The same for a record given as a value.
    void ProcessMarker(std::shared_ptr<MarkerData> marker, std::function<void()> callback,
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
    // The road from an accepted found: the record's fetch, then the record's road.
    Task<> FoundRoad(std::uint64_t request, MarkerRequest marker);
    // SetCurrentMarkerData for a found road's record: false, with the reason said, when the
    // record's folders cannot be made.
    bool MakeCurrent(const std::shared_ptr<MarkerData>& record);
    // The flags, callbacks and error callback of a processing that starts.
    void BeginProcessing(std::function<void()> callback, std::function<void()> errorCallback);
    // The found road `request` becomes the processing road, stopping the one under way.
    void TakeRoad(std::uint64_t request);
    void StopFetchingRoads();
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
    // Counts the processings started: callbacks of a stopped road are known by an older number.
    std::uint64_t roadNumber_ = 0;
    // Counts the roads asked for (found roads and processings): a road whose record comes after
    // a newer one was asked for gives way.
    std::uint64_t requests_ = 0;
    // A found road still fetching its record: its request number, its task, and what its
    // caller undoes when it is stopped before the record came.
    struct FetchingRoad {
        std::uint64_t request = 0;
        Coroutine task;
        std::function<void()> onStopped;
    };
    std::vector<FetchingRoad> fetching_;
    bool emergencyEventIsTriggered_ = false;
    bool isFinishedProcessing_ = false;
    bool isProcessing_ = false;
};

} // namespace lumora
