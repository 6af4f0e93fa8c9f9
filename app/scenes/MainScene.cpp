// The main (marker) scene: controller, states with their canvases, shared UI, cloud scanning
// and the content spawner with its templates.
#include "ContentTemplates.h"
#include "backend/MarkerDataPoster.h"
#include "content/ContentSpawner.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/ar/Trackable.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Rendering.h"
#include "scenes/CaptureParts.h"
#include "scenes/ImageTargets.h"
#include "scenes/SceneBuilding.h"
#include "scenes/Scenes.h"
#include "states/CheckVersionState.h"
#include "states/HistoryState.h"
#include "states/HowToUseState.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/MarkerState.h"
#include "states/QRState.h"
#include "states/SettingState.h"
#include "states/VersionText.h"
#include "states/ViewContentState.h"
#include "tracking/CloudTargetHandler.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/ObjectTrackableEventHandler.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora::app {
namespace {

// What the cloud recognition service makes a recognised target from: the trackable with the
// found/lost rule, the object content is placed under, and the cloud target handler.
Template CloudTargetTemplate() {
    return Template{"CloudTarget", [](Transform* parent) -> GameObject& {
                        GameObject& root = GameObject::Create("CloudTarget", parent);
                        root.AddComponent<ImageTargetBehaviour>();
                        root.AddComponent<ObjectTrackableEventHandler>();
                        GameObject& content = GameObject::Create("target", &root.transform());
                        root.AddComponent<CloudTargetHandler>().target = content;
                        return root;
                    }};
}

template <class T> T& MakeSubState(const std::string& name, Transform& parent, GameObject& panel) {
    T& state = GameObject::Create(name, &parent).AddComponent<T>();
    state.subStatePanel = panel;
    return state;
}

} // namespace

