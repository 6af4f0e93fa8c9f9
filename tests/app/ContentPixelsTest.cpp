// Each content kind as a person sees it: the viewer's main scene on the development backend,
// the scripted tracker's target filmed by the synthetic camera, the frame drawn by the headless
// renderer and read back. What the trace calls shown must cover the printed picture on screen.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "AppRegistration.h"
#include "DevBackend.h"
#include "HttpEngineTest.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "content/LoadingCanvas.h"
#include "platform/ar/ScriptedCameraView.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/engine/ARView.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "platform/render/RenderFixture.h"
#include "scenes/ImageTargets.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

constexpr int kScreenWidth = 360;
constexpr int kScreenHeight = 640;

// How much of the printed picture the content hides, and where the changed pixels are.
struct Coverage {
    double inside = 0;  // share of the picture's pixels on screen that the content changed
    double outside = 0; // changed pixels outside the picture, as a share of the picture's area
};

class ContentPixelsTest : public HttpEngineTest {
protected:
    void SetUp() override {
        std::string error;
        renderer = SharedRenderer(&error);
        ASSERT_NE(renderer, nullptr) << "no headless OpenGL: " << error;
        renderer->Attach(*runtime);
        renderer->SetEventSystem(nullptr);
        Screen::SetSize(kScreenWidth, kScreenHeight);
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event.name); });

        // A still camera: no noise, blur or light drift, so the picture it films is the
        // background drawn under the content, pixel for pixel.
        SyntheticCameraOptions options;
        options.noiseSigma = 0;
        options.blurSigma = 0;
        options.motionBlur = false;
        options.lightingChanges = false;
        auto camera = std::make_unique<SyntheticCamera>(options);
        for (const TargetSource& source :
             TargetDatabase::ReadDirectory(std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/targets")) {
            camera->AddPicture(source.name, source.image, source.widthMetres);
        }
        view = std::make_shared<ScriptedCameraView>(std::make_shared<ScriptedTracker>(),
                                                    std::move(camera));
        TrackerManager::Instance().SetDriver(view);
        renderer->SetARSource(view.get());
    }
    void TearDown() override {
        Trace::SetSink({});
        if (renderer) {
            renderer->SetARSource(nullptr);
            renderer->Detach();
        }
        StopRuntime(); // the app goes before its backend
    }

    void StartApp(const std::string& filesBase = {}) {
        tools::DevBackendOptions options;
        options.contentDir = std::string(LUMORA_SAMPLE_CONTENT_DIR);
        options.databasePath = (dir.path() / "backend.sqlite").string();
        options.filesBase = filesBase;
        options.log = [](const std::string&) {};
        backend = std::make_unique<tools::DevBackend>(options);
        ASSERT_TRUE(backend->Start());
        BackendSettings::backendBaseUrl = backend->baseUrl();
        InternetChecker::connectivityProbeUrl = backend->probeUrl();
        app::PackagedTargetsFolder = std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/targets";
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        ASSERT_TRUE(RunUntil([] {
            return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
        }));
    }

    bool Seen(const std::string& name) const {
        return std::find(events.begin(), events.end(), name) != events.end();
    }

    // The rendered frame, rows top to bottom; saved beside the test's files for a look. With
    // arView, the screen's canvases are left out for that frame: the AR view alone.
    cv::Mat Frame(const std::string& name, bool arView = false) {
        std::vector<Canvas*> hidden;
        if (arView) {
            for (Canvas* canvas : FindComponentsOfType<Canvas>()) {
                if (canvas->enabled() && canvas->renderMode != RenderMode::WorldSpace) {
                    canvas->setEnabled(false);
                    hidden.push_back(canvas);
                }
            }
            renderer->RenderFrame();
        }
        std::vector<std::uint8_t> rgba;
        int width = 0;
        int height = 0;
        EXPECT_TRUE(renderer->ReadFrameTopDown(rgba, width, height));
        cv::Mat frame(height, width, CV_8UC4, rgba.data());
        if (const char* keep = std::getenv("LUMORA_TEST_PICTURES")) {
            cv::Mat bgr;
            cv::cvtColor(frame, bgr, cv::COLOR_RGBA2BGR);
            Texture2D picture(width, height, TextureFormat::RGBA32);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const auto* p = frame.ptr<cv::Vec4b>(height - 1 - y) + x;
                    picture.SetPixel32(x, y, {(*p)[0], (*p)[1], (*p)[2], 255});
                }
            }
            const auto png = ImageCodec::EncodeToPNG(picture);
            std::ofstream(fs::path(keep) / (name + ".png"), std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()),
                       static_cast<std::streamsize>(png.size()));
        }
        for (Canvas* canvas : hidden) {
            canvas->setEnabled(true);
        }
        return frame.clone();
    }

    // The printed picture's corners on screen (pixels from the top left, y down).
    std::vector<cv::Point2f> PictureOnScreen() const {
        const CameraFrame& camera = view->lastFrame();
        const Affine2D map = PictureToScreen(camera.pixels.cols, camera.pixels.rows, 0, false,
                                             Screen::width(), Screen::height());
        std::vector<cv::Point2f> quad;
        if (!camera.groundTruth || camera.groundTruth->target < 0) {
            return quad;
        }
        for (const cv::Point2f& corner : camera.groundTruth->corners) {
            const Vector2 p = map.Apply({corner.x + 0.5f, corner.y + 0.5f});
            quad.emplace_back(p.x, static_cast<float>(Screen::height()) - p.y);
        }
        return quad;
    }

    // Compares the frame with the camera's picture under it: a screen pixel is changed when no
    // camera pixel around the one it shows is close to it (the background is resampled).
    Coverage Measure(const cv::Mat& frame) const {
        const CameraFrame& camera = view->lastFrame();
        const Affine2D map = PictureToScreen(camera.pixels.cols, camera.pixels.rows, 0, false,
                                             Screen::width(), Screen::height());
        // Screen to picture: the inverse of the map's scale and offset (no turn here).
        const float sx = map.m[0][0];
        const float sy = -map.m[1][1];
        const std::vector<cv::Point2f> quad = PictureOnScreen();
        // Leave the screen's bars out: the top and bottom eighths hold the UI.
        const int top = Screen::height() / 8;
        const int bottom = Screen::height() - Screen::height() / 8;
        // With no picture in view, the changes are counted against the whole view.
        double inside = quad.empty() ? 1.0 * Screen::width() * (bottom - top) : 0;
        double changedInside = 0;
        double changedOutside = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = 0; x < Screen::width(); ++x) {
                const float screenY = static_cast<float>(Screen::height() - y) - 0.5f;
                const float px = (static_cast<float>(x) + 0.5f - map.m[0][2]) / sx;
                const float py = (screenY - map.m[1][2]) / -sy;
                const int cx = static_cast<int>(px);
                const int cy = static_cast<int>(py);
                const cv::Vec4b shown = frame.at<cv::Vec4b>(y, x);
                int best = 1 << 20;
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int ux = std::clamp(cx + dx, 0, camera.pixels.cols - 1);
                        const int uy = std::clamp(cy + dy, 0, camera.pixels.rows - 1);
                        const cv::Vec3b filmed = camera.pixels.at<cv::Vec3b>(uy, ux);
                        int d = 0;
                        for (int c = 0; c < 3; ++c) {
                            d += std::abs(static_cast<int>(shown[c]) - filmed[c]);
                        }
                        best = std::min(best, d);
                    }
                }
                const bool changed = best > 60;
                const bool in =
                    !quad.empty() &&
                    cv::pointPolygonTest(
                        quad, {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f},
                        false) >= 0;
                inside += in ? 1 : 0;
                changedInside += in && changed ? 1 : 0;
                changedOutside += !in && changed ? 1 : 0;
            }
        }
        Coverage out;
        if (inside > 0) {
            out.inside = changedInside / inside;
            out.outside = changedOutside / inside;
        }
        return out;
    }

    Renderer* renderer = nullptr;
    std::shared_ptr<ScriptedCameraView> view;
    std::unique_ptr<tools::DevBackend> backend;
    std::vector<std::string> events;
};

