// The camera-feed scene: the marker's content over the live front or back camera, one state.
#include "ContentTemplates.h"
#include "backend/MarkerDataPoster.h"
#include "camfeed/CameraAutoFocus.h"
#include "camfeed/CamfeedCanvas.h"
#include "camfeed/CamfeedState.h"
#include "camfeed/CamfeedStateManager.h"
#include "camfeed/WebCamDeviceController.h"
#include "content/ContentSpawner.h"
#include "content/MoveContent.h"
#include "platform/ar/ArCamera.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Rendering.h"
#include "scenes/CaptureParts.h"
#include "scenes/ImageTargets.h"
#include "scenes/MainScreens.h"
#include "scenes/SceneBuilding.h"
#include "scenes/Scenes.h"
#include "scenes/ScreenKit.h"
#include "states/SceneOrientation.h"
#include "tracking/CamfeedSceneControl.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MarkerDataProcessor.h"
#include "ui/CamfeedUIControl.h"
#include "ui/DebugPanelManager.h"

namespace lumora::app {
namespace {

using namespace kit;

// Height given to the bottom button strip. The tallest button in it, the 92-unit capture button,
// is centred and so keeps 29 units free above and below.
constexpr float kBar = 150.0f;

// The camera's picture behind everything: a full-height raw image, as wide as its fitter says.
CamfeedCanvas& BuildDisplayCanvas() {
    GameObject& canvasObject = MakeCanvas("CamfeedDisplayCanvas", nullptr, -10);
    // The picture must be drawn as part of a camera's view, behind the 3D content. An overlay
    // canvas would be painted after the content and cover it.
    canvasObject.GetComponent<Canvas>()->renderMode = RenderMode::ScreenSpaceCamera;
    GameObject& panel = MakePanel("CamFeedPanel", canvasObject.transform());
    GameObject& imageObject = GameObject::Create("CamFeedRawImage", &panel.transform());
    auto& rect = imageObject.AddComponent<RectTransform>();
    // The anchors span the panel's full height but share one x, so with a zero sizeDelta the rect
    // has the panel's height and no width of its own. The fitter supplies the width from the
    // picture's aspect ratio: a panel 1280 units high with a ratio of 0.5625 gives 720.
    rect.anchorMin = {0.5f, 0.0f};
    rect.anchorMax = {0.5f, 1.0f};
    rect.sizeDelta = {0.0f, 0.0f};
    auto& image = imageObject.AddComponent<RawImage>();
    // The picture takes no touches, so it can't swallow one meant for something else on the
    // screen.
    image.raycastTarget = false;
    auto& fitter = imageObject.AddComponent<AspectRatioFitter>();
    fitter.aspectMode = AspectRatioFitter::AspectMode::HeightControlsWidth;
    auto& display = canvasObject.AddComponent<CamfeedCanvas>();
    display.camFeedRawImage = image;
    display.camFeedImageFitter = fitter;
    display.camFeedPanel = panel;
    panel.SetActive(false);
    return display;
}

GameObject& BuildLoadingCanvas() {
    GameObject& canvas = ScaledCanvas("LoadingCanvas", 50);
    Fill(canvas, Color{0.0f, 0.0f, 0.0f, 0.45f});
    GameObject& card = GameObject::Create("LoadingCard", &canvas.transform());
    Pin(card, {0.5f, 0.5f}, {360.0f, 96.0f});
    Fill(card, palette::header);
    Label("LoadingText", card.transform(), {"Loading…", "กำลังโหลด…"}, 28, TextAnchor::MiddleCenter);
    canvas.SetActive(false);
    return canvas;
}

// Carries the widgets from BuildStateCanvas to BuildCamfeedScene, which dereferences them without
// a check, so a new field must be filled before the struct is returned. The pointers don't own the
// objects. The stop button and the time counter aren't here: they go into MainScreens, where the
// capture code looks for them.
struct CamfeedScreen {
    GameObject* canvas = nullptr;
    GameObject* bar = nullptr;
    Button* exitButton = nullptr;
    Button* flipButton = nullptr;
    Button* captureButton = nullptr;
    Button* recordButton = nullptr;
    Button* rotateButton = nullptr;
    Text* message = nullptr;
    GameObject* messageBox = nullptr;
};

// The state's canvas: the close button at the top right, and along the bottom the flip,
// capture, record (with its stop button and time counter) and rotate buttons.
CamfeedScreen BuildStateCanvas(MainScreens& captures) {
    CamfeedScreen out;
    GameObject& canvas = ScaledCanvas("CamfeedCanvas");
    out.canvas = &canvas;
    out.exitButton = &IconButton("ExitButton", canvas.transform(), Icon::Close, {"Close", "ปิด"},
                                 76.0f, palette::text, palette::bar);
    // Pin needs a size, so the button's own is passed back unchanged. The offset moves it 20 units
    // left and down from the top-right corner.
    Pin(out.exitButton->gameObject(), {1.0f, 1.0f},
        out.exitButton->GetComponent<RectTransform>()->sizeDelta, {-20.0f, -20.0f});
    GameObject& bar = GameObject::Create("ButtonPanel", &canvas.transform());
    BottomStrip(bar, kBar);
    Fill(bar, palette::bar);
    out.bar = &bar;
    // Centres a button in one of four equal columns of the bar: index 0 lands at 0.125 of the
    // width, then 0.375, 0.625 and 0.875. These are anchors, so the columns follow the bar when
    // the screen turns. A fifth button needs the divisor changed too.
    auto slot = [&bar](Button& button, int index) {
        Pin(button.gameObject(), {(static_cast<float>(index) + 0.5f) / 4.0f, 0.5f},
            button.GetComponent<RectTransform>()->sizeDelta);
        return &button;
    };
    out.flipButton = slot(
        IconButton("FlipButton", bar.transform(), Icon::Viewfinder, {"Flip camera", "สลับกล้อง"}), 0);
    out.captureButton =
        slot(IconButton("CaptureButton", bar.transform(), Icon::Camera, {"Capture", "ถ่ายภาพ"},
                        92.0f, Color{0.1f, 0.1f, 0.12f, 1.0f}, Color{0.97f, 0.97f, 0.98f, 1.0f}),
             1);
    out.recordButton = slot(IconButton("RecordButton", bar.transform(), Icon::Record,
                                       {"Record", "อัดวิดีโอ"}, 76.0f, palette::record),
                            2);
    // Stop shares column 2 with the record button and starts hidden, so the two have to be
    // switched in turn; with both shown they would overlap.
    captures.stopRecordButton =
        slot(IconButton("StopRecordButton", bar.transform(), Icon::Stop, {"Stop", "หยุด"}, 76.0f,
                        palette::text, palette::record),
             2);
    // As a child of the stop button, the counter appears and disappears with it and needs no
    // switching of its own.
    GameObject& timer = GameObject::Create("RecordingTimerLabel",
                                           &captures.stopRecordButton->gameObject().transform());
    Pin(timer, {0.5f, 1.0f}, {112.0f, 36.0f}, {0.0f, 44.0f});
    Fill(timer, palette::record).raycastTarget = false;
    captures.recordingTimer = &PlainLabel("RecordingTimer", timer.transform(), "00:00", 20,
                                          TextAnchor::MiddleCenter, palette::text, FontStyle::Bold);
    captures.stopRecordButton->gameObject().SetActive(false);
    out.rotateButton =
        slot(IconButton("RotateButton", bar.transform(), Icon::Rotate, {"Rotate", "หมุนจอ"}), 3);

    // Why the camera's picture is missing, when it is: light words on a dark box, readable
    // over any picture and over none.
    GameObject& messageBox = GameObject::Create("CameraMessageBox", &canvas.transform());
    Pin(messageBox, {0.5f, 0.5f}, {640.0f, 160.0f}, {0.0f, 120.0f});
    Fill(messageBox, Color{0.0f, 0.0f, 0.0f, 0.72f}).raycastTarget = false;
    Text& message = PlainLabel("CameraMessage", messageBox.transform(), "", 26,
                               TextAnchor::MiddleCenter, palette::text);
    // The margins leave 592 by 136 units of the 640 by 160 box for the message.
    Inset(message.gameObject(), 24.0f, 12.0f, 24.0f, 12.0f);
    messageBox.SetActive(false);
    out.message = &message;
    out.messageBox = &messageBox;

    // BuildCapturePreviews and BuildCaptureParts receive only the MainScreens, so the canvas is
    // recorded there as well as in the returned struct.
    captures.mainCanvas = &canvas;
    return out;
}

// Lays four 80-unit buttons in a cross, each 86 units from the centre. Their outer edges reach 86
// + 40 = 126, exactly half of the 252-unit panel, and their inner edges stop at 46, so
// neighbouring arrows don't overlap. A change to one of these sizes has to be matched in the
// others. The panel is both returned and stored in the MainScreens.
GameObject& BuildArrowPanel(Transform& canvas, MainScreens& out) {
    GameObject& panel = GameObject::Create("ArrowPanel", &canvas);
    Pin(panel, {1.0f, 0.5f}, {252.0f, 252.0f}, {-24.0f, 40.0f});
    auto arrow = [&panel](const char* name, Icon icon, Vector2 at) {
        Button& button = IconButton(name, panel.transform(), icon, {}, 80.0f, palette::text,
                                    Color{0.06f, 0.07f, 0.1f, 0.7f});
        Pin(button.gameObject(), {0.5f, 0.5f}, {80.0f, 80.0f}, at);
        return &button;
    };
    out.upButton = arrow("UpButton", Icon::ArrowUp, {0.0f, 86.0f});
    out.downButton = arrow("DownButton", Icon::ArrowDown, {0.0f, -86.0f});
    out.leftButton = arrow("LeftButton", Icon::ArrowLeft, {-86.0f, 0.0f});
    out.rightButton = arrow("RightButton", Icon::ArrowRight, {86.0f, 0.0f});
    out.arrowPanel = &panel;
    panel.SetActive(false);
    return panel;
}

} // namespace

// Builds the parts in dependency order, screens first, then cameras, state and helpers, and the
// controller at the end, since each later part is handed references to earlier ones. The two
// screen structs are locals: components may keep the widgets they point to, but not the structs
// themselves.
void BuildCamfeedScene() {
    EnsureDeepLinkControl();
    GameObject::Create("SceneOrientation").AddComponent<SceneOrientation>().sceneOrientation =
        Orientation::AUTOROTATION;

    CamfeedCanvas& display = BuildDisplayCanvas();
    // The struct is shared with the main scene. Only the fields for capturing, recording, the
    // arrows and the canvas are used here, so its menu and panel fields can't be relied on in this
    // scene.
    MainScreens captures;
    CamfeedScreen screen = BuildStateCanvas(captures);
    // The display was built before the message box existed, so this link can only be made now.
    display.messageText = *screen.message;
    display.messageBox = *screen.messageBox;
    GameObject& arrowPanel = BuildArrowPanel(screen.canvas->transform(), captures);
    GameObject& loadingCanvas = BuildLoadingCanvas();
    // Has to run before the state is wired below: that code dereferences the delete, save, share
    // and back buttons, which nothing earlier has set.
    BuildCapturePreviews(captures);

    // The AR camera of the scene, which the camera picture turns off, kept in auto-focus.
    GameObject& arCamera = GameObject::Create("ARCamera");
    arCamera.AddComponent<Camera>().backgroundColor = Color{0.08f, 0.08f, 0.1f, 1.0f};
    arCamera.AddComponent<ArCamera>();
    arCamera.AddComponent<CameraAutoFocus>();

    // The view the content is seen through, over the camera's picture. Content hangs in front
    // of it, upright and facing it: no printed picture lies under it here.
    GameObject& viewCamera = GameObject::Create("CamfeedCamera");
    // The main-camera tag goes to this view and not to the AR camera, which carries it in the main
    // scene. Lookups by tag therefore find the camera that shows the content.
    viewCamera.tag = "MainCamera";
    auto& view = viewCamera.AddComponent<Camera>();
    view.backgroundColor = Color{0.08f, 0.08f, 0.1f, 1.0f};
    viewCamera.AddComponent<AudioListener>();
    GameObject& contentAnchor = GameObject::Create("ContentAnchor", &viewCamera.transform());
    contentAnchor.transform().setLocalPosition({0.0f, 0.0f, 2.0f});
    // Same distance and same orientation as ContentAnchor, so locked content hangs in the same
    // pose. The main scene turns its own OnLock by -90 degrees about X because content there lies
    // flat on a print.
    GameObject& onLock = GameObject::Create("OnLock", &viewCamera.transform());
    onLock.transform().setLocalPosition({0.0f, 0.0f, 2.0f});
    GameObject& sun = GameObject::Create("DirectionalLight");
    // Pitched 35 degrees down and turned 30 to the left, the light comes from above the viewer's
    // right shoulder. It isn't a child of the camera, so it stays fixed in the world.
    sun.transform().setLocalEulerAngles({35.0f, -30.0f, 0.0f});
    sun.AddComponent<Light>().intensity = 0.85f;

    GameObject& stateObject = GameObject::Create("CamfeedState");
    auto& webCam = stateObject.AddComponent<WebCamDeviceController>();
    webCam.ARCamera = *arCamera.GetComponent<Camera>();
    auto& camfeedState = stateObject.AddComponent<CamfeedState>();
    camfeedState.stateCanvas = screen.canvas->GetComponent<Canvas>();
    camfeedState.exitButton = *screen.exitButton;
    camfeedState.rotateButton = *screen.rotateButton;
    camfeedState.flipButton = *screen.flipButton;
    camfeedState.captureButton = *screen.captureButton;
    camfeedState.recordButton = *screen.recordButton;
    camfeedState.stopRecordButton = *captures.stopRecordButton;
    // In spite of the field's name, this is how the state gets the place for its content:
    // ContentAnchor is handed to nothing else here.
    camfeedState.debugPos = contentAnchor.transform();
    camfeedState.deleteCaptureButton = *captures.deleteCaptureButton;
    camfeedState.saveCaptureButton = *captures.saveCaptureButton;
    camfeedState.shareCaptureButton = *captures.shareCaptureButton;
    camfeedState.backCaptureButton = *captures.backCaptureButton;
    camfeedState.deleteRecordButton = *captures.deleteRecordButton;
    camfeedState.saveRecordButton = *captures.saveRecordButton;
    camfeedState.shareRecordButton = *captures.shareRecordButton;
    camfeedState.backRecordButton = *captures.backRecordButton;
    camfeedState.arrowpanel = arrowPanel;
    camfeedState.upButton = *captures.upButton;
    camfeedState.downButton = *captures.downButton;
    camfeedState.leftButton = *captures.leftButton;
    camfeedState.rightButton = *captures.rightButton;

    auto& stateManager = GameObject::Create("StateManager").AddComponent<CamfeedStateManager>();
    stateManager.camfeedState = camfeedState;

    GameObject::Create("DebugPanel").AddComponent<DebugPanelManager>();
    // Captures and recordings post their activity for the current marker.
    GameObject::Create("MarkerDataPoster").AddComponent<MarkerDataPoster>();
    auto& moveContent = GameObject::Create("MoveContent").AddComponent<MoveContent>();
    ContentSpawner& contentSpawner = MakeContentSpawner();
    // Only the processor is taken from the image target code. BuildImageTargets isn't called, so
    // this scene has no printed targets to track.
    auto& processor = MakeMarkerDataProcessor();
    auto& lock = GameObject::Create("LockContentHandler").AddComponent<LockContentHandler>();
    // The main scene also gives its handler a clear button, a rotate button and a full-screen
    // video control. They stay unset here, so the handler can't take them for granted.
    lock.onLock = onLock.transform();

    // The controller comes last: its creation starts everything above.
    GameObject& controlObject = GameObject::Create("SceneControl");
    auto& uiControl = controlObject.AddComponent<CamfeedUIControl>();
    uiControl.loadingCanvas = loadingCanvas;
    uiControl.screenShotButton = *screen.captureButton;
    uiControl.recordButton = *screen.recordButton;
    uiControl.disaPlayCanvas = display;
    // What a button did (a save, a share) is said over this screen.
    GameObject& actionNotice = ActionNoticeLine();
    uiControl.hideObjOnCapturing = {*screen.bar, screen.exitButton->gameObject(), arrowPanel,
                                    actionNotice};
    // The stop and close buttons stay on screen while recording: leaving keeps the recording.
    uiControl.hideObjOnRecording = {
        screen.flipButton->gameObject(), screen.captureButton->gameObject(),
        screen.recordButton->gameObject(), screen.rotateButton->gameObject(), actionNotice};
    auto& control = controlObject.AddComponent<CamfeedSceneControl>();
    control.uiControl = uiControl;
    control.markerDataProcessor = processor;
    // The same component as in uiControl above, held under a second field; the two must be changed
    // together.
    control.camfeedUIControl = uiControl;
    control.camfeedStateManager = stateManager;
    control.contentSpawner = contentSpawner;
    control.moveContent = moveContent;
    // The capture parts get the view camera, since the AR camera is turned off while the camera
    // picture shows. The call needs the MainScreens complete, so it follows the functions that
    // fill it.
    BuildCaptureParts(control, view, captures);
}

} // namespace lumora::app
