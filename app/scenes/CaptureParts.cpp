#include "scenes/CaptureParts.h"

#include "capture/CaptureManager.h"
#include "capture/PreviewRecordVideo.h"
#include "capture/RecordManager.h"
#include "capture/SaveCaptureToPath.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "scenes/SceneBuilding.h"
#include "tracking/SceneControl.h"

namespace lumora::app {

void BuildCaptureParts(SceneControl& control, Camera& arCamera, Button& captureButton,
                       Button& recordButton, Button& stopRecordButton) {
    // The recording's preview: the finished file played over the AR view, with its buttons.
    GameObject& recordPanel = MakeCanvas("PreviewRecordPanel", nullptr, 60);
    GameObject& screenObject = GameObject::Create("PreviewRecordScreen", &recordPanel.transform());
    screenObject.AddComponent<RectTransform>().Stretch();
    auto& screen = screenObject.AddComponent<RawImage>();
    Button& recordSave = MakeButton("RecordSaveButton", recordPanel.transform(), "Save");
    Button& recordShare = MakeButton("RecordShareButton", recordPanel.transform(), "Share");
    Button& recordDelete = MakeButton("RecordDeleteButton", recordPanel.transform(), "Delete");
    Button& recordBack = MakeButton("RecordBackButton", recordPanel.transform(), "Back");
    recordPanel.SetActive(false);

    GameObject& recorderObject = GameObject::Create("RecordManager");
    auto& preview = recorderObject.AddComponent<PreviewRecordVideo>();
    preview.videoPlayer = recorderObject.AddComponent<FFmpegMediaPlayer>();
    preview.videoPlayer->autoOpen = false;
    preview.screen = screen;
    auto& recorder = recorderObject.AddComponent<RecordManager>();
    recorder.previewRecordVideo = preview;
    recorder.previewRecordPanel = recordPanel;
    recorder.stopRecBtn = stopRecordButton.gameObject();
    recorder.recCam = arCamera;
    recorder.recordingTimer =
        MakeText("RecordingTimer", stopRecordButton.gameObject().transform(), "00:00");

    // The screenshot's preview.
    GameObject& capturePanel = MakeCanvas("PreviewCapturePanel", nullptr, 60);
    GameObject& imageObject = GameObject::Create("CaptureImage", &capturePanel.transform());
    imageObject.AddComponent<RectTransform>().Stretch();
    auto& image = imageObject.AddComponent<Image>();
    Button& captureSave = MakeButton("CaptureSaveButton", capturePanel.transform(), "Save");
    Button& captureShare = MakeButton("CaptureShareButton", capturePanel.transform(), "Share");
    Button& captureDelete = MakeButton("CaptureDeleteButton", capturePanel.transform(), "Delete");
    Button& captureBack = MakeButton("CaptureBackButton", capturePanel.transform(), "Back");
    capturePanel.SetActive(false);

    GameObject& captureObject = GameObject::Create("CaptureManager");
    auto& capture = captureObject.AddComponent<CaptureManager>();
    capture.saveCaptureToPath = captureObject.AddComponent<SaveCaptureToPath>();
    capture.captureImage = image;
    capture.previewCapturePanel = capturePanel;

    control.recordManager = recorder;
    control.captureManager = capture;

    const Ref<RecordManager> rec(&recorder);
    const Ref<CaptureManager> cap(&capture);
    recordButton.onClick.AddListener([rec] {
        if (rec && !RecordManager::IsRecording.get()) {
            rec->StartRecord();
        }
    });
    stopRecordButton.onClick.AddListener([rec] {
        if (rec) {
            rec->StopRecord(true);
        }
    });
    recordSave.onClick.AddListener([rec] {
        if (rec) {
            rec->SaveCurrentVideo();
        }
    });
    recordShare.onClick.AddListener([rec] {
        if (rec) {
            rec->ShareCurrentVideo();
        }
    });
    for (Button* button : {&recordDelete, &recordBack}) {
        button->onClick.AddListener([rec] {
            if (rec) {
                rec->DeleteCurrentVideo();
            }
        });
    }
    captureButton.onClick.AddListener([cap] {
        if (cap) {
            cap->CaptureScreenShot();
        }
    });
    captureSave.onClick.AddListener([cap] {
        if (cap) {
            cap->SaveCurrentSnapShot();
        }
    });
    captureShare.onClick.AddListener([cap] {
        if (cap) {
            cap->ShareCurrentSnapShot();
        }
    });
    for (Button* button : {&captureDelete, &captureBack}) {
        button->onClick.AddListener([cap] {
            if (cap) {
                cap->DeleteCurrentSnapShot();
            }
        });
    }
}

} // namespace lumora::app
