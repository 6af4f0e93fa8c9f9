/*
 * Records the AR view to an MP4 file and handles what the user then does with it. StartRecord sets
 * up the recorder and, directly or after MicrophoneTask has a source, CreateInputs and
 * BeginRecording get it running. StopRecord shuts the inputs and asks for the file, which is
 * finished on another thread; OnRecordingFinished then runs on the main thread. Until it does,
 * finishing_ is true and a save, share or delete is kept in held_, to be carried out once the file
 * exists. IsRecording stays true from the start until the file is finished, not just until the
 * stop.
 */
#include "capture/RecordManager.h"

#include <cstdio>
#include <filesystem>

#include "backend/MarkerDataPoster.h"
#include "capture/CaptureManager.h"
#include "capture/PreviewRecordVideo.h"
#include "capture/SaveCaptureToPath.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentMediaControl.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/audio/AudioSystem.h"
#include "platform/audio/Microphone.h"
#include "platform/capture/Mp4Recorder.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/device/Gallery.h"
#include "platform/device/Permissions.h"
#include "platform/device/ShareSheet.h"
#include "platform/engine/Application.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Trace.h"
#include "tracking/LockContentHandler.h"
#include "tracking/SceneControl.h"
#include "ui/ActionNotice.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

// Null when no content is loaded or the content has no media; callers test it before pausing or
// resuming.
ContentMediaControl* CurrentMedia() {
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    if (!spawner || !spawner->CurrentLoaded()) {
        return nullptr;
    }
    return spawner->CurrentLoaded()->Media().get();
}

} // namespace

// Defined here and not in the header, which only forward-declares CameraInput and Microphone:
// destroying the unique_ptr members needs the complete types.
RecordManager::RecordManager() = default;
RecordManager::~RecordManager() = default;

void RecordManager::Awake() {
    // Published through CaptureRoad as an IScreenRecorder, so other code can stop and save a
    // recording without knowing this class.
    CaptureRoad::recorder = Ref<IScreenRecorder>(this);
}

void RecordManager::OnDestroy() {
    // A recording cut short by the scene's end still finishes its file; nobody hears of it.
    if (cameraInput) {
        cameraInput->Dispose();
    }
    if (audioInput) {
        audioInput->Dispose();
    }
    if (videoRecorder) {
        videoRecorder->FinishWriting({});
    }
    EndMicrophone();
}

