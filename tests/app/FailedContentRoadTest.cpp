// A recognised marker whose content fails does not leave the road hanging: the content object and
// its loading display go, the pipeline is free again, the status line keeps saying why while the
// marker is in view, and seeing the marker again tries again. Against the development backend on a
// copy of the sample content, drawn by the headless renderer.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AppRegistration.h"
#include "DevBackend.h"
#include "HttpEngineTest.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentSpawner.h"
#include "context/AppSettings.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/ar/TrackerManager.h"
#include "platform/engine/Preferences.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "platform/render/RenderFixture.h"
#include "scenes/ImageTargets.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/ScanStatusText.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/SceneControl.h"
#include "ui/ContentFailure.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

class FailedContentRoadTest : public HttpEngineTest {
protected:
    FailedContentRoadTest() {
        fs::copy(LUMORA_SAMPLE_CONTENT_DIR, content(), fs::copy_options::recursive);
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event.name); });
    }
    ~FailedContentRoadTest() override {
        Trace::SetSink({});
        if (renderer) {
            renderer->Detach();
        }
        StopRuntime();
    }

    fs::path content() const { return dir.path() / "content"; }

    void StartApp() {
        tools::DevBackendOptions options;
        options.contentDir = content().string();
        backend = std::make_unique<tools::DevBackend>(options);
        ASSERT_TRUE(backend->Start());
        BackendSettings::backendBaseUrl = backend->baseUrl();
        InternetChecker::connectivityProbeUrl = backend->probeUrl();
        app::PackagedTargetsFolder = (content() / "targets").string();
        TrackerManager::Instance().SetDriver(tracker);
        Preferences::SetInt(AppSettings::kLanguageKey, static_cast<int>(LanguageSetting::English));
        std::string error;
        renderer = SharedRenderer(&error);
        ASSERT_NE(renderer, nullptr) << "no headless OpenGL: " << error;
        renderer->Attach(*runtime);
        renderer->SetARSource(nullptr);
        renderer->SetEventSystem(nullptr);
        Screen::SetSize(180, 320);
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        ASSERT_TRUE(RunUntil([] {
            return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
        }));
        background = CentrePixel();
    }

    // The middle of the view, where a found target's content sits.
    Color32 CentrePixel() {
        RunFrames(1);
        Texture2D frame(Screen::width(), Screen::height(), TextureFormat::RGBA32);
        EXPECT_TRUE(frame.ReadPixels(
            Rect{0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())},
            0, 0));
        return frame.GetPixel32(Screen::width() / 2, Screen::height() / 2);
    }

    // Finds the target and runs until its road breaks, noting whether anything of the content
    // was drawn over the view meanwhile.
    bool FindUntilFailure(const std::string& target, bool* contentDrawn) {
        failuresBefore = Count("content_failed");
        tracker->SetStatus(target, TrackingStatus::Tracked);
        *contentDrawn = false;
        return RunUntil(
            [&] {
                if (!Near(CentrePixel(), background)) {
                    *contentDrawn = true;
                }
                return Count("content_failed") > failuresBefore;
            },
            std::chrono::seconds(30));
    }

    // After a failure: nothing of the content is left in the scene or on screen, and the road is
    // free for the next try.
    void ExpectRoadEndedEmpty() {
        RunFrames(3);
        const MarkerDataProcessor* processor = SceneControl::CurrentProcessor();
        ASSERT_NE(processor, nullptr);
        EXPECT_FALSE(processor->IsProcessing());
        EXPECT_TRUE(processor->IsFinishedProcessing());
        const ContentSpawner* spawner = SceneControl::CurrentSpawner();
        ASSERT_NE(spawner, nullptr);
        EXPECT_FALSE(IsLiveContent(spawner->CurrentLoaded().TryGet()));
        EXPECT_GE(Count("content_removed"), 1);
        const Color32 centre = CentrePixel();
        EXPECT_TRUE(Near(centre, background)) << Show(centre) << " over " << Show(background);
    }

    int Count(const std::string& name) const {
        return static_cast<int>(std::count(events.begin(), events.end(), name));
    }

    std::unique_ptr<tools::DevBackend> backend;
    std::shared_ptr<ScriptedTracker> tracker = std::make_shared<ScriptedTracker>();
    Renderer* renderer = nullptr;
    Color32 background{};
    std::vector<std::string> events;
    int failuresBefore = 0;
};

