// No marker road is left hanging: each way a road used to stop half-way now ends either with the
// content shown or with the reason on the status line, and the pipeline free for the next
// marker. Through the viewer's scenes, against the development backend on a copy of the sample
// content, drawn by the headless renderer.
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
#include "platform/device/DeepLinks.h"
#include "platform/engine/Input.h"
#include "platform/engine/Preferences.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "platform/engine/UI.h"
#include "platform/render/RenderFixture.h"
#include "scenes/ImageTargets.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/ScanStatusText.h"
#include "states/ViewContentState.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/SceneControl.h"
#include "ui/ContentFailure.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

class RoadEndsTest : public HttpEngineTest {
protected:
    RoadEndsTest() {
        fs::copy(LUMORA_SAMPLE_CONTENT_DIR, content(), fs::copy_options::recursive);
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
    }
    ~RoadEndsTest() override {
        Trace::SetSink({});
        if (renderer) {
            renderer->Detach();
        }
        StopRuntime();
    }

    fs::path content() const { return dir.path() / "content"; }
    fs::path Record(const std::string& code) const {
        return content() / "markers/offline" / (code + ".json");
    }
    // Replaces a text of a marker's record file.
    void EditRecord(const std::string& code, const std::string& from, const std::string& to) {
        std::ifstream in(Record(code), std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        in.close();
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        std::ofstream(Record(code), std::ios::binary | std::ios::trunc) << text;
    }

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
        RunFrames(2);
        background = CentrePixel();
    }

    Color32 CentrePixel() {
        RunFrames(1);
        Texture2D frame(Screen::width(), Screen::height(), TextureFormat::RGBA32);
        EXPECT_TRUE(frame.ReadPixels(
            Rect{0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())},
            0, 0));
        return frame.GetPixel32(Screen::width() / 2, Screen::height() / 2);
    }

    int Count(const std::string& name) const {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const TraceEvent& e) { return e.name == name; }));
    }
    bool WaitFor(const std::string& name, int count = 1) {
        return RunUntil([&] { return Count(name) >= count; }, std::chrono::seconds(30));
    }
    // The index of the first event of that name, or -1.
    int First(const std::string& name) const {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // The road is free: nothing processing, no image target holding the road, nothing left of
    // the failed content.
    void ExpectRoadFree() {
        RunFrames(3);
        const MarkerDataProcessor* processor = SceneControl::CurrentProcessor();
        ASSERT_NE(processor, nullptr);
        EXPECT_FALSE(processor->IsProcessing());
        EXPECT_FALSE(UserData::isFindingOfflineMarker);
        const ContentSpawner* spawner = SceneControl::CurrentSpawner();
        ASSERT_NE(spawner, nullptr);
        EXPECT_FALSE(IsLiveContent(spawner->CurrentLoaded().TryGet()));
    }

    // The poster, found next, shows its video: the next marker works.
    void ExpectNextMarkerShown(const std::string& target = "poster") {
        const int shown = Count("content_shown");
        tracker->SetStatus(target, TrackingStatus::Tracked);
        ASSERT_TRUE(WaitFor("content_shown", shown + 1)) << target << " was not shown";
        EXPECT_TRUE(IsLiveContent(SceneControl::CurrentSpawner()->CurrentLoaded().TryGet()));
    }

    bool LoadingOverlayShown() const { return runtime->Find("LoadingCanvas") != nullptr; }

    std::unique_ptr<tools::DevBackend> backend;
    std::shared_ptr<ScriptedTracker> tracker = std::make_shared<ScriptedTracker>();
    Renderer* renderer = nullptr;
    Color32 background{};
    std::vector<TraceEvent> events;
};

// 1. A link or app code naming a marker the backend has no record for, and an image target
// whose record is missing.
TEST_F(RoadEndsTest, AMarkerWithoutRecordSaysSoAndLeavesTheScreenToTheNextMarker) {
    fs::remove(Record("ROBOT01"));
    StartApp();
    DeepLinkService::Activate("lumora://open?q=scanning/NOSUCH01");
    ASSERT_TRUE(WaitFor("content_failed"));
    RunFrames(3);
    EXPECT_FALSE(LoadingOverlayShown()) << "the dimmed overlay went with the failed road";
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::NoRecord);
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "This marker has no content yet");
    ExpectRoadFree();
    ExpectNextMarkerShown();
    tracker->SetStatus("poster", TrackingStatus::NoPose);
    ASSERT_TRUE(WaitFor("content_removed"));

    // An image target whose record is missing: said, and another print in view still works
    // while it stays in view.
    tracker->SetStatus("robot", TrackingStatus::Tracked);
    ASSERT_TRUE(WaitFor("content_failed", 2));
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "This marker has no content yet");
    ExpectRoadFree();
    ExpectNextMarkerShown("poster");
}

// 2. A model record without a bundle address.
TEST_F(RoadEndsTest, AModelRecordWithoutBundleEndsWithItsReasonAndLaterTargetsShow) {
    EditRecord("ROBOT01", "{{base}}/files/bundles/robot_Android.lmb", "");
    StartApp();
    tracker->SetStatus("robot", TrackingStatus::Tracked);
    ASSERT_TRUE(WaitFor("content_failed"));
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::UnusableRecord);
    EXPECT_EQ(ContentFailure::reason(), "the record names no bundle for its model");
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "This marker's content cannot be shown");
    ExpectRoadFree();
    tracker->SetStatus("robot", TrackingStatus::NoPose);
    RunFrames(3);
    ExpectNextMarkerShown();
}

