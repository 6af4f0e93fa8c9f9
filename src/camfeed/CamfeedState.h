#pragma once

#include "camfeed/WebCamDeviceController.h"
#include "platform/engine/Task.h"
#include "platform/engine/UI.h"
#include "states/BaseState.h"

namespace lumora {

class CaptureManager;
class RecordManager;

// The only state of the camera-feed scene: the current marker's content in front of the live
// front or back camera, with capture and recording, optional rotate and flip buttons as the
// marker's record allows, and arrows for movable content. Its end returns to the main scene.
class CamfeedState : public BaseState {
public:
    Ref<WebCamDeviceController> webCamDevice;
    Ref<Button> exitButton;
    Ref<Button> rotateButton;
    Ref<Button> flipButton;
    Ref<Button> captureButton;
    Ref<Button> recordButton;
    Ref<Button> stopRecordButton;
    bool frontCam = true;
    Ref<Transform> debugPos;
    Ref<RecordManager> recordManager;
    Ref<CaptureManager> captureManager;
    Ref<Button> deleteCaptureButton;
    Ref<Button> saveCaptureButton;
    Ref<Button> shareCaptureButton;
    Ref<Button> backCaptureButton;
    Ref<Button> deleteRecordButton;
    Ref<Button> saveRecordButton;
    Ref<Button> shareRecordButton;
    Ref<Button> backRecordButton;
    Ref<GameObject> arrowpanel;
    Ref<Button> upButton;
    Ref<Button> downButton;
    Ref<Button> leftButton;
    Ref<Button> rightButton;
    bool isHidingArrows = false;
    // The longest the way out waits for a stopped recording's file.
    static constexpr double kRecordingWaitSeconds = 10.0;

    void EnableArrowPanel(bool enable);
    // A screenshot or recording started: the arrows hide; its preview closed: they come back.
    void OnCaptureOrRecordStarted();
    void OnPreviewLeft();

    std::string GetTypeName() const override { return "CamfeedState"; }

protected:
    void OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) override;
    void OnStartState(const std::string& location) override;
    void OnEndState(const std::string& location) override;

private:
    void WireButtons();
    void OnRotateButton();
    void OnFlipButton();
    void SetupCamera();
    void OnContentReady();
    Task<> LoadPreviousTargetObjScene();
};

} // namespace lumora
