/*
 * Creates one scene object for recording and one for screenshots, and links their components to
 * widgets that the main screens already hold. The screens must be built first, because their
 * pointers are dereferenced here. The scene controller receives both managers last, when their own
 * fields are filled.
 */
#include "scenes/CaptureParts.h"

#include "capture/CaptureManager.h"
#include "capture/PreviewRecordVideo.h"
#include "capture/RecordManager.h"
#include "capture/SaveCaptureToPath.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "scenes/MainScreens.h"
#include "tracking/SceneControl.h"

namespace lumora::app {

void BuildCaptureParts(SceneControl& control, Camera& arCamera, const MainScreens& screens) {
    // The recording's preview: the finished file played on the preview panel's screen.
    GameObject& recorderObject = GameObject::Create("RecordManager");
    auto& preview = recorderObject.AddComponent<PreviewRecordVideo>();
    preview.videoPlayer = recorderObject.AddComponent<FFmpegMediaPlayer>();
    // No recording exists while the scene is being built, so the player must not try to open a
    // file by itself.
    preview.videoPlayer->autoOpen = false;
    preview.screen = *screens.recordPreviewScreen;
    auto& recorder = recorderObject.AddComponent<RecordManager>();
    recorder.previewRecordVideo = preview;
    recorder.previewRecordPanel = *screens.recordPreviewPanel;
    recorder.stopRecBtn = screens.stopRecordButton->gameObject();
    recorder.recCam = arCamera;
    recorder.recordingTimer = *screens.recordingTimer;

    // The screenshot's preview.
    GameObject& captureObject = GameObject::Create("CaptureManager");
    auto& capture = captureObject.AddComponent<CaptureManager>();
    capture.saveCaptureToPath = captureObject.AddComponent<SaveCaptureToPath>();
    capture.captureImage = *screens.captureImage;
    capture.previewCapturePanel = *screens.screenshotPreviewPanel;

    // The controller is only given links; the components stay on the two objects created above.
    control.recordManager = recorder;
    control.captureManager = capture;
}

} // namespace lumora::app
