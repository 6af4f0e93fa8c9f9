/*
 * Drives the camera feed from the choice of a device to a recording saved in the gallery. Made-up
 * cameras, registered through WebCams::Set, film a four-coloured picture, so a wrong turn or
 * mirroring shows as a wrong colour in a quarter. The first tests call the device choice and the
 * live texture directly, the next ones build a controller and a canvas by hand and read rendered
 * pixels, and the rest publish a marker, enter the whole scene and press its buttons. The camera
 * list, the screen size and the current marker are static state, so a test sets them before the
 * code that reads them runs.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "DevBackend.h"
#include "MainSceneFixture.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "camfeed/CamfeedCanvas.h"
#include "camfeed/CamfeedState.h"
#include "camfeed/CamfeedStateManager.h"
#include "camfeed/WebCamDeviceController.h"
#include "capture/RecordManager.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentSpawner.h"
#include "context/LanguageTable.h"
#include "data/MarkerData.h"
#include "platform/ar/ArCamera.h"
#include "platform/ar/TrackerManager.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/device/Gallery.h"
#include "platform/engine/Debug.h"
#include "platform/json/Json.h"
#include "platform/render/RenderFixture.h"
#include "platform/webcam/LiveCameraTexture.h"
#include "platform/webcam/TurnedCameraSource.h"
#include "platform/webcam/WebCams.h"
#include "scenes/ImageTargets.h"
#include "tracking/CamfeedSceneControl.h"
#include "ui/CamfeedUIControl.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// The asymmetric test picture: four coloured quarters (red top left, green top right, blue
// bottom right, yellow bottom left) and a black F in the top left corner, so that every turn
// and every mirroring shows.
const Color32 kRed{255, 0, 0, 255};
const Color32 kGreen{0, 255, 0, 255};
const Color32 kBlue{0, 0, 255, 255};
const Color32 kYellow{255, 255, 0, 255};

// OpenCV scalars are in blue, green, red order, so (0, 0, 255) is red here although kRed starts
// with 255. With an odd size the right and bottom quarters take the spare pixel: a width of 641
// splits into 320 and 321.
cv::Mat TestPicture(cv::Size size) {
    cv::Mat bgr(size, CV_8UC3);
    const int w = size.width / 2;
    const int h = size.height / 2;
    bgr(cv::Rect(0, 0, w, h)).setTo(cv::Scalar(0, 0, 255));
    bgr(cv::Rect(w, 0, size.width - w, h)).setTo(cv::Scalar(0, 255, 0));
    bgr(cv::Rect(w, h, size.width - w, size.height - h)).setTo(cv::Scalar(255, 0, 0));
    bgr(cv::Rect(0, h, w, size.height - h)).setTo(cv::Scalar(0, 255, 255));
    // The unit of the F. A 360x640 picture gives s = 18, so the letter spans 18 to 72 across and
    // 18 to 108 down, inside the red quarter. A 320x240 picture gives s = 12, which leaves a plain
    // red margin of 12 pixels where the live texture test samples.
    const int s = std::min(size.width, size.height) / 20;
    cv::rectangle(bgr, cv::Rect(s, s, s, 5 * s), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(bgr, cv::Rect(s, s, 3 * s, s), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(bgr, cv::Rect(s, 3 * s, 2 * s, s), cv::Scalar(0, 0, 0), cv::FILLED);
    return bgr;
}

// A camera that films the test picture, upright, at a fixed size.
class PictureSource : public CameraSource {
public:
    explicit PictureSource(cv::Size size) : picture_(TestPicture(size)) {}
    // The source never ends and never fails. It does not wait either, so whoever calls it sets the
    // pace.
    bool Read(CameraFrame& frame, PixelFormat format) override {
        frame.index = index_;
        // The increment comes after the index was stored above, so both fields describe the same
        // frame: the frame with index 3 gets 0.1 s. Time here counts frames and does not follow a
        // clock.
        frame.timestamp = static_cast<double>(index_++) / 30.0;
        frame.format = format;
        frame.pixels = ConvertFromBgr(picture_, format);
        return true;
    }
    PinholeIntrinsics intrinsics() const override { return {}; }
    std::string description() const override { return "test picture"; }

private:
    cv::Mat picture_;
    int64_t index_ = 0;
};

// A camera of the test picture that reports `angle` as its picture's turn and films as a
// phone's sensor does: the upright picture (of the screen's own shape) turned by as much the
// other way.
WebCamEntry PictureCamera(const std::string& name, bool front, int angle) {
    WebCamEntry entry;
    entry.device.name = name;
    entry.device.isFrontFacing = front;
    entry.device.availableResolutions = {{1280, 720}};
    // The requested size is ignored. The screen is measured when the camera is opened, not when
    // the entry is made, so a camera opened again after the screen was turned films a picture of
    // the new shape.
    entry.open = [angle](int, int) {
        OpenedWebCam opened;
        const cv::Size upright(Screen::width(), Screen::height());
        opened.source =
            std::make_unique<TurnedCameraSource>(std::make_unique<PictureSource>(upright), angle);
        // The same angle turns the pixels above and is reported here. The two must stay equal, or
        // the expected colours of the correction test no longer hold.
        opened.rotationAngle = angle;
        return opened;
    };
    return entry;
}

// The camera is listed with a size, so the choice of a device can take it, and it fails only when
// opened. A test relies on the words "could not be opened" reaching the screen.
WebCamEntry BrokenCamera(const std::string& name, bool front) {
    WebCamEntry entry;
    entry.device.name = name;
    entry.device.isFrontFacing = front;
    entry.device.availableResolutions = {{640, 480}};
    // The return type has to be spelled out: a body that only throws would be deduced as void and
    // would not fit a callback that returns an OpenedWebCam.
    entry.open = [](int, int) -> OpenedWebCam {
        throw CameraSourceError("camera device /dev/video9 could not be opened");
    };
    return entry;
}

// Compares channel by channel and leaves alpha out. A tolerance of 40 allows for colour conversion
// and scaling, yet cannot confuse the four test colours, since two of them differ by 255 in at
// least one channel.
bool Near(Color32 a, Color32 b, int tolerance = 40) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string Show(Color32 c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

// --- Which cameras the controller takes -------------------------------------------------------

CameraDescription Device(const std::string& name, bool front, std::vector<Resolution> sizes) {
    return CameraDescription{name, front, std::move(sizes)};
}

// The cases pin down how the first listed sizes are compared. In the second one b is narrower
// (1280 against 1920) but taller (1080 against 720), and it still replaces a.
TEST(WebCamChoiceTest, TheFrontCameraIsTheWidestOrTallestFirstSize) {
    using C = WebCamDeviceController;
    EXPECT_EQ(
        C::GetWidestFrontCam({Device("a", true, {{1280, 720}}), Device("b", true, {{1920, 1080}})})
            .name,
        "b");
    // Taller is enough.
    EXPECT_EQ(
        C::GetWidestFrontCam({Device("a", true, {{1920, 720}}), Device("b", true, {{1280, 1080}})})
            .name,
        "b");
    // Back cameras and cameras without sizes are passed over; only the first size counts.
    EXPECT_EQ(C::GetWidestFrontCam({Device("back", false, {{4000, 3000}}), Device("bare", true, {}),
                                    Device("a", true, {{640, 480}, {4000, 3000}}),
                                    Device("b", true, {{640, 480}})})
                  .name,
              "a");
    // An empty name is the answer when no camera of the wanted facing can be used.
    EXPECT_EQ(C::GetWidestFrontCam({Device("back", false, {{640, 480}})}).name, "");
    // The back camera is chosen by another rule than the front one: the first back camera wins
    // whatever its sizes. Here b1 lists none and is still taken before b2 with 4000x3000.
    EXPECT_EQ(C::GetWidestBackCam({Device("f", true, {}), Device("b1", false, {}),
                                   Device("b2", false, {{4000, 3000}})})
                  .name,
              "b1");
    EXPECT_EQ(C::GetWidestBackCam({Device("f", true, {})}).name, "");
}

// A video file is a camera of the file's own size, so the front-camera choice takes it; "none"
// is a device without that camera.
TEST(WebCamChoiceTest, AVideoFileIsACameraOfItsOwnSize) {
    // The process id in the name keeps test processes that run at the same time from writing to
    // one another's file.
    const fs::path path =
        fs::temp_directory_path() / ("lumora-front-" + std::to_string(::getpid()) + ".avi");
    {
        // The writer lives in a block of its own because its destructor finishes and closes the
        // file, which has to happen before the file is read below.
        cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                               {320, 240});
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i) {
            writer.write(TestPicture({320, 240}));
        }
    }
    const std::vector<WebCamEntry> entries = WebCams::FromSources(path.string(), "none");
    // The file can go now because the checks below use only the description already gathered and
    // never open the camera.
    fs::remove(path);
    // This has to stop the test on failure, since front() on an empty vector is undefined.
    ASSERT_EQ(entries.size(), 1u);
    const CameraDescription& device = entries.front().device;
    EXPECT_TRUE(device.isFrontFacing);
    ASSERT_EQ(device.availableResolutions.size(), 1u);
    EXPECT_EQ(device.availableResolutions.front().width, 320);
    EXPECT_EQ(device.availableResolutions.front().height, 240);
    EXPECT_EQ(WebCamDeviceController::GetWidestFrontCam({device}).name, device.name);
    EXPECT_TRUE(WebCams::FromSources("none", "none").empty());
}

// A device camera is read on a thread of its own; its newest frame reaches the texture on the
// main thread, and stopping joins the thread and releases the camera.
class LiveCameraTextureTest : public EngineTest {};

class PacedPictureSource : public PictureSource {
public:
    using PictureSource::PictureSource;
    // The pause keeps the reading thread from spinning through frames as fast as it can convert
    // them; at 5 ms each it delivers at most 200 a second.
    bool Read(CameraFrame& frame, PixelFormat format) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return PictureSource::Read(frame, format);
    }
};

TEST_F(LiveCameraTextureTest, ADeviceIsReadOnItsOwnThreadAndReleasedWhenStopped) {
    WebCamEntry entry;
    entry.device.name = "device";
    entry.open = [](int width, int height) {
        OpenedWebCam opened;
        // Unlike PictureCamera, this camera films at the size it is asked for, so the texture has
        // to grow from its placeholder to 320x240.
        opened.source = std::make_unique<PacedPictureSource>(cv::Size(width, height));
        // The angle is only reported here and the pixels are not turned. The texture hands the
        // angle on and leaves the picture alone, which is why its width stays 320 further down.
        opened.rotationAngle = 90;
        opened.readOnThread = true;
        return opened;
    };
    WebCams::Set({entry});
    LiveCameraTexture texture("device", 320, 240);
    EXPECT_EQ(texture.width(), 16) << "a placeholder until the first frame";
    texture.Play();
    ASSERT_TRUE(texture.isPlaying());
    EXPECT_EQ(LiveCameraTexture::openCount(), 1);
    EXPECT_EQ(texture.videoRotationAngle(), 90);
    // Frames arrive from another thread but are shown only while the main loop runs, so the wait
    // has to run frames as well as sleep. It is capped at 400 rounds, so a thread that delivers
    // nothing fails the check below instead of hanging the test.
    for (int i = 0; i < 400 && texture.framesShown() < 3; ++i) {
        RunFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(texture.framesShown(), 3);
    EXPECT_EQ(texture.width(), 320);
    EXPECT_EQ(texture.height(), 240);
    // Rows run bottom to top: the picture's top left (red) is the texture's last row.
    EXPECT_TRUE(Near(texture.texture()->GetPixel32(10, 230), kRed));
    EXPECT_TRUE(Near(texture.texture()->GetPixel32(10, 10), kYellow));
    texture.Stop();
    EXPECT_FALSE(texture.isPlaying());
    EXPECT_EQ(LiveCameraTexture::openCount(), 0);
    // The main loop goes on after the stop, and the count must not move: no frame left over from
    // the reading thread may still be shown.
    const auto shown = texture.framesShown();
    RunFrames(3);
    EXPECT_EQ(texture.framesShown(), shown);

    // A camera the list does not hold does not open, and says so.
    LiveCameraTexture missing("nobody", 320, 240);
    missing.Play();
    EXPECT_FALSE(missing.isPlaying());
    EXPECT_NE(missing.error().find("no camera named nobody"), std::string::npos);
}

// --- The per-frame correction on rendered pixels ----------------------------------------------

struct CorrectionCase {
    bool portrait;
    bool front;
    int angle;
};

// GoogleTest needs parameter names that are unique and free of spaces and punctuation. A front
// camera at 90 degrees in portrait becomes PortraitFront90.
std::string CaseName(const ::testing::TestParamInfo<CorrectionCase>& info) {
    return std::string(info.param.portrait ? "Portrait" : "Landscape") +
           (info.param.front ? "Front" : "Back") + std::to_string(info.param.angle);
}

// The controller and its display canvas alone, drawn by the headless renderer.
class CorrectionTest : public ::testing::WithParamInterface<CorrectionCase>, public EngineTest {
protected:
    void SetUp() override {
        std::string error;
        renderer = SharedRenderer(&error);
        // A fatal failure here skips the test body, but TearDown() still runs, hence its check for
        // null.
        ASSERT_NE(renderer, nullptr) << "no headless OpenGL: " << error;
        renderer->Attach(*runtime);
        renderer->SetARSource(nullptr);
        renderer->SetEventSystem(nullptr);
    }
    void TearDown() override {
        if (renderer) {
            renderer->Detach();
        }
    }

    // Null until SetUp() has got it. The fixture only attaches and detaches it and does not delete
    // it.
    Renderer* renderer = nullptr;
};

TEST_P(CorrectionTest, ThePictureStandsUprightAndTheFrontCameraIsMirrored) {
    const CorrectionCase c = GetParam();
    Screen::SetSize(360, 640);
    Screen::setOrientation(c.portrait ? ScreenOrientation::Portrait
                                      : ScreenOrientation::LandscapeLeft);
    // Both cameras report the same turn, so within one case the facing alone decides whether the
    // picture is mirrored.
    WebCams::Set({PictureCamera("front", true, c.angle), PictureCamera("back", false, c.angle)});
    WebCamDeviceController* controller = nullptr;
    CamfeedCanvas* displayCanvas = nullptr;
    {
        BuildScope scope;
        GameObject& canvasObject = GameObject::Create("Display");
        canvasObject.AddComponent<Canvas>().renderMode = RenderMode::ScreenSpaceCamera;
        canvasObject.AddComponent<RectTransform>().Stretch();
        GameObject& panel = GameObject::Create("Panel", &canvasObject.transform());
        panel.AddComponent<RectTransform>().Stretch();
        GameObject& imageObject = GameObject::Create("Image", &panel.transform());
        auto& rect = imageObject.AddComponent<RectTransform>();
        rect.sizeDelta = {0, 0};
        auto& display = canvasObject.AddComponent<CamfeedCanvas>();
        display.camFeedRawImage = imageObject.AddComponent<RawImage>();
        auto& fitter = imageObject.AddComponent<AspectRatioFitter>();
        fitter.aspectMode = AspectRatioFitter::AspectMode::HeightControlsWidth;
        display.camFeedImageFitter = fitter;
        display.camFeedPanel = panel;
        displayCanvas = &display;
        // The controller is handed no canvas. The link runs through the scene: the scene control
        // holds the UI control, and that holds the display canvas.
        GameObject& control = GameObject::Create("SceneControl");
        auto& ui = control.AddComponent<CamfeedUIControl>();
        ui.disaPlayCanvas = display;
        control.AddComponent<CamfeedSceneControl>().camfeedUIControl = ui;
        // Black is none of the four test colours, so a spot the picture fails to cover cannot pass
        // for a quarter.
        GameObject::Create("Camera").AddComponent<Camera>().backgroundColor = Color::black();
        controller = &GameObject::Create("WebCam").AddComponent<WebCamDeviceController>();
    }
    controller->InitializeCamFeedWebCam(c.front);
    RunFrames(3);
    ASSERT_TRUE(controller->activeCameraTexture && controller->activeCameraTexture->isPlaying());

    // The quarters the screen shows, clockwise from the top left, against the picture's own.
    const Color32 upright[4] = {kRed, kGreen, kBlue, kYellow};
    Color32 expected[4];
    // Only the back camera in landscape is drawn as the sensor films it, whatever its turn.
    const bool unturned = !c.portrait && !c.front;
    // The number of quarter turns, which shifts the expected colours in the unturned case. At 90
    // degrees k is 1, so clockwise from the top left the screen shows green, blue, yellow, red:
    // the upright picture turned a quarter counterclockwise.
    const int k = (c.angle / 90) % 4;
    for (int i = 0; i < 4; ++i) {
        expected[i] = unturned ? upright[(i + k) % 4] : upright[i];
    }
    // Mirroring swaps left and right within each row, that is 0 with 1 at the top and 2 with 3 at
    // the bottom. The result is green, red, yellow, blue clockwise from the top left.
    if (c.front) {
        std::swap(expected[0], expected[1]);
        std::swap(expected[2], expected[3]);
    }
    Texture2D frame(Screen::width(), Screen::height(), TextureFormat::RGBA32);
    ASSERT_TRUE(frame.ReadPixels(
        Rect{0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())}, 0,
        0));
    const int cx = Screen::width() / 2;
    const int cy = Screen::height() / 2;
    // Samples are taken 40 pixels from the centre in both directions, clear of the seams where two
    // colours meet and far from the F, which sits near an outer corner of the picture.
    const int d = 40;
    // Screen rows count from the bottom.
    const Color32 seen[4] = {frame.GetPixel32(cx - d, cy + d), frame.GetPixel32(cx + d, cy + d),
                             frame.GetPixel32(cx + d, cy - d), frame.GetPixel32(cx - d, cy - d)};
    const char* where[4] = {"top left", "top right", "bottom right", "bottom left"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Near(seen[i], expected[i]))
            << where[i] << ": " << Show(seen[i]) << " instead of " << Show(expected[i]);
    }
    // The scale follows the picture's width to height in portrait only.
    const Vector3 scale = displayCanvas->camFeedRawImage->transform().localScale();
    // Only a quarter turn changes the shape of the frame: at 90 and 270 the upright 360x640
    // picture is filmed as 640x360, while at 0 and 180 it keeps its shape and no scale is checked
    // here.
    if (c.portrait && (c.angle == 90 || c.angle == 270)) {
        EXPECT_FLOAT_EQ(scale.x, 0.6f); // a 640x360 picture: 16:9
        EXPECT_FLOAT_EQ(scale.y, 0.57f);
    } else if (!c.portrait) {
        EXPECT_FLOAT_EQ(scale.x, 1.0f);
    }
}

// Two orientations, two facings and four turns make 16 cases.
INSTANTIATE_TEST_SUITE_P(OrientationFacingTurn, CorrectionTest, ::testing::ValuesIn([] {
                             std::vector<CorrectionCase> cases;
                             for (bool portrait : {true, false}) {
                                 for (bool front : {true, false}) {
                                     for (int angle : {0, 90, 180, 270}) {
                                         cases.push_back({portrait, front, angle});
                                     }
                                 }
                             }
                             return cases;
                         }()),
                         CaseName);

// --- The camera-feed scene as the viewer builds it
// ------------------------------------------------

// A camera-feed record; `extra` adds or replaces keys. Without a playlist the content needs no
// download.
std::shared_ptr<MarkerData> CamfeedRecord(const std::string& type, const std::string& start,
                                          const std::string& move = "no") {
    // The arguments are pasted in without escaping, so they must not contain quotes or
    // backslashes. With the default move the text ends in "camfeed_move": "no", and the closing
    // brace is added last.
    std::string json = R"({"id": 9, "marker_name": "Mirror", "type": "video_alpha",)"
                       R"( "folder_name": "mirror", "mode": "offline", "offline_code": "M1",)"
                       R"( "is_camfeed": "yes", "camfeed_move": ")" +
                       move + R"(")";
    // An empty type or start leaves its key out of the record altogether instead of writing an
    // empty value, so tests can cover records that lack the key.
    if (!type.empty()) {
        json += R"(, "camfeed_type": ")" + type + R"(")";
    }
    if (!start.empty()) {
        json += R"(, "camfeed_start": ")" + start + R"(")";
    }
    json += "}";
    // The record is wrapped in a success reply under marker_data, and the code passed beside it
    // matches the offline_code inside.
    return std::make_shared<MarkerData>(
        Json::ParseObject(R"({"msg":"success","marker_data":)" + json + "}"), "M1");
}

class CamfeedSceneTest : public MainSceneTest {
protected:
    // The two cameras have different turns, so flipping between them also changes the correction
    // the picture needs.
    CamfeedSceneTest() {
        Screen::SetSize(360, 640);
        WebCams::Set({PictureCamera("Front", true, 270), PictureCamera("Back", false, 90)});
    }
    // The capture sources are static and one test points them at the renderer; clearing them here
    // keeps that pointer from reaching the next test.
    ~CamfeedSceneTest() override { CaptureSources::Set(nullptr, nullptr); }

    // The marker is published before the scene is loaded, so that the scene finds its record when
    // it starts. The four frames give it time to load and open its camera before the caller checks
    // anything.
    void Enter(const std::shared_ptr<MarkerData>& marker) {
        UserData::PublishCurrentMarker(marker);
        CamfeedSceneControl::LoadCamfeedScene();
        RunFrames(4);
    }
    // Call this only while the camera-feed scene is loaded: the manager and its state are
    // dereferenced without a check.
    CamfeedState& State() { return *CamfeedStateManager::Instance.get()->GetCamfeedState().get(); }
    WebCamDeviceController& WebCam() { return *State().webCamDevice.get(); }
    // The name is empty when there is no texture or when it is not playing, so one comparison with
    // a name checks both the choice of camera and that it runs.
    std::string ActiveCamera() {
        auto& texture = WebCam().activeCameraTexture;
        return texture && texture->isPlaying() ? texture->deviceName() : std::string();
    }
};

// The first two fields go into the record, where an empty string means the key is absent; the
// others are what the scene should then show.
struct ButtonCase {
    const char* type;
    const char* start;
    bool rotateShown;
    bool flipShown;
    const char* firstCamera;
};

class CamfeedButtonsTest : public CamfeedSceneTest,
                           public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(CamfeedButtonsTest, RotateAndFlipAreOfferedAsTheRecordAllows) {
    const ButtonCase c = GetParam();
    Enter(CamfeedRecord(c.type, c.start));
    EXPECT_EQ(Shown("RotateButton"), c.rotateShown);
    EXPECT_EQ(Shown("FlipButton"), c.flipShown);
    EXPECT_EQ(ActiveCamera(), c.firstCamera);
    if (c.flipShown) {
        // The first flip goes to the other camera, the second back.
        const std::string first = c.firstCamera;
        ASSERT_TRUE(Press("FlipButton"));
        RunFrames(1);
        EXPECT_EQ(ActiveCamera(), first == "Front" ? "Back" : "Front");
        ASSERT_TRUE(Press("FlipButton"));
        RunFrames(1);
        EXPECT_EQ(ActiveCamera(), first);
    }
    if (c.rotateShown) {
        const bool portrait = Screen::height() > Screen::width();
        // The count covers the whole test, and the scene's start and the flips above have already
        // opened cameras, so the rotation is measured against the value reached by now.
        const int opened = Count("webcam_opened");
        ASSERT_TRUE(Press("RotateButton"));
        RunFrames(1);
        EXPECT_NE(Screen::height() > Screen::width(), portrait);
        EXPECT_EQ(Count("webcam_opened"), opened + 1) << "the picture restarts";
        ASSERT_TRUE(Press("RotateButton"));
        RunFrames(1);
        EXPECT_EQ(Screen::height() > Screen::width(), portrait);
    }
    // Only one camera is ever open.
    EXPECT_EQ(LiveCameraTexture::openCount(), 1);
}

// Rotation is offered only for the type that names both orientations, and flipping only for a
// start that names both cameras. The last two rows cover absent keys: without a type there is no
// rotation, and without a start the back camera comes first with no flip.
INSTANTIATE_TEST_SUITE_P(
    Records, CamfeedButtonsTest,
    ::testing::Values(ButtonCase{"portrait_lanscape", "front_to_back", true, true, "Front"},
                      ButtonCase{"portrait", "back_to_front", false, true, "Back"},
                      ButtonCase{"lanscape", "front", false, false, "Front"},
                      ButtonCase{"", "back", false, false, "Back"},
                      ButtonCase{"portrait_lanscape", "", true, false, "Back"}));

TEST_F(CamfeedSceneTest, TheARCameraKeepsContinuousAutoFocusAndTheKeyCOpensTheScene) {
    // The main scene's AR camera started with the scene and was set to auto-focus.
    EXPECT_EQ(Count("ar_camera_focus", "mode", std::string("continuous_auto")), 1);
    // A pause and resume must set the focus mode again, which takes the count from 1 to 2.
    runtime->NotifyPause(true);
    runtime->NotifyPause(false);
    EXPECT_EQ(Count("ar_camera_focus", "mode", std::string("continuous_auto")), 2);

    // Without a current marker the key does nothing; with one it opens the camera-feed scene.
    Input::PressKey(KeyCode::C);
    RunFrames(1);
    Input::ReleaseKey(KeyCode::C);
    RunFrames(2);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
    UserData::PublishCurrentMarker(CamfeedRecord("portrait", "front"));
    Input::PressKey(KeyCode::C);
    RunFrames(1);
    Input::ReleaseKey(KeyCode::C);
    RunFrames(2);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Camfeed");
    // The camera-feed picture took the camera from the scene's AR camera.
    ASSERT_TRUE(ArCamera::Instance.get());
    EXPECT_FALSE(ArCamera::Instance.get()->IsStarted());
    EXPECT_EQ(ActiveCamera(), "Front");
}

// The sample content's camera-feed marker, from its found target to its content over the
// camera, served by the development backend.
TEST_F(CamfeedSceneTest, AFoundCameraFeedMarkerShowsItsContentInFrontOfTheFrontCamera) {
    tools::DevBackendOptions options;
    options.contentDir = std::string(LUMORA_SAMPLE_CONTENT_DIR);
    options.databasePath = (dir.path() / "backend.sqlite").string();
    tools::DevBackend backend(options);
    ASSERT_TRUE(backend.Start());
    // The addresses come from the running backend, so it has to be started first. They, the
    // targets folder and the tracker are all in place before the main scene is loaded again below,
    // so that scene starts with them.
    BackendSettings::backendBaseUrl = backend.baseUrl();
    InternetChecker::connectivityProbeUrl = backend.probeUrl();
    app::PackagedTargetsFolder = std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/targets";
    auto tracker = std::make_shared<ScriptedTracker>();
    TrackerManager::Instance().SetDriver(tracker);
    SceneManager::LoadScene(app::kMainScene);
    RunFrames(2);
    // Runs frames until the condition holds, for at most 20 seconds of real time. The short sleep
    // leaves time for work outside the main loop, and the condition is asked once more at the end,
    // so success on the last frame still counts.
    auto runUntil = [this](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    };
    tracker->SetStatus("mirror", TrackingStatus::Tracked);
    // The streamed function runs only when the assertion fails; it then lists the events seen so
    // far, which shows how far the marker got.
    ASSERT_TRUE(runUntil([this] { return Count("camfeed_content_ready") == 1; })) << [this] {
        std::string names;
        for (const TraceEvent& event : events) {
            names += event.name + " ";
        }
        return names;
    }();
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Camfeed");
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    EXPECT_EQ(ActiveCamera(), "Front");
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    ASSERT_TRUE(spawner && spawner->CurrentLoaded());
    // The content hangs directly under debugPos with no offset of its own.
    EXPECT_EQ(spawner->CurrentLoaded()->transform().parent(), State().debugPos.TryGet());
    EXPECT_EQ(spawner->CurrentLoaded()->transform().localPosition(), Vector3(0.0f));
    EXPECT_TRUE(Shown("ArrowPanel")) << "the sample content is movable";
    ASSERT_TRUE(runUntil([this] { return !Shown("LoadingCard"); }));
    EXPECT_TRUE(Shown("CamFeedPanel"));
    StopRuntime(); // the app goes before its backend
    // The tracker manager is shared, so the scripted driver is taken out again for the tests that
    // follow.
    TrackerManager::Instance().SetDriver(nullptr);
}

TEST_F(CamfeedSceneTest, ACameraThatFailsToOpenSaysSoAndTheExitStillWorks) {
    // Replaces the cameras set by the fixture's constructor. It has to come before Enter(),
    // because the scene opens its first camera while it loads.
    WebCams::Set({BrokenCamera("Front", true), PictureCamera("Back", false, 90)});
    Enter(CamfeedRecord("portrait", "front_to_back"));
    EXPECT_EQ(Count("webcam_failed"), 1);
    ASSERT_TRUE(Shown("CameraMessage"));
    EXPECT_NE(Find("CameraMessage")->GetComponent<Text>()->text.find("could not be opened"),
              std::string::npos);
    EXPECT_TRUE(Debug::HistoryContains("Camera Front could not be opened"));
    // The other camera still comes, and the message goes with it.
    ASSERT_TRUE(Press("FlipButton"));
    RunFrames(2);
    EXPECT_EQ(ActiveCamera(), "Back");
    EXPECT_FALSE(Shown("CameraMessage"));
    ASSERT_TRUE(Press("ExitButton"));
    RunFrames(4);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
    EXPECT_EQ(LiveCameraTexture::openCount(), 0);
}

// Without a camera of the wanted facing the screen says so in light words on a dark box, over
// no blank picture.
TEST_F(CamfeedSceneTest, WithoutACameraTheMessageIsReadableAndNoBlankPictureIsDrawn) {
    // The record asks for the front camera and only a back one exists. The scene must not fall
    // back to it: it reports the lack, switches the controller off and hides the picture.
    WebCams::Set({PictureCamera("Back", false, 90)});
    Enter(CamfeedRecord("portrait", "front"));
    ASSERT_TRUE(Shown("CameraMessageBox"));
    ASSERT_TRUE(Shown("CameraMessage"));
    // Shown in the settings' language (Thai until the user chooses).
    EXPECT_EQ(Find("CameraMessage")->GetComponent<Text>()->text,
              LanguageTable::Translate("No camera found"));
    const Image* box = Find("CameraMessageBox")->GetComponent<Image>();
    ASSERT_NE(box, nullptr);
    const Color text = Find("CameraMessage")->GetComponent<Text>()->color;
    // Three channels add up to 3 at most, so a sum above 2.4 means a text averaging over 0.8 a
    // channel, and one below 0.6 a box averaging under 0.2. With the box at least 0.6 opaque, the
    // text keeps its contrast over any background.
    EXPECT_GE(box->color.a, 0.6f);
    EXPECT_GT(text.r + text.g + text.b, 2.4f);
    EXPECT_LT(box->color.r + box->color.g + box->color.b, 0.6f);
    EXPECT_FALSE(State().webCamDevice.get()->enabled());
    const CamfeedCanvas* canvas = FindComponentOfType<CamfeedCanvas>();
    ASSERT_TRUE(canvas && canvas->camFeedRawImage);
    EXPECT_FALSE(canvas->camFeedRawImage->enabled());
}

TEST_F(CamfeedSceneTest, EnteringTwiceLeavesNoCameraOpen) {
    for (int round = 0; round < 2; ++round) {
        Enter(CamfeedRecord("portrait_lanscape", "front_to_back"));
        EXPECT_EQ(LiveCameraTexture::openCount(), 1);
        ASSERT_TRUE(Press("ExitButton"));
        RunFrames(4);
        ASSERT_EQ(SceneManager::GetActiveScene().name(), "Main");
        EXPECT_EQ(LiveCameraTexture::openCount(), 0);
    }
    // Leaving a scene without its exit (a deep link, a test) releases the camera too.
    Enter(CamfeedRecord("portrait_lanscape", "front_to_back"));
    SceneManager::LoadScene(app::kMainScene);
    RunFrames(2);
    EXPECT_EQ(LiveCameraTexture::openCount(), 0);
    // Two rounds and the third entry make three openings, since nothing here flips or rotates, and
    // each opening must be matched by one stop.
    EXPECT_EQ(Count("webcam_opened"), 3);
    EXPECT_EQ(Count("webcam_stopped"), 3);
}

TEST_F(CamfeedSceneTest, LeavingWhileRecordingSavesTheRecordingToTheGallery) {
    std::string error;
    Renderer* renderer = SharedRenderer(&error);
    ASSERT_NE(renderer, nullptr) << "no headless OpenGL: " << error;
    renderer->Attach(*runtime);
    renderer->SetARSource(nullptr);
    renderer->SetEventSystem(nullptr);
    CaptureSources::Set(renderer, nullptr);
    // Without the microphone the recording does not depend on an audio device on the test machine.
    Settings().RecordMic = false;
    // Both folders lie in the test's own directory, so the count of videos at the end sees only
    // what this test saved.
    Gallery::SetFolders((dir.path() / "Pictures").string(), (dir.path() / "Videos").string());
    Enter(CamfeedRecord("portrait", "front"));
    // Here the recording starts at once.
    ASSERT_TRUE(Press("RecordButton"));
    EXPECT_EQ(Count("recording_started"), 1);
    RunFor(1.0);
    ASSERT_TRUE(Shown("StopRecordButton"));
    // The exit stays on screen while recording.
    ASSERT_TRUE(Press("ExitButton"));
    // Saving goes on after the button press, so the loop keeps running frames until the gallery
    // reports it. It gives up after 2000 rounds of at least 5 ms, roughly 10 seconds or more.
    for (int i = 0; i < 2000 && Count("gallery_saved") == 0; ++i) {
        RunFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Detached before the fatal check below, so that a recording that was never saved does not
    // leave the shared renderer tied to this runtime.
    renderer->Detach();
    EXPECT_EQ(Count("recording_finished"), 1);
    ASSERT_EQ(Count("gallery_saved"), 1);
    EXPECT_EQ(Count("preview_playing"), 0) << "no preview on the way out";
    RunFrames(3);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
    int videos = 0;
    // The search goes through subfolders too, so it does not depend on where below Videos the
    // gallery puts the file.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "Videos")) {
        videos += entry.path().extension() == ".mp4" ? 1 : 0;
    }
    EXPECT_EQ(videos, 1);
}

} // namespace
} // namespace lumora::test
