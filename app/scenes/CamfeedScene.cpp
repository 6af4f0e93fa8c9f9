// The camera-feed scene: the marker's content over the live camera picture, one state.
#include "ContentTemplates.h"
#include "content/ContentSpawner.h"
#include "scenes/ImageTargets.h"
#include "scenes/SceneBuilding.h"
#include "scenes/Scenes.h"
#include "states/CamfeedState.h"
#include "states/CamfeedStateManager.h"
#include "tracking/CamfeedSceneControl.h"
#include "tracking/MarkerDataProcessor.h"
#include "ui/CamfeedUIControl.h"

namespace lumora::app {

void BuildCamfeedScene() {
    GameObject& camfeedCanvas = MakeCanvas("CamfeedCanvas");
    GameObject& buttons = MakePanel("ButtonPanel", camfeedCanvas.transform());
    Button& exitButton = MakeButton("ExitButton", buttons.transform(), "Close");
    Button& screenShotButton = MakeButton("CaptureButton", buttons.transform(), "Capture");
    Button& recordButton = MakeButton("RecordButton", buttons.transform(), "Record");
    GameObject& arrowPanel = MakePanel("ArrowPanel", camfeedCanvas.transform());
    arrowPanel.SetActive(false);

    GameObject& loadingCanvas = MakeCanvas("LoadingCanvas", nullptr, 50);
    MakeText("LoadingText", loadingCanvas.transform(), "Loading...");
    loadingCanvas.SetActive(false);

    GameObject& contentAnchor = GameObject::Create("ContentAnchor");
    contentAnchor.transform().setLocalPosition({0.0f, 0.0f, 2.0f});

    auto& camfeedState = GameObject::Create("CamfeedState").AddComponent<CamfeedState>();
    camfeedState.stateCanvas = camfeedCanvas.GetComponent<Canvas>();
    camfeedState.exitButton = exitButton;
    camfeedState.debugPos = contentAnchor.transform();
    camfeedState.arrowpanel = arrowPanel;

    auto& stateManager = GameObject::Create("StateManager").AddComponent<CamfeedStateManager>();
    stateManager.camfeedState = camfeedState;

    ContentSpawner& contentSpawner = MakeContentSpawner();

    auto& processor = MakeMarkerDataProcessor();
    GameObject& controlObject = GameObject::Create("SceneControl");
    auto& uiControl = controlObject.AddComponent<CamfeedUIControl>();
    uiControl.loadingCanvas = loadingCanvas;
    uiControl.screenShotButton = screenShotButton;
    uiControl.recordButton = recordButton;
    uiControl.hideObjOnCapturing = {buttons, arrowPanel};
    uiControl.hideObjOnRecording = {exitButton.gameObject(), screenShotButton.gameObject(),
                                    recordButton.gameObject()};
    auto& control = controlObject.AddComponent<CamfeedSceneControl>();
    control.uiControl = uiControl;
    control.markerDataProcessor = processor;
    control.camfeedUIControl = uiControl;
    control.camfeedStateManager = stateManager;
    control.contentSpawner = contentSpawner;
}

} // namespace lumora::app