void BuildMainScene() {
    // Canvases of the three states; each state hides its own when it is initialised.
    GameObject& checkCanvas = MakeCanvas("CheckVersionCanvas");
    Text& statusText = MakeText("StatusText", checkCanvas.transform(), "");

    GameObject& mainCanvas = MakeCanvas("MainCanvas");
    GameObject& mainPanel = MakePanel("MainPanel", mainCanvas.transform());
    Button& optionPanelButton = MakeButton("OptionPanelButton", mainPanel.transform(), "Option");
    Button& rotateButton = MakeButton("RotateButton", mainPanel.transform(), "Rotate");
    Button& qrButton = MakeButton("QRButton", mainPanel.transform(), "QR");
    Button& screenShotButton = MakeButton("CaptureButton", mainPanel.transform(), "Capture");
    Button& recordButton = MakeButton("RecordButton", mainPanel.transform(), "Record");
    Button& stopRecordButton = MakeButton("StopRecordButton", mainPanel.transform(), "Stop");
    stopRecordButton.gameObject().SetActive(false);
    Button& clearLockButton = MakeButton("ClearLockButton", mainPanel.transform(), "Release");
    GameObject& optionPanel = MakePanel("OptionPanel", mainCanvas.transform());
    MakeButton("HistoryButton", optionPanel.transform(), "History");
    MakeButton("SettingButton", optionPanel.transform(), "Setting");
    Button& howToUseButton = MakeButton("HowToUseButton", optionPanel.transform(), "How to use");
    Button& markerButton = MakeButton("MarkerButton", optionPanel.transform(), "Marker");
    MakeText("VersionText", optionPanel.transform(), "").gameObject().AddComponent<VersionText>();
    optionPanel.SetActive(false);
    GameObject& arrowPanel = MakePanel("ArrowPanel", mainCanvas.transform());
    arrowPanel.SetActive(false);

    GameObject& qrPanel = MakePanel("QRPanel", mainCanvas.transform());
    Button& qrExitButton = MakeButton("ExitButton", qrPanel.transform(), "Close");
    GameObject& howToUsePanel = MakePanel("HowToUsePanel", mainCanvas.transform());
    Button& howToUseExitButton = MakeButton("ExitButton", howToUsePanel.transform(), "Close");
    GameObject& markerPanel = MakePanel("MarkerPanel", mainCanvas.transform());
    Button& markerExitButton = MakeButton("ExitButton", markerPanel.transform(), "Close");
    GameObject& historyPanel = MakePanel("HistoryPanel", mainCanvas.transform());
    MakeButton("ExitButton", historyPanel.transform(), "Close");
    GameObject& settingPanel = MakePanel("SettingPanel", mainCanvas.transform());
    Button& settingExitButton = MakeButton("ExitButton", settingPanel.transform(), "Close");
    // Menu screens start hidden, as saved in the scene; each sub-state shows its own.
    for (GameObject* panel :
         {&qrPanel, &howToUsePanel, &markerPanel, &historyPanel, &settingPanel}) {
        panel->SetActive(false);
    }

    GameObject& viewCanvas = MakeCanvas("ViewContentCanvas");
    Button& viewExitButton = MakeButton("ExitButton", viewCanvas.transform(), "Close");

    // Shared screen pieces the UI control switches.
    GameObject& loadingCanvas = MakeCanvas("LoadingCanvas", nullptr, 50);
    MakeText("LoadingText", loadingCanvas.transform(), "Loading...");
    loadingCanvas.SetActive(false);
    GameObject& videoPanel = MakeCanvas("VideoPanel", nullptr, 40);
    videoPanel.SetActive(false);

    // The states.
    GameObject& statesRoot = GameObject::Create("States");
    auto& checkVersionState = GameObject::Create("CheckVersionState", &statesRoot.transform())
                                  .AddComponent<CheckVersionState>();
    checkVersionState.stateCanvas = checkCanvas.GetComponent<Canvas>();
    checkVersionState.statusText = statusText;

    GameObject& mainStateObject = GameObject::Create("MainState", &statesRoot.transform());
    auto& mainState = mainStateObject.AddComponent<MainState>();
    mainState.stateCanvas = mainCanvas.GetComponent<Canvas>();
    auto& qrState = MakeSubState<QRState>("QRState", mainStateObject.transform(), qrPanel);
    qrState.qrButton = qrButton;
    qrState.exitButton = qrExitButton;
    auto& howToUseState =
        MakeSubState<HowToUseState>("HowToUseState", mainStateObject.transform(), howToUsePanel);
    howToUseState.howToUseButton = howToUseButton;
    howToUseState.exitButton = howToUseExitButton;
    auto& markerState =
        MakeSubState<MarkerState>("MarkerState", mainStateObject.transform(), markerPanel);
    markerState.markerButton = markerButton;
    markerState.exitButton = markerExitButton;
    auto& historyState =
        MakeSubState<HistoryState>("HistoryState", mainStateObject.transform(), historyPanel);
    auto& settingState =
        MakeSubState<SettingState>("SettingState", mainStateObject.transform(), settingPanel);
    settingState.exitButton = settingExitButton;
    mainState.qrState = qrState;
    mainState.howToUseState = howToUseState;
    mainState.markerState = markerState;
    mainState.historyState = historyState;
    mainState.settingState = settingState;

    auto& viewContentState = GameObject::Create("ViewContentState", &statesRoot.transform())
                                 .AddComponent<ViewContentState>();
    viewContentState.stateCanvas = viewCanvas.GetComponent<Canvas>();
    viewContentState.exitButton = viewExitButton;
    viewContentState.arrowpanel = arrowPanel;

    auto& stateManager = GameObject::Create("StateManager").AddComponent<MainSceneStateManager>();
    stateManager.checkVersionState = checkVersionState;
    stateManager.mainState = mainState;
    stateManager.viewContentState = viewContentState;

    // Cloud scanning: the service's component with its target template, and the indicator
    // that shows while it scans.
    GameObject& scanningCanvas = MakeCanvas("ScanningCanvas", nullptr, 30);
    Text& scanningText =
        MakeText("ScanningText", scanningCanvas.transform(), "Scanning for online markers...");
    scanningText.color = Color{0.55f, 0.85f, 1.0f, 1.0f};
    scanningCanvas.SetActive(false);
    auto& cloud = GameObject::Create("CloudRecognition").AddComponent<CloudRecognitionBehaviour>();
    cloud.cloudTargetTemplate = CloudTargetTemplate();
    cloud.scanningIndicator = scanningCanvas;

    GameObject::Create("DebugPanel").AddComponent<DebugPanelManager>();
    GameObject::Create("MarkerDataPoster").AddComponent<MarkerDataPoster>();
    ContentSpawner& contentSpawner = MakeContentSpawner();

    // The controller comes last: its creation starts everything above.
    // The AR camera: the view the tracked targets and their content are seen through.
    GameObject& arCamera = GameObject::Create("ARCamera");
    arCamera.tag = "MainCamera";
    auto& arCameraView = arCamera.AddComponent<Camera>();
    arCameraView.backgroundColor = Color{0.08f, 0.08f, 0.1f, 1.0f};
    arCamera.AddComponent<AudioListener>();
    // The light of the models: from above the viewer's right shoulder.
    GameObject& sun = GameObject::Create("DirectionalLight");
    sun.transform().setLocalEulerAngles({35.0f, -30.0f, 0.0f});
    sun.AddComponent<Light>().intensity = 0.85f;
    // Locked content hangs here, fixed to the screen: in front of the camera, its picture plane
    // facing it, where a unit-wide content fills most of the view's width.
    GameObject& onLock = GameObject::Create("OnLock", &arCamera.transform());
    onLock.transform().setLocalPosition({0.0f, 0.0f, 2.0f});
    onLock.transform().setLocalEulerAngles({-90.0f, 0.0f, 0.0f});
    auto& processor = MakeMarkerDataProcessor();
    auto& lock = GameObject::Create("LockContentHandler").AddComponent<LockContentHandler>();
    lock.onLock = onLock.transform();
    lock.clearLockButton = clearLockButton;
    lock.rotateButton = rotateButton;
    clearLockButton.onClick.AddListener([handler = Ref<LockContentHandler>(lock)] {
        if (handler) {
            handler->ClearLockObject();
        }
    });
    BuildImageTargets();
    GameObject& controlObject = GameObject::Create("SceneControl");
    auto& uiControl = controlObject.AddComponent<UIControl>();
    uiControl.loadingCanvas = loadingCanvas;
    uiControl.videoPanel = videoPanel;
    uiControl.screenShotButton = screenShotButton;
    uiControl.recordButton = recordButton;
    uiControl.hideObjOnCapturing = {mainPanel, viewExitButton.gameObject(), arrowPanel};
    // The stop button stays on screen while recording.
    uiControl.hideObjOnRecording = {optionPanelButton.gameObject(), rotateButton.gameObject(),
                                    qrButton.gameObject(),          screenShotButton.gameObject(),
                                    recordButton.gameObject(),      viewExitButton.gameObject()};
    auto& control = controlObject.AddComponent<MainSceneControl>();
    control.uiControl = uiControl;
    control.markerDataProcessor = processor;
    control.mainSceneStateManager = stateManager;
    control.cloudBehave = cloud;
    control.contentSpawner = contentSpawner;
    BuildCaptureParts(control, arCameraView, screenShotButton, recordButton, stopRecordButton);
}

} // namespace lumora::app