// Whole minutes and the seconds left over: 125 gives 125 / 60 = 2 and 125 % 60 = 5, so "02:05".
// Minutes are not wrapped into hours.
std::string RecordManager::FormatCounter(std::int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// Rounds down by taking off the remainder: 2337 % 10 is 7, so 2337 becomes 2330, and 1920 stays as
// it is. The result is therefore even as well, and never larger than the screen.
int RecordManager::RecordingSide(int screenSide) {
    return screenSide - screenSide % 10;
}

void RecordManager::StartRecord() {
    // Set before any setup, so the recorder already counts as busy while permissions or the
    // microphone are awaited. AbandonStart takes it back.
    IsRecording = true;
    UIControl::EnableHideOnRecording(false);
    if (auto lock = LockContentHandler::Instance.get(); lock && lock->RotateButton()) {
        lock->RotateButton()->gameObject().SetActive(false);
    }
    // Read once per recording; without loaded user settings the microphone is left out.
    recordMicrophone = UserData::UserSettings.get() && UserData::UserSettings.get()->RecordMic;
    DebugPanelManager::Debug(GetTypeName() + " StartRecord recordMicrophone " +
                             (recordMicrophone ? "true" : "false"));
    OnStartRec.Invoke();

    AudioSystem* audio = CaptureSources::audio();
    Mp4RecorderSettings settings;
    // The recorder's sound format has to match the app's mix, so it is taken from the audio
    // system; 48000 and 2 channels stand in when there is none.
    settings.sampleRate = audio ? audio->sampleRate() : 48000;
    settings.channels = audio ? audio->channels() : 2;
    videoWidth = RecordingSide(Screen::width());
    videoHeight = RecordingSide(Screen::height());
    settings.width = videoWidth;
    settings.height = videoHeight;
    settings.frameRate = 30;
    settings.videoBitRate = 5909760;
    // At 30 frames a second this is one key frame every 90 frames.
    settings.keyFrameIntervalSeconds = 3;

    const std::string folder = recordingFolder.get().empty()
                                   ? Application::temporaryCachePath() + "/Recordings"
                                   : recordingFolder.get();
    std::error_code ec;
    fs::create_directories(folder, ec);
    startedPath_ = folder + "/" + Gallery::GalleryName(".mp4");
    std::string error;
    videoRecorder =
        std::shared_ptr<Mp4Recorder>(Mp4Recorder::Create(settings, startedPath_, &error));
    if (!videoRecorder) {
        AbandonStart(error);
        return;
    }
    // With the microphone the start is put off to a coroutine, which may wait many frames; without
    // it the recording begins within this call.
    if (recordMicrophone) {
        StopCoroutine(microphoneTask_);
        microphoneTask_ = StartCoroutine(MicrophoneTask());
    } else {
        CreateInputs(false);
        BeginRecording();
    }
}

// A recorder that cannot be set up leaves the screen as it was: the failure is logged and no
// recording is said to run.
void RecordManager::AbandonStart(const std::string& why) {
    Debug::LogError("Screen recording cannot start: " + why);
    DebugPanelManager::Error(GetTypeName() + " StartRecord: " + why);
    Trace::Emit("recording_failed", {{"error", why}});
    // The inputs need no clean-up here, because they are created only after the recorder exists.
    videoRecorder.reset();
    IsRecording = false;
    UIControl::EnableHideOnRecording(true);
    UIControl::EnableRecordButton(true, GetTypeName() + " StartRecord");
}

Task<> RecordManager::MicrophoneTask() {
    // Asks again every frame until the user agrees, camera first and then microphone. Nothing is
    // recorded meanwhile, and StopRecord ends the wait by stopping this coroutine.
    while (!Permission::HasUserAuthorizedPermission(Permission::Camera)) {
        Permission::RequestUserPermission(Permission::Camera);
        co_await NextFrame{};
    }
    while (!Permission::HasUserAuthorizedPermission(Permission::Microphone)) {
        Permission::RequestUserPermission(Permission::Microphone);
        co_await NextFrame{};
    }
    AudioSystem* audio = CaptureSources::audio();
    const int rate = audio ? audio->sampleRate() : 48000;
    std::string error;
    if (microphoneDevice.get() == "tone") {
        microphoneSource = Microphone::OpenTone(rate, 10);
    } else if (microphoneDevice.get() != "none") {
        microphoneSource = Microphone::OpenDefault(rate, 10, &error);
    } else {
        error = "the microphone is switched off in this run";
    }
    if (!microphoneSource) {
        // No microphone: the recording goes on without sound.
        Debug::LogError("Microphone: " + error);
        Trace::Emit("microphone_missing", {{"error", error}});
    } else {
        // The wait holds a bare pointer into microphoneSource. StopRecord stops this coroutine
        // before EndMicrophone frees the source, and that order has to stay.
        Microphone* microphone = microphoneSource.get();
        // Recording begins only once samples have arrived, so the file does not open with a
        // stretch in which the device was still starting.
        co_await WaitUntil([microphone] { return microphone->Position() > 0; });
    }
    // A missing microphone passes false, and CreateInputs then falls back to the app's own sound
    // if it can.
    CreateInputs(microphoneSource != nullptr);
    BeginRecording();
}

// Needs videoRecorder to be set, and microphoneSource too when withMicrophone is true. The audio
// input is given a reference to that source, so it must be disposed of before the source goes. If
// no sound is found, audioInput stays null and only the camera feeds the recorder.
void RecordManager::CreateInputs(bool withMicrophone) {
    clock_ = std::make_shared<RealtimeClock>();
    cameraInput = std::make_unique<CameraInput>(videoRecorder, clock_);
    if (withMicrophone) {
        audioInput = AudioInput::FromMicrophone(videoRecorder, *microphoneSource);
        return;
    }
    // The app's own sound when the main camera hears it; otherwise a silent recording.
    Camera* main = Camera::main();
    AudioSystem* audio = CaptureSources::audio();
    if (main && main->GetComponent<AudioListener>() && audio) {
        audioInput = AudioInput::FromMix(videoRecorder, *audio);
    }
}

void RecordManager::BeginRecording() {
    Trace::Emit("recording_started", {{"width", std::int64_t{videoWidth}},
                                      {"height", std::int64_t{videoHeight}},
                                      {"microphone", microphoneSource != nullptr},
                                      {"sound", audioInput != nullptr}});
    IsRecording = true;
    if (stopRecBtn) {
        stopRecBtn->SetActive(true);
    }
    // A counter left from an earlier recording would write to the same label, so it is stopped
    // first.
    StopCoroutine(timeCounter_);
    timeCounter_ = StartCoroutine(TimeCounter());
}

// Counts its own one-second waits and does not read the recording's clock, so the label is a guide
// and not the exact length of the file. It shows "00:00" at once and "00:01" after the first wait.
Task<> RecordManager::TimeCounter() {
    std::int64_t counter = 0;
    while (IsRecording.get()) {
        if (recordingTimer) {
            recordingTimer->text = FormatCounter(counter);
        }
        co_await WaitForSeconds(1.0);
        ++counter;
    }
    co_await NextFrame{};
}

void RecordManager::StopRecord(bool showPreview) {
    // The coroutines go first: a microphone wait that ended later would create new inputs for a
    // recording already stopped.
    StopCoroutine(timeCounter_);
    StopCoroutine(microphoneTask_);
    // Both inputs are shut before FinishWriting, so nothing more is handed to the recorder while
    // it completes the file.
    if (audioInput) {
        audioInput->Dispose();
        audioInput.reset();
    }
    if (cameraInput) {
        cameraInput->Dispose();
        cameraInput.reset();
    }
    // The flag makes a second stop harmless: the file is asked for once, and the recorder is let
    // go only in OnRecordingFinished.
    if (videoRecorder && !finishing_) {
        finishing_ = true;
        // The report arrives on the recorder's thread and is heard on the main one, through a
        // queue bound to this manager: `this` is used there only while the manager exists. The
        // recorder stays with the manager until then; a manager destroyed first waits for the
        // file as it does for a recording it cuts short.
        videoRecorder->FinishWriting([queue = Runtime::Current().MainThreadQueueFor(*this),
                                      this](Mp4RecordingResult result) {
            queue.Post([this, result = std::move(result)] { OnRecordingFinished(result); });
        });
    }
    if (stopRecBtn) {
        stopRecBtn->SetActive(false);
    }
    // Comes after the audio input is gone, since that input was built on this source.
    EndMicrophone();
    if (!showPreview) {
        // While the file is being finished this only notes the wish in held_; the copy is made by
        // OnRecordingFinished. Closing the menu right away restores the screen without waiting for
        // it.
        SaveVideoTOGallery();
        ClosePreviewRecordMenu();
        return;
    }
    // The record button stays off while the preview is open; ClosePreviewRecordMenu turns it on
    // again.
    UIControl::EnableRecordButton(false, GetTypeName() + " StopRecord");
    if (previewRecordPanel) {
        previewRecordPanel->SetActive(true);
    }
    if (ContentMediaControl* media = CurrentMedia()) {
        media->PauseContent();
    }
}

void RecordManager::EndMicrophone() {
    if (microphoneSource) {
        // The listener is taken off before the device is ended, so that no samples are delivered
        // during the shutdown. Without an open microphone the whole method does nothing.
        microphoneSource->SetListener(nullptr);
        microphoneSource->End();
        microphoneSource.reset();
    }
}

void RecordManager::OnRecordingFinished(const Mp4RecordingResult& result) {
    // Cleared before CarryOut runs; otherwise SaveVideoTOGallery would see a file still in the
    // making and hold the action again.
    finishing_ = false;
    videoRecorder.reset();
    // Taken out and reset even when the recording failed, so that an old choice is not applied to
    // the next recording.
    const HeldAction held = held_;
    held_ = HeldAction::None;
    if (!result.error.empty()) {
        // The file is lost: no preview, no held action, and the recorder still counts as busy.
        Debug::LogError("Screen recording could not be finished: " + result.error);
        Trace::Emit("recording_failed", {{"error", result.error}});
        return;
    }
    // Set before the held action or the preview, which both read the path from here.
    currentVidPath = result.path;
    Trace::Emit("recording_finished",
                {{"path", result.path},
                 {"seconds", result.seconds},
                 {"frames", static_cast<std::int64_t>(result.stats.framesEncoded)},
                 {"dropped", static_cast<std::int64_t>(result.stats.framesDropped)},
                 {"sound_peak", result.stats.soundPeak}});
    // A held action means the preview menu has already been closed, so the video is not played;
    // otherwise the open panel starts playing it now.
    if (held != HeldAction::None) {
        CarryOut(held);
    } else if (previewRecordVideo && fs::exists(currentVidPath.get())) {
        previewRecordVideo->PlayVideoFromURLPath(currentVidPath.get());
    }
    IsRecording = false;
}

// Does the file part of a choice made too early. The menu was closed and the activity posted when
// the button was pressed, so neither is repeated here.
void RecordManager::CarryOut(HeldAction action) {
    const std::string& path = currentVidPath.get();
    switch (action) {
    case HeldAction::None:
        break;
    case HeldAction::Gallery:
        SaveVideoTOGallery();
        break;
    case HeldAction::GalleryAndShare:
        SaveVideoTOGallery();
        CaptureManager::SayShared(ShareSheet::Share(path, "", ""));
        break;
    case HeldAction::Delete: {
        std::error_code ec;
        fs::remove(path, ec);
        Trace::Emit("recording_deleted", {{"path", path}});
        break;
    }
    }
}

// Saves at once or, while the file is unfinished, leaves a note in held_. A held GalleryAndShare
// is kept because it already includes the save; None or Delete becomes Gallery.
void RecordManager::SaveVideoTOGallery() {
    if (finishing_) {
        // The new file is not ready yet: the copy is made when it is.
        held_ = held_ == HeldAction::GalleryAndShare ? held_ : HeldAction::Gallery;
        return;
    }
    // The gallery copy gets a name made at the moment of saving; the recording itself keeps its
    // own path.
    currentVidName = Gallery::GalleryName(".mp4");
    const auto saved =
        Gallery::Save(currentVidPath.get(), "Lumora", currentVidName, Gallery::Kind::Video);
    if (saved.saved) {
        Trace::Emit("gallery_saved", {{"path", saved.path}, {"source", currentVidPath.get()}});
        ActionNotice::Say("Saved to the gallery", false);
    } else {
        SaveCaptureToPath::ReportGalleryFailure(saved);
    }
}

void RecordManager::SaveCurrentVideo() {
    // Works whether or not the file is ready, as a save that comes too early is held, and the menu
    // can close either way.
    SaveVideoTOGallery();
    ClosePreviewRecordMenu();
}

void RecordManager::ShareCurrentVideo() {
    if (finishing_) {
        // Covers the gallery copy too, so both steps happen together in CarryOut once the file
        // exists.
        held_ = HeldAction::GalleryAndShare;
    } else if (fs::exists(currentVidPath.get())) {
        DebugPanelManager::Debug(GetTypeName() + " ShareCurrentVideo " + currentVidPath.get());
        SaveVideoTOGallery();
        CaptureManager::SayShared(ShareSheet::Share(currentVidPath.get(), "", ""));
    } else {
        DebugPanelManager::Error(
            "Trying to share vid...There's no file in path : " + currentVidPath.get() + " !!");
    }
    ClosePreviewRecordMenu();
    PostActivity("share");
}

void RecordManager::DeleteCurrentVideo() {
    if (finishing_) {
        // The latest choice wins: this replaces an action held before it. The file cannot be
        // removed yet because the recorder is still writing it.
        held_ = HeldAction::Delete;
    } else if (fs::exists(currentVidPath.get())) {
        std::error_code ec;
        fs::remove(currentVidPath.get(), ec);
        Trace::Emit("recording_deleted", {{"path", currentVidPath.get()}});
    }
    ClosePreviewRecordMenu();
}

// The common end of saving, sharing, deleting and stopping without a preview. It brings back the
// controls, the record button and the content's playback, whether or not a preview was shown.
void RecordManager::ClosePreviewRecordMenu() {
    if (previewRecordPanel) {
        previewRecordPanel->SetActive(false);
    }
    UIControl::EnableHideOnRecording(true);
    UIControl::EnableRecordButton(true, GetTypeName() + " ClosePreviewRecordMenu");
    // Has to follow EnableHideOnRecording: while content is locked, the rotate button stays hidden
    // and the clear-lock button is shown, whatever the general switch did to them.
    if (auto lock = LockContentHandler::Instance.get(); lock && LockContentHandler::isLockNow) {
        if (lock->RotateButton()) {
            lock->RotateButton()->gameObject().SetActive(false);
        }
        if (lock->ClearLockButton()) {
            lock->ClearLockButton()->gameObject().SetActive(true);
        }
    }
    if (ContentMediaControl* media = CurrentMedia()) {
        media->ResumeContent();
    }
    if (previewRecordVideo) {
        // Stops the preview's player, which would otherwise go on playing behind the closed panel.
        previewRecordVideo->StopVideoFromURLPath();
    }
    OnFinishedPreview.Invoke();
    // Posted once per closed menu, whatever the choice was; after a share, "record" is therefore
    // followed by "share".
    PostActivity("record");
}

void RecordManager::PostActivity(const std::string& activity) {
    MarkerDataPoster::PostCurrentMarkerActivity(activity);
}

} // namespace lumora
