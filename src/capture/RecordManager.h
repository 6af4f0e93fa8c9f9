#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "context/CaptureRoad.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Task.h"
#include "platform/engine/UI.h"

namespace lumora {

class AudioInput;
class CameraInput;
class Camera;
class Microphone;
class Mp4Recorder;
class PreviewRecordVideo;
class RealtimeClock;
struct Mp4RecordingResult;

// Records the AR view into an MP4 file with the app's sound or the microphone, shows a running
// time counter, and afterwards offers a preview panel from which the recording is saved to the
// gallery, shared or discarded. One per scene; the scene controller holds it.
class RecordManager : public Component, public IScreenRecorder {
public:
    Ref<PreviewRecordVideo> previewRecordVideo;
    Ref<GameObject> stopRecBtn;
    Ref<GameObject> previewRecordPanel;
    static inline ClassValue<bool>& IsRecording = CaptureRoad::IsRecording;
    std::int32_t videoWidth = 0;
    std::int32_t videoHeight = 0;
    Ref<Camera> recCam;
    bool recordMicrophone = false;
    std::shared_ptr<Mp4Recorder> videoRecorder;
    std::unique_ptr<CameraInput> cameraInput;
    std::shared_ptr<AudioInput> audioInput;
    Ref<Text> recordingTimer;
    Event<> OnStartRec;
    Event<> OnFinishedPreview;
    static inline ClassValue<std::string> currentVidPath{};
    std::string currentVidName;
    std::unique_ptr<Microphone> microphoneSource;

    // Settings: the microphone ("default": the capture device; "tone": a generated tone, for
    // machines without one; "none") and the folder recordings are written to (empty: the app's
    // temporary folder).
    static inline ClassValue<std::string> microphoneDevice{std::string{"default"}};
    static inline ClassValue<std::string> recordingFolder{};

    void StartRecord();
    void StopRecord(bool showPreview) override;
    void SaveCurrentVideo() override;
    void ShareCurrentVideo();
    void DeleteCurrentVideo();
    void ClosePreviewRecordMenu();

    // "mm:ss" with at least two digits each (100:00 past 99 minutes).
    static std::string FormatCounter(std::int64_t seconds);
    // A side of the screen with its last decimal digit set to 0 (1079 becomes 1070).
    static int RecordingSide(int screenSide);

    std::string GetTypeName() const override { return "RecordManager"; }
    RecordManager();
    ~RecordManager() override;

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    enum class HeldAction { None, Gallery, GalleryAndShare, Delete };

    Task<> MicrophoneTask();
    Task<> TimeCounter();
    void CreateInputs(bool withMicrophone);
    void BeginRecording();
    void OnRecordingFinished(const Mp4RecordingResult& result);
    void SaveVideoTOGallery();
    void CarryOut(HeldAction action);
    void PostActivity(const std::string& activity);
    void EndMicrophone();
    void AbandonStart(const std::string& why);

    std::shared_ptr<RealtimeClock> clock_;
    Coroutine microphoneTask_;
    Coroutine timeCounter_;
    bool finishing_ = false;
    HeldAction held_ = HeldAction::None;
    std::string startedPath_;
};

} // namespace lumora