// 3. A transparent video that cannot be opened.
TEST_F(RoadEndsTest, ATransparentVideoThatCannotOpenIsNeverShownAndLeavesNoPlane) {
    for (const auto& entry : fs::directory_iterator(content() / "files/videos")) {
        if (entry.path().filename().string().find("mascot") != std::string::npos) {
            std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << "no video here";
        }
    }
    StartApp();
    tracker->SetStatus("postcard", TrackingStatus::Tracked);
    ASSERT_TRUE(WaitFor("content_failed"));
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::VideoFailed);
    EXPECT_EQ(Count("content_shown"), 0) << "never said shown before it failed";
    ExpectRoadFree();
    const Color32 centre = CentrePixel();
    EXPECT_TRUE(Near(centre, background)) << Show(centre) << " over " << Show(background);
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "The video could not be played");
}

// 4. A model whose video downloads after the model is shown: no download text over it.
TEST_F(RoadEndsTest, AModelsVideoDownloadWritesNothingOverTheShownModel) {
    Preferences::SetInt("Cache_Video", 1);
    // The kiosk's video comes slowly from a second server, so it is still coming once the
    // model shows.
    std::ifstream in(Record("KIOSK01"), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    const std::string key = "\"get_video_url\": \"";
    const auto at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    const auto end = text.find('"', at + key.size());
    const std::string url = text.substr(at + key.size(), end - at - key.size());
    EditRecord("KIOSK01", url, server.Url("/kiosk.mp4"));
    TestReply slow = TestReply::Body(std::string(64 * 1024, 'v'), "video/mp4");
    slow.delay = std::chrono::milliseconds(1500);
    server.Serve("/kiosk.mp4", slow);
    StartApp();
    tracker->SetStatus("kiosk", TrackingStatus::Tracked);
    ASSERT_TRUE(WaitFor("content_shown"));
    const ContentSpawner* spawner = SceneControl::CurrentSpawner();
    ASSERT_TRUE(IsLiveContent(spawner->CurrentLoaded().TryGet()));
    bool saidDownload = false;
    RunUntil(
        [&] {
            for (const Text* label : FindComponentsOfType<Text>()) {
                if (label->gameObject().activeInHierarchy() &&
                    label->text.find("DownloadVDO.") != std::string::npos) {
                    saidDownload = true;
                }
            }
            return Count("download_finished") >= 2 || saidDownload;
        },
        std::chrono::seconds(10));
    EXPECT_FALSE(saidDownload) << "a download text over the shown model";
}

// 5. History or Settings opened over a print in view, then closed.
TEST_F(RoadEndsTest, AMenuScreenOverAPrintInViewShowsItsContentAgainWhenItCloses) {
    StartApp();
    tracker->SetStatus("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(WaitFor("content_shown"));
    for (const auto& [open, close] : {std::pair{"HistoryButton", "HistoryExitButton"},
                                      std::pair{"SettingButton", "SettingExitButton"}}) {
        const int shown = Count("content_shown");
        const int removed = Count("content_removed");
        ASSERT_TRUE(UIInput::Press(*runtime->Find("OptionPanelButton")->GetComponent<Button>()));
        RunFrames(1);
        ASSERT_TRUE(UIInput::Press(*runtime->Find(open)->GetComponent<Button>())) << open;
        ASSERT_TRUE(WaitFor("content_removed", removed + 1)) << open;
        RunFrames(5);
        ASSERT_TRUE(UIInput::Press(*runtime->Find(close)->GetComponent<Button>())) << close;
        ASSERT_TRUE(WaitFor("content_shown", shown + 1)) << "the print in view after " << close;
        EXPECT_TRUE(IsLiveContent(SceneControl::CurrentSpawner()->CurrentLoaded().TryGet()));
    }
}

// 6. A cache write refused as outside the content folder ends the road with its reason.
TEST_F(RoadEndsTest, ARefusedCacheWriteEndsTheRoadWithItsReason) {
    StartApp();
    // The robot's bundle folder leads out of the content folder.
    const fs::path outside = dir.path() / "elsewhere";
    fs::create_directories(outside);
    const fs::path folder = fs::path(Application::persistentDataPath()) / "DownloadContent/robot";
    fs::create_directories(folder);
    fs::create_directory_symlink(outside, folder / "Bundle");
    tracker->SetStatus("robot", TrackingStatus::Tracked);
    ASSERT_TRUE(WaitFor("content_failed"));
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::DownloadFailed);
    EXPECT_NE(ContentFailure::reason().find("outside the content folder"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(outside));
    ExpectRoadFree();
    EXPECT_EQ(First("content_shown"), -1);
}

// A history row whose video was never stored, reopened with the backend gone: the view says why.
TEST_F(RoadEndsTest, AHistoryVideoNeverStoredReopenedOfflineSaysWhy) {
    StartApp();
    tracker->SetStatus("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(WaitFor("content_shown"));
    tracker->SetStatus("poster", TrackingStatus::NoPose);
    ASSERT_TRUE(WaitFor("content_removed"));
    backend->Stop();
    ASSERT_TRUE(UIInput::Press(*runtime->Find("OptionPanelButton")->GetComponent<Button>()));
    RunFrames(1);
    ASSERT_TRUE(UIInput::Press(*runtime->Find("HistoryButton")->GetComponent<Button>()));
    RunFrames(2);
    GameObject* open = runtime->Find("HistoryOpen:poster");
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(UIInput::Press(*open->GetComponent<Button>()));
    ASSERT_TRUE(WaitFor("content_failed"));
    RunFrames(3);
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::VideoFailed);
    GameObject* line = runtime->Find("ViewStatusLine");
    ASSERT_NE(line, nullptr) << "the content view's status line is shown";
    EXPECT_EQ(line->GetComponent<Text>()->text, "The video could not be played");
}

} // namespace
} // namespace lumora::test
