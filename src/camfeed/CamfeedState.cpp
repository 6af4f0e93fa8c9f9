/*
 * Runs the camera-feed scene from wiring to leaving. Initialising finds the capture and record
 * managers and wires the buttons. Starting raises the loading canvas, sets orientation and camera,
 * and has the marker's content processed; the callback places that content and lowers the canvas.
 * Ending stops a running recording and starts a coroutine that shuts the camera down, waits for
 * the recording's file and loads the main scene. The start, rotate and flip paths share frontCam
 * as the chosen side, while isHidingArrows remembers that the arrows were hidden, so that a
 * closing preview can restore them.
 */
#include "camfeed/CamfeedState.h"

#include "capture/CaptureManager.h"
#include "capture/RecordManager.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentSpawner.h"
#include "content/MoveContent.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"
#include "states/CaptureControls.h"
#include "states/SceneOrientation.h"
#include "tracking/CamfeedSceneControl.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MarkerDataProcessor.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {
namespace {

using capture_controls::Guarded;

void SetShown(const Ref<Button>& button, bool shown) {
    if (button) {
        button->gameObject().SetActive(shown);
    }
}

} // namespace

void CamfeedState::OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) {
    BaseState::OnInitializeState(std::move(nextState), std::move(previousState));
    isHidingArrows = false;
    // The state is initialised as its scene is made, possibly before the controller has
    // registered itself.
    CamfeedSceneControl* control = CamfeedSceneControl::camInstance.get().TryGet();
    if (!control) {
        control = FindComponentOfType<CamfeedSceneControl>();
    }
    // With no controller in the scene both managers keep the values they had, possibly null, which
    // is why the click handlers test them.
    if (control) {
        recordManager = control->RecordManager();
        captureManager = control->CaptureManager();
    }
    if (!webCamDevice) {
        webCamDevice = GetComponent<WebCamDeviceController>();
    }
    WireButtons();
}

void CamfeedState::WireButtons() {
    const Ref<CamfeedState> self(this);
    const auto add = capture_controls::AddClick;
    add(exitButton, Guarded(self, [](CamfeedState& s) { s.OnEndState(""); }));

    // Which of the two is offered follows the current marker's record; without one both stay.
    const auto& marker = UserData::CurrentMarkerData();
    const CamfeedMarkerData* options = marker ? marker->CamfeedMarkerData.get() : nullptr;
    if (marker) {
        // A marker without camera-feed options counts as allowing neither choice, so both buttons
        // are hidden.
        if (!options || !options->IsBothRotContent) {
            SetShown(rotateButton, false);
        } else {
            add(rotateButton, Guarded(self, [](CamfeedState& s) { s.OnRotateButton(); }));
        }
        if (!options || !options->IsBothCam) {
            SetShown(flipButton, false);
        } else {
            add(flipButton, Guarded(self, [](CamfeedState& s) { s.OnFlipButton(); }));
        }
    }

    CamfeedSceneControl* control = CamfeedSceneControl::camInstance.get().TryGet();
    if (!control) {
        control = FindComponentOfType<CamfeedSceneControl>();
    }
    // The four arrows are wired as a set: each is dereferenced in the call, so one missing button
    // leaves them all unwired.
    if (control && control->MoveContent() && upButton && downButton && leftButton && rightButton) {
        control->MoveContent()->SetupMoveButtons(*upButton, *downButton, *leftButton, *rightButton);
    }

    add(captureButton, Guarded(self, [](CamfeedState& s) {
            if (s.captureManager) {
                s.captureManager->CaptureScreenShot();
            }
        }));
    if (recordButton) {
        // Here the recording starts at once, unlike the main screen's second of grace.
        add(recordButton, Guarded(self, [](CamfeedState& s) {
                DebugPanelManager::Debug(s.GetTypeName() + " record button pressed");
                if (s.recordManager) {
                    s.recordManager->StartRecord();
                }
            }));
        add(stopRecordButton, capture_controls::StopRecording(*this));
    }

    // The preview screens' buttons, and the capture and record events.
    capture_controls::WirePreviews(*this);
}

void CamfeedState::OnRotateButton() {
    // The wanted orientation goes into the shared field before the call that applies it. Both must
    // precede the camera restart below, which reads the orientation to choose the canvas layout.
    SceneOrientation::mSceneOrientation =
        SceneOrientation::IsPortraitNow() ? Orientation::LANDSCAPE : Orientation::PORTRAIT;
    SceneOrientation::SetSceneOrientation(GetTypeName() + " RotateButton");
    // The camera's picture is laid out anew for the other orientation.
    if (webCamDevice) {
        webCamDevice->InitializeCamFeedWebCam(frontCam);
    }
}

void CamfeedState::OnFlipButton() {
    frontCam = !frontCam;
    Trace::Emit("camera_flipped", {{"front", frontCam}});
    if (webCamDevice) {
        // Switching is enough here: the AR camera's object was already deactivated when the state
        // started, through InitializeCamFeedWebCam.
        webCamDevice->SwitchCamera(frontCam);
    }
}