struct ContentCase {
    const char* target;
    const char* kind;
    double leastInside; // the content hides at least this share of the picture
    double mostOutside; // and changes at most this much around it (a model stands up)
};

class ContentKindPixelsTest : public ContentPixelsTest,
                              public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ContentKindPixelsTest, ShownContentCoversThePrintedPicture) {
    const ContentCase& c = GetParam();
    StartApp();
    ASSERT_EQ(view->filmed(), "");
    const Coverage before = Measure(Frame(std::string(c.target) + "_before"));
    EXPECT_LT(before.inside + before.outside, 0.02) << "the bare desk is the camera's picture";

    view->tracker()->SetStatus(c.target, TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return Seen("content_shown"); }, std::chrono::seconds(30)));
    // The video's first pictures and the model's meshes reach the GPU within a few frames.
    for (int i = 0; i < 40; ++i) {
        RunFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(view->filmed(), c.target);
    const Coverage shown = Measure(Frame(std::string(c.target) + "_shown", true));
    EXPECT_GE(shown.inside, c.leastInside) << c.kind << " covers too little of the picture";
    EXPECT_LE(shown.outside, c.mostOutside) << c.kind << " spills away from the picture";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContentKindPixelsTest,
                         ::testing::Values(ContentCase{"poster", "LoadVideo", 0.6, 0.05},
                                           ContentCase{"postcard", "LoadVideoAlpha", 0.12, 0.05},
                                           ContentCase{"robot", "LoadModel", 0.1, 1.0},
                                           ContentCase{"kiosk", "LoadVideoModel", 0.1, 1.0}),
                         [](const auto& info) { return std::string(info.param.kind); });

