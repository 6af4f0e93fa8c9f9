#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Task.h"

namespace lumora {

class MarkerLoader;

// Carries the current marker from its record to content on screen: sends camera-feed markers to
// their scene, has the spawner make the content object at once (its loading display shows during
// the download), asks the downloader for the files, activates the content when they are in place
// and then ends the processing: the caller's callbacks, the flags, and any lost action the
// tracking handlers postponed meanwhile. Also owns the emergency lost event.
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
    void ProcessMarkerData();
    void ForceLoseCurrentEvent();
    void StartDownload();
    void OnFilesReady();
    void OnContentShown();
    // The download could not start or failed, or the content would not load: the content is
    // removed and the processing ends without the loaded callbacks.
    void OnDownloadCannotStart();
    void OnContentFailed();
    void EndProcessing();
    Task<> OpenCamfeedSceneLater();

    bool emergencyEventIsTriggered_ = false;
    bool isFinishedProcessing_ = false;
    bool isProcessing_ = false;
};

} // namespace lumora