void CamfeedState::OnStartState(const std::string& location) {
    // Without a current marker the start ends here, before the loading canvas is raised and
    // without the base class's start.
    if (!UserData::CurrentMarkerData()) {
        return;
    }
    UIControl::EnableLoadingCanvas(true, GetTypeName() + " OnStartState");
    SetupCamera();
    if (auto* processor = SceneControl::CurrentProcessor()) {
        const Ref<CamfeedState> self(this);
        // The loading canvas raised above stays up until this callback reaches OnContentReady. The
        // callback tests self because the state may be gone by the time the content is ready.
        processor->ProcessMarkerOnCustomScene(
            [self] {
                if (self) {
                    self->OnContentReady();
                }
            },
            true);
    }
    BaseState::OnStartState(location);
}

void CamfeedState::SetupCamera() {
    const auto& marker = UserData::CurrentMarkerData();
    const CamfeedMarkerData* options = marker ? marker->CamfeedMarkerData.get() : nullptr;
    // The flags are applied in turn, so the later one wins: with InitLandscape and InitPortrait
    // both set the scene ends in portrait, and with InitFrontCam and InitBackCam both set the back
    // camera is used. With neither camera flag, frontCam keeps its present value, which is true by
    // default.
    if (options) {
        if (options->InitLandscape) {
            SceneOrientation::mSceneOrientation = Orientation::LANDSCAPE;
            SceneOrientation::SetSceneOrientation(GetTypeName() + " OnStartState");
        }
        if (options->InitPortrait) {
            SceneOrientation::mSceneOrientation = Orientation::PORTRAIT;
            SceneOrientation::SetSceneOrientation(GetTypeName() + " OnStartState");
        }
        if (options->InitFrontCam) {
            frontCam = true;
        }
        if (options->InitBackCam) {
            frontCam = false;
        }
    }
    // Comes after the orientation is settled, since the picture is laid out for whichever
    // orientation holds at this moment.
    if (webCamDevice) {
        webCamDevice->InitializeCamFeedWebCam(frontCam);
    }
}

void CamfeedState::OnContentReady() {
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    BaseLoadedAsset* content = spawner ? spawner->CurrentLoaded().TryGet() : nullptr;
    if (content && debugPos) {
        // Parenting comes first so that the zero local position is measured from debugPos and puts
        // the content exactly on that point.
        content->transform().SetParent(debugPos.get(), true);
        content->transform().setLocalPosition(Vector3(0.0f));
        Trace::Emit("camfeed_content_ready", {{"kind", content->GetTypeName()}});
    } else {
        DebugPanelManager::Debug(GetTypeName() + " OnStartState() CurrentLoaded is null!");
    }
    const auto& marker = UserData::CurrentMarkerData();
    if (marker && marker->CamfeedMarkerData && marker->CamfeedMarkerData->IsMovable) {
        EnableArrowPanel(true);
    }
    // Reached with or without content, so a failed load does not leave the loading canvas covering
    // the camera picture.
    UIControl::EnableLoadingCanvas(false, GetTypeName() + " OnStartState");
}

void CamfeedState::EnableArrowPanel(bool enable) {
    // The flag is updated even when there is no panel to show or hide.
    isHidingArrows = !enable;
    if (arrowpanel) {
        arrowpanel->SetActive(enable);
    }
}

void CamfeedState::OnCaptureOrRecordStarted() {
    // Acting only on a visible panel leaves the flag alone for content whose arrows were never
    // shown, so closing the preview does not bring up arrows for content that cannot be moved.
    if (arrowpanel && arrowpanel->activeInHierarchy()) {
        EnableArrowPanel(false);
        isHidingArrows = true;
    }
}

void CamfeedState::OnPreviewLeft() {
    // If the arrows are not needed now, the flag stays set and a later preview can still bring
    // them back.
    if (isHidingArrows && LockContentHandler::IsNeededArrow) {
        EnableArrowPanel(true);
        isHidingArrows = false;
    }
}

void CamfeedState::OnEndState(const std::string& location) {
    BaseState::OnEndState(location);
    // A recording running when the person leaves is kept: stopped and saved to the gallery.
    if (recordManager && RecordManager::IsRecording) {
        recordManager->StopRecord(true);
        recordManager->SaveCurrentVideo();
    }
    // Leaving may take several seconds, so it runs as a coroutine and this method returns before
    // the scene changes.
    StartCoroutine(LoadPreviousTargetObjScene());
}

Task<> CamfeedState::LoadPreviousTargetObjScene() {
    if (webCamDevice) {
        webCamDevice->StopWebCamTextureDrawing();
    }
    UIControl::EnableLoadingCanvas(true, GetTypeName() + " LoadPreviousTargetObjScene");
    if (ContentSpawner* spawner = SceneControl::CurrentSpawner()) {
        spawner->DeactivateCurrentLoaded();
    }
    // A recording stopped on the way out is copied to the gallery when its file is ready, and
    // the recorder that makes the copy goes with this scene: the scene waits for the file
    // (bounded, for a recorder that never reports).
    const double until = Time::timeAsDouble() + kRecordingWaitSeconds;
    // Passes at the first check when there is no record manager or no recorder. Otherwise it ends
    // when videoRecorder is cleared or the deadline comes: leaving at time 42.0 gives up at 52.0.
    co_await WaitUntil{[this, until] {
        return !recordManager || !recordManager->videoRecorder || Time::timeAsDouble() >= until;
    }};
    SceneManager::LoadScene("Main");
    co_await NextFrame{};
}

} // namespace lumora
