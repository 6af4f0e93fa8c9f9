// The main (marker) scene: controller, states with their canvases, shared UI, cloud scanning
// and the content spawner with its templates.
#include "ContentTemplates.h"
#include "backend/MarkerDataPoster.h"
#include "camfeed/CameraAutoFocus.h"
#include "camfeed/CamfeedTester.h"
#include "content/ContentSpawner.h"
#include "content/FullScreenVideoControl.h"
#include "content/MoveContent.h"
#include "platform/ar/ArCamera.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/ar/Trackable.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Rendering.h"
#include "qr/AndroidCustomQRReader.h"
#include "qr/IOSCustomQRReader.h"
#include "qr/QRReaderController.h"
#include "scenes/CaptureParts.h"
#include "scenes/ImageTargets.h"
#include "scenes/MainScreens.h"
#include "scenes/SceneBuilding.h"
#include "scenes/Scenes.h"
#include "scenes/ScreenKit.h"
#include "scenes/VideoPanel.h"
#include "states/BackKeyHandler.h"
#include "states/CheckVersionState.h"
#include "states/HistoryPanelControl.h"
#include "states/HistoryState.h"
#include "states/HowToUseState.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/MarkerState.h"
#include "states/QRState.h"
#include "states/ScanStatusText.h"
#include "states/SceneOrientation.h"
#include "states/SettingState.h"
#include "states/ViewContentState.h"
#include "tracking/CloudTargetHandler.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/ObjectTrackableEventHandler.h"
#include "tracking/QrContentLoader.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora::app {
namespace {

using namespace kit;

// What the cloud recognition service makes a recognised target from: the trackable with the
// found/lost rule, the object content is placed under, and the cloud target handler.
Template CloudTargetTemplate() {
    return Template{"CloudTarget", [](Transform* parent) -> GameObject& {
                        GameObject& root = GameObject::Create("CloudTarget", parent);
                        root.AddComponent<TrackedImage>();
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

// The version check's screen: the app's name, the check's status text, what failed, and the
// button that runs a failed check again.
struct CheckVersionLabels {
    Text& status;
    Text& detail;
    Button& retry;
};

CheckVersionLabels BuildCheckVersionCanvas(GameObject& canvas) {
    Fill(canvas, Color{0.06f, 0.07f, 0.1f, 1.0f});
    Text& title = PlainLabel("Title", canvas.transform(), "Lumora", 56, TextAnchor::MiddleCenter,
                             palette::text, FontStyle::Bold);
    Pin(title.gameObject(), {0.5f, 0.5f}, {600.0f, 90.0f}, {0.0f, 60.0f});
    Text& status = PlainLabel("StatusText", canvas.transform(), "", 24, TextAnchor::MiddleCenter,
                              palette::quiet);
    Pin(status.gameObject(), {0.5f, 0.5f}, {640.0f, 80.0f}, {0.0f, -30.0f});
    Text& detail = PlainLabel("StatusDetail", canvas.transform(), "", 20, TextAnchor::MiddleCenter,
                              palette::quiet);
    Pin(detail.gameObject(), {0.5f, 0.5f}, {640.0f, 90.0f}, {0.0f, -100.0f});
    Button& retry = TextButton("RetryButton", canvas.transform(), {"Try again", "ลองอีกครั้ง"},
                               {280.0f, 72.0f}, palette::accent, 26);
    Pin(retry.gameObject(), {0.5f, 0.5f}, {280.0f, 72.0f}, {0.0f, -200.0f});
    retry.gameObject().SetActive(false);
    return {status, detail, retry};
}

GameObject& BuildLoadingCanvas() {
    GameObject& canvas = ScaledCanvas("LoadingCanvas", 50);
    Fill(canvas, Color{0.0f, 0.0f, 0.0f, 0.45f});
    GameObject& card = GameObject::Create("LoadingCard", &canvas.transform());
    Pin(card, {0.5f, 0.5f}, {360.0f, 96.0f});
    auto& background = card.AddComponent<Image>();
    background.sprite = RoundedBoxSprite(360.0f, 96.0f, 24.0f);
    background.color = palette::header;
    Label("LoadingText", card.transform(), {"Loading…", "กำลังโหลด…"}, 28, TextAnchor::MiddleCenter);
    canvas.SetActive(false);
    return canvas;
}

// Listeners of the composition: how the option panel closes besides the history screen.
void WireOptionPanelClosing(MainScreens& screens, MainState& mainState) {
    const Ref<MainState> state(mainState);
    auto close = [state] {
        if (state) {
            state->EnableOptionPanel(false);
        }
    };
    for (Button* button :
         {screens.optionBackdrop, screens.optionCloseButton, screens.howToUseButton,
          screens.markerButton, screens.historyButton, screens.settingButton, screens.aboutButton,
          screens.myLumoraButton, screens.facebookButton}) {
        button->onClick.AddListener(close);
    }
}

} // namespace

void BuildMainScene() {
    GameObject::Create("SceneOrientation").AddComponent<SceneOrientation>().sceneOrientation =
        Orientation::AUTOROTATION;

    // Canvases of the three states; each state hides its own when it is initialised.
    GameObject& checkCanvas = ScaledCanvas("CheckVersionCanvas");
    auto [statusText, statusDetail, retryButton] = BuildCheckVersionCanvas(checkCanvas);
    MainScreens screens = BuildMainScreens();

    GameObject& viewCanvas = ScaledCanvas("ViewContentCanvas");
    Button& viewExitButton = IconButton("ExitButton", viewCanvas.transform(), Icon::Close,
                                        {"Close", "ปิด"}, 76.0f, palette::text, palette::bar);
    Pin(viewExitButton.gameObject(), {1.0f, 1.0f},
        viewExitButton.GetComponent<RectTransform>()->sizeDelta, {-20.0f, -20.0f});
    // Why the content could not be shown (a video never stored, reopened offline).
    Text& viewStatus = MakeText("ViewStatusLine", viewCanvas.transform(), "");
    Pin(viewStatus.gameObject(), {0.5f, 1.0f}, {560.0f, 60.0f}, {-40.0f, -50.0f});
    viewStatus.gameObject().AddComponent<ScanStatusText>().failuresOnly = true;
    // The content view's own capture and record buttons, where the main screen has its own.
    GameObject& viewBar = GameObject::Create("ViewCaptureBar", &viewCanvas.transform());
    BottomStrip(viewBar, 150.0f);
    Button& viewCaptureButton =
        IconButton("ViewCaptureButton", viewBar.transform(), Icon::Camera, {"Capture", "ถ่ายภาพ"},
                   92.0f, Color{0.1f, 0.1f, 0.12f, 1.0f}, Color{0.97f, 0.97f, 0.98f, 1.0f});
    Pin(viewCaptureButton.gameObject(), {0.5f, 0.5f},
        viewCaptureButton.GetComponent<RectTransform>()->sizeDelta);
    Button& viewRecordButton = IconButton("ViewRecordButton", viewBar.transform(), Icon::Record,
                                          {"Record", "อัดวิดีโอ"}, 76.0f, palette::record);
    Pin(viewRecordButton.gameObject(), {0.7f, 0.5f},
        viewRecordButton.GetComponent<RectTransform>()->sizeDelta);

    // Shared screen pieces the UI control switches.
    GameObject& loadingCanvas = BuildLoadingCanvas();
    const VideoPanel video = BuildVideoPanel();
    GameObject& videoPanel = *video.canvas;

    // The arrow buttons' mover.
    auto& moveContent = GameObject::Create("MoveContent").AddComponent<MoveContent>();

    // The QR reader's object; activated while the QR screen reads.
    GameObject& qrReader = GameObject::Create("AndroidQRReader");
    qrReader.AddComponent<AndroidCustomQRReader>();
    qrReader.SetActive(false);
    // The other platform's reader removes itself on this one as soon as it wakes.
    GameObject& iOSQRReader = GameObject::Create("IOSQRReader");
    iOSQRReader.AddComponent<IOSCustomQRReader>();
    GameObject::Create("QRReaderController").AddComponent<QRReaderController>();
    GameObject::Create("QrContentLoader").AddComponent<QrContentLoader>();
    EnsureDeepLinkControl();

    // The states.
    GameObject& statesRoot = GameObject::Create("States");
    auto& checkVersionState = GameObject::Create("CheckVersionState", &statesRoot.transform())
                                  .AddComponent<CheckVersionState>();
    checkVersionState.stateCanvas = checkCanvas.GetComponent<Canvas>();
    checkVersionState.statusText = statusText;
    checkVersionState.detailText = statusDetail;
    checkVersionState.retryButton = retryButton;

    GameObject& mainStateObject = GameObject::Create("MainState", &statesRoot.transform());
    auto& mainState = mainStateObject.AddComponent<MainState>();
    mainState.stateCanvas = screens.mainCanvas->GetComponent<Canvas>();
    auto& qrState = MakeSubState<QRState>("QRState", mainStateObject.transform(), *screens.qrPanel);
    qrState.qrButton = *screens.qrButton;
    qrState.exitButton = *screens.qrExitButton;
    qrState.androidQRReader = qrReader;
    qrState.iOSQRReader = iOSQRReader;
    auto& howToUseState = MakeSubState<HowToUseState>("HowToUseState", mainStateObject.transform(),
                                                      *screens.howToUsePanel);
    howToUseState.howToUseButton = *screens.howToUseButton;
    howToUseState.exitButton = *screens.howToUseExitButton;
    auto& markerState =
        MakeSubState<MarkerState>("MarkerState", mainStateObject.transform(), *screens.markerPanel);
    markerState.markerButton = *screens.markerButton;
    markerState.exitButton = *screens.markerExitButton;
    auto& historyState = MakeSubState<HistoryState>("HistoryState", mainStateObject.transform(),
                                                    *screens.historyPanel);
    historyState.exitButton = *screens.historyExitButton;
    historyState.deleteAllButton = *screens.historyDeleteAllButton;
    auto& historyList = screens.historyPanel->AddComponent<HistoryPanelControl>();
    historyList.historyItemPrefab = HistoryItemTemplate();
    historyList.scrollRect = *screens.historyScroll;
    historyList.historySpawnPos = *screens.historyContent;
    historyState.historyPanelControl = historyList;
    auto& settingState = MakeSubState<SettingState>("SettingState", mainStateObject.transform(),
                                                    *screens.settingPanel);
    settingState.exitButton = *screens.settingExitButton;
    settingState.modelToggle = *screens.modelToggle;
    settingState.videoToggle = *screens.videoToggle;
    settingState.micToggle = *screens.micToggle;
    settingState.downscale = *screens.downscaleSlider;
    settingState.previewVideoCanvas = *screens.previewVideoCanvas;
    mainState.qrState = qrState;
    mainState.howToUseState = howToUseState;
    mainState.markerState = markerState;
    mainState.historyState = historyState;
    mainState.settingState = settingState;
    mainState.optionPanel = *screens.optionPanel;
    mainState.optionPanelButton = *screens.optionPanelButton;
    mainState.rotateButton = *screens.rotateButton;
    mainState.qrButton = *screens.qrButton;
    mainState.captureButton = *screens.captureButton;
    mainState.recordButton = *screens.recordButton;
    mainState.stopRecordButton = *screens.stopRecordButton;
    mainState.aboutButton = *screens.aboutButton;
    mainState.historyButton = *screens.historyButton;
    mainState.myLumoraButton = *screens.myLumoraButton;
    mainState.facebookButton = *screens.facebookButton;
    mainState.settingButton = *screens.settingButton;
    mainState.deleteCaptureButton = *screens.deleteCaptureButton;
    mainState.saveCaptureButton = *screens.saveCaptureButton;
    mainState.shareCaptureButton = *screens.shareCaptureButton;
    mainState.backCaptureButton = *screens.backCaptureButton;
    mainState.deleteRecordButton = *screens.deleteRecordButton;
    mainState.saveRecordButton = *screens.saveRecordButton;
    mainState.shareRecordButton = *screens.shareRecordButton;
    mainState.backRecordButton = *screens.backRecordButton;
    mainState.arrowpanel = *screens.arrowPanel;
    mainState.upButton = *screens.upButton;
    mainState.downButton = *screens.downButton;
    mainState.leftButton = *screens.leftButton;
    mainState.rightButton = *screens.rightButton;
    WireOptionPanelClosing(screens, mainState);
    GameObject::Create("BackKey").AddComponent<BackKeyHandler>().mainState = mainState;

    auto& viewContentState = GameObject::Create("ViewContentState", &statesRoot.transform())
                                 .AddComponent<ViewContentState>();
    viewContentState.stateCanvas = viewCanvas.GetComponent<Canvas>();
    viewContentState.exitButton = viewExitButton;
    viewContentState.captureButton = viewCaptureButton;
    viewContentState.recordButton = viewRecordButton;
    // The content view's own arrows, on its canvas (the main screen's are on the main state's).
    const ArrowPanel viewArrows = BuildArrowPanel("View", viewCanvas.transform());
    viewContentState.arrowpanel = *viewArrows.panel;
    viewContentState.upButton = *viewArrows.up;
    viewContentState.downButton = *viewArrows.down;
    viewContentState.leftButton = *viewArrows.left;
    viewContentState.rightButton = *viewArrows.right;

    auto& stateManager = GameObject::Create("StateManager").AddComponent<MainSceneStateManager>();
    stateManager.checkVersionState = checkVersionState;
    stateManager.mainState = mainState;
    stateManager.viewContentState = viewContentState;

    // Cloud scanning: the service's component with its target template, and the indicator
    // that shows while it scans: a pill below the top bar, scaled with the screen like every
    // other label, on a canvas under the menu screens, which cover it while they are open. The
    // service switches the pill; the area holding it is on the capture and recording hide lists
    // (its own state never changes otherwise, so what they restore is always right).
    GameObject& scanningCanvas = ScaledCanvas("ScanningCanvas", -1);
    GameObject& scanningArea = Node("ScanningArea", scanningCanvas.transform());
    GameObject& scanningIndicator =
        GameObject::Create("ScanningIndicator", &scanningArea.transform());
    constexpr float kIndicatorWidth = 600.0f;
    constexpr float kIndicatorHeight = 60.0f;
    Pin(scanningIndicator, {0.5f, 1.0f}, {kIndicatorWidth, kIndicatorHeight},
        {0.0f, -(kTopBarHeight + 14.0f)});
    auto& indicatorBackground = scanningIndicator.AddComponent<Image>();
    indicatorBackground.sprite =
        RoundedBoxSprite(kIndicatorWidth, kIndicatorHeight, kIndicatorHeight * 0.5f);
    indicatorBackground.color = palette::bar;
    indicatorBackground.raycastTarget = false;
    // The Thai text comes from the language table.
    Text& scanningText =
        Label("ScanningText", scanningIndicator.transform(), {"Scanning for online markers...", ""},
              22, TextAnchor::MiddleCenter, Color{0.55f, 0.85f, 1.0f, 1.0f});
    Inset(scanningText.gameObject(), 24.0f, 4.0f, 24.0f, 4.0f);
    scanningIndicator.SetActive(false);
    auto& cloud = GameObject::Create("CloudRecognition").AddComponent<CloudRecognizer>();
    cloud.cloudTargetTemplate = CloudTargetTemplate();
    cloud.scanningIndicator = scanningIndicator;

    GameObject::Create("DebugPanel").AddComponent<DebugPanelManager>();
    GameObject::Create("MarkerDataPoster").AddComponent<MarkerDataPoster>();
    ContentSpawner& contentSpawner = MakeContentSpawner();

    // The AR camera: the view the tracked targets and their content are seen through.
    GameObject& arCamera = GameObject::Create("ARCamera");
    arCamera.tag = "MainCamera";
    auto& arCameraView = arCamera.AddComponent<Camera>();
    arCameraView.backgroundColor = Color{0.08f, 0.08f, 0.1f, 1.0f};
    // A print held in the hand is a few centimetres to a metre away: a postcard filling half
    // the view sits closer than a scene camera's usual near plane.
    arCameraView.nearClipPlane = 0.02f;
    arCameraView.farClipPlane = 100.0f;
    arCamera.AddComponent<AudioListener>();
    arCamera.AddComponent<ArCamera>();
    arCamera.AddComponent<CameraAutoFocus>();
    // Development aid: the key C opens the current marker in the camera-feed scene.
    arCamera.AddComponent<CamfeedTester>();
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
    lock.fullScreenVideoControl = *video.control;
    lock.clearLockButton = *screens.clearLockButton;
    lock.rotateButton = *screens.rotateButton;
    screens.clearLockButton->onClick.AddListener([handler = Ref<LockContentHandler>(lock)] {
        if (handler) {
            handler->ClearLockObject();
        }
    });
    BuildImageTargets();

    // What a button did, for the content view, which hides the main screen's status line.
    GameObject& actionNotice = ActionNoticeLine();

    // The controller comes last: its creation starts everything above.
    GameObject& controlObject = GameObject::Create("SceneControl");
    auto& uiControl = controlObject.AddComponent<UIControl>();
    uiControl.loadingCanvas = loadingCanvas;
    uiControl.videoPanel = videoPanel;
    uiControl.screenShotButton = *screens.captureButton;
    uiControl.recordButton = *screens.recordButton;
    // The content view hides its whole canvas, exit button included, while a screenshot or a
    // recording is taken, before these lists are hidden and remembered: its exit button on
    // them would be remembered hidden and stay hidden afterwards.
    uiControl.hideObjOnCapturing = {*screens.topBar, *screens.mainPanel, *screens.arrowPanel,
                                    scanningArea, actionNotice};
    // The stop button stays on screen while recording.
    uiControl.hideObjOnRecording = {*screens.topBar,
                                    screens.optionPanelButton->gameObject(),
                                    screens.rotateButton->gameObject(),
                                    screens.qrButton->gameObject(),
                                    screens.captureButton->gameObject(),
                                    screens.recordButton->gameObject(),
                                    scanningArea,
                                    actionNotice};
    auto& control = controlObject.AddComponent<MainSceneControl>();
    control.uiControl = uiControl;
    control.markerDataProcessor = processor;
    control.mainSceneStateManager = stateManager;
    control.cloudBehave = cloud;
    control.contentSpawner = contentSpawner;
    BuildCaptureParts(control, arCameraView, screens);
    control.moveContent = moveContent;
    // The arrows show while there is content for them to move.
    moveContent.onTargetChanged.AddListener(mainState,
                                            [state = Ref<MainState>(mainState)](bool has) {
                                                if (state) {
                                                    state->EnableArrowPanel(has);
                                                }
                                            });
    moveContent.onTargetChanged.AddListener(
        viewContentState, [state = Ref<ViewContentState>(viewContentState)](bool has) {
            if (state) {
                state->EnableArrowPanel(has);
            }
        });
}

} // namespace lumora::app