TEST_F(FailedContentRoadTest, ABundleThatWillNotDownloadIsTriedAgainWhenTheMarkerIsSeenAgain) {
    // The kiosk's bundle comes from a second server, which first answers 404, a little late so
    // the loading display is on screen meanwhile.
    const fs::path record = content() / "markers/offline/KIOSK01.json";
    std::ifstream in(record, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    const std::string bundleUrl = "{{base}}/files/bundles/kiosk_Android.lmb";
    const auto at = text.find(bundleUrl);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, bundleUrl.size(), server.Url("/kiosk_Android.lmb"));
    std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
    TestReply notFound = TestReply::Status(404, "not found");
    notFound.delay = std::chrono::milliseconds(400);
    server.Serve("/kiosk_Android.lmb", notFound);
    StartApp();

    bool contentDrawn = false;
    ASSERT_TRUE(FindUntilFailure("kiosk", &contentDrawn));
    EXPECT_TRUE(contentDrawn) << "the loading display was drawn on the marker meanwhile";
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::DownloadFailed);
    ExpectRoadEndedEmpty();
    // The cache keeps nothing of the failed answer.
    const auto marker = UserData::CurrentMarkerData();
    ASSERT_NE(marker, nullptr);
    EXPECT_FALSE(fs::exists(marker->BundleFilePath));
    EXPECT_FALSE(fs::exists(marker->BundleFilePath + ".download"));
    // Long after the message would fade, the marker still in view still says why.
    RunFor(ContentFailure::kShowSeconds + 0.5);
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "The content could not be downloaded");

    // The file is there now: away and back, and the model comes.
    std::ifstream file(content() / "files/bundles/kiosk_Android.lmb", std::ios::binary);
    server.Serve("/kiosk_Android.lmb", TestReply::Body({std::istreambuf_iterator<char>(file),
                                                        std::istreambuf_iterator<char>()},
                                                       "application/octet-stream"));
    tracker->SetStatus("kiosk", TrackingStatus::NoPose);
    RunFrames(3);
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "Point the camera at a printed marker");
    tracker->SetStatus("kiosk", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return Count("content_shown") == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(UserData::CurrentMarkerData()->BundleFilePath));
    EXPECT_FALSE(SceneControl::CurrentProcessor()->IsProcessing());
    EXPECT_TRUE(IsLiveContent(SceneControl::CurrentSpawner()->CurrentLoaded().TryGet()));
    EXPECT_EQ(Count("content_failed"), 1);
}

TEST_F(FailedContentRoadTest, AVideoThatWillNotDecodeIsRemovedAndTriedAgainWhenSeenAgain) {
    std::ofstream(content() / "files/videos/poster.mp4", std::ios::binary | std::ios::trunc)
        << "this is no video at all, only some text where the frames should be";
    StartApp();

    bool contentDrawn = false;
    ASSERT_TRUE(FindUntilFailure("poster", &contentDrawn));
    EXPECT_TRUE(contentDrawn) << "the video's plane was drawn while the video opened";
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::VideoFailed);
    ExpectRoadEndedEmpty();
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "The video could not be played");

    // Away and back: a new try, which fails the same way and leaves nothing behind either.
    tracker->SetStatus("poster", TrackingStatus::NoPose);
    RunFrames(3);
    ASSERT_TRUE(FindUntilFailure("poster", &contentDrawn));
    ExpectRoadEndedEmpty();
    EXPECT_EQ(Count("content_failed"), 2);
    EXPECT_EQ(Count("content_shown"), 0);
}

} // namespace
} // namespace lumora::test