// The loading display while a download is under way: the video's server sends half of it and
// holds the rest, so the display stays up as long as the test looks at it.
TEST_F(ContentPixelsTest, LoadingDisplayIsReadableOnThePictureWhileTheDownloadRuns) {
    const fs::path files = fs::path(LUMORA_SAMPLE_CONTENT_DIR) / "files";
    server.ServeFolder(files);
    std::ifstream in(files / "videos" / "mascot_alpha.mp4", std::ios::binary);
    TestReply video;
    video.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    video.contentType = "video/mp4";
    video.holdAfter = video.body.size() / 2;
    server.Serve("/videos/mascot_alpha.mp4", video);
    StartApp(server.Url(""));

    view->tracker()->SetStatus("postcard", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] {
        GameObject* label = runtime->Find("LoadingText");
        return label && label->GetComponent<Text>()->text.find("50%") != std::string::npos;
    })) << "the display shows the download's progress";
    RunFrames(2);
    EXPECT_FALSE(Seen("content_shown"));

    // On the picture: a dark sheet over most of it, and white letters on the sheet tall enough
    // to read.
    const cv::Mat frame = Frame("postcard_loading");
    const std::vector<cv::Point2f> quad = PictureOnScreen();
    ASSERT_EQ(quad.size(), 4u);
    int inside = 0;
    int dark = 0;
    int letterTop = kScreenHeight;
    int letterBottom = 0;
    int letters = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            if (cv::pointPolygonTest(quad, {x + 0.5f, y + 0.5f}, false) < 0) {
                continue;
            }
            ++inside;
            const cv::Vec4b p = frame.at<cv::Vec4b>(y, x);
            const int brightest = std::max({p[0], p[1], p[2]});
            dark += brightest < 110 ? 1 : 0;
            if (std::min({p[0], p[1], p[2]}) > 200) {
                ++letters;
                letterTop = std::min(letterTop, y);
                letterBottom = std::max(letterBottom, y);
            }
        }
    }
    ASSERT_GT(inside, 0);
    EXPECT_GT(static_cast<double>(dark) / inside, 0.35) << "the sheet darkens the picture";
    EXPECT_GT(letters, 150) << "the progress is written in white";
    EXPECT_GT(letterBottom - letterTop, 30) << "two lines of letters, tall enough to read";

    // The rest arrives: the display gives way to the video.
    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([&] { return Seen("content_shown"); }, std::chrono::seconds(30)));
}

// Upright and sideways, phone-sized to desktop-sized: the camera picture fills the screen and
// the print held in front of the camera is whole on it, with its content.
TEST_F(ContentPixelsTest, TheFilmedPrintIsWholeOnScreensOfEitherShape) {
    StartApp();
    view->tracker()->SetStatus("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return Seen("content_shown"); }, std::chrono::seconds(30)));
    for (const auto& [width, height] :
         {std::pair{480, 640}, {640, 480}, {1080, 1920}, {1920, 1080}, {1280, 720}}) {
        Screen::SetSize(width, height);
        RunFrames(3);
        const std::string name = "poster_" + std::to_string(width) + "x" + std::to_string(height);
        const cv::Mat frame = Frame(name);
        ASSERT_EQ(frame.cols, width);
        const std::vector<cv::Point2f> quad = PictureOnScreen();
        ASSERT_EQ(quad.size(), 4u);
        for (const cv::Point2f& corner : quad) {
            EXPECT_TRUE(corner.x >= 0 && corner.y >= 0 && corner.x <= width && corner.y <= height)
                << name << ": a corner of the print is off the screen at " << corner;
        }
        // The camera's picture reaches every edge: nowhere the scene's plain clear colour.
        for (const cv::Point& edge : {cv::Point(1, height / 2), cv::Point(width - 2, height / 2),
                                      cv::Point(width / 2, height / 4)}) {
            const cv::Vec4b p = frame.at<cv::Vec4b>(edge);
            EXPECT_FALSE(std::abs(p[0] - 20) < 4 && std::abs(p[1] - 20) < 4 &&
                         std::abs(p[2] - 26) < 4)
                << name << ": no camera picture at " << edge;
        }
        EXPECT_GE(Measure(Frame(name + "_ar", true)).inside, 0.6)
            << name << ": the video covers the print";
    }
}

} // namespace
} // namespace lumora::test
