/*
 * Runs the app from its first scene to a playing poster video and back to an empty view, then
 * checks what the backend logged and what stayed in the cache folder. The fixture's trace sink
 * gathers event names in the order they come, and the test steps the runtime until the name it
 * waits for is among them. The backend is built with the fixture but started in the test, since
 * its addresses are read after Start and have to be in the settings before the first scene loads.
 */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppRegistration.h"
#include "DevBackend.h"
#include "HttpEngineTest.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "cache/AssetDirectory.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/ar/TrackerManager.h"
#include "platform/engine/Application.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "scenes/ImageTargets.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "tracking/MainSceneControl.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// The whole viewer against the development backend serving the sample content, with the
// tracker driven by hand: one marker from start-up to a playing video and back.
class FirstRoadTest : public HttpEngineTest {
protected:
    FirstRoadTest() {
        tools::DevBackendOptions options;
        options.contentDir = std::string(LUMORA_SAMPLE_CONTENT_DIR);
        options.databasePath = (dir.path() / "backend.sqlite").string();
        backend = std::make_unique<tools::DevBackend>(options);
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event.name); });
    }
    // The sink writes into this fixture's events, so it is cleared before the members are
    // destroyed. Stopping the runtime here in the body matters too: backend is destroyed only
    // after the body ends.
    ~FirstRoadTest() override {
        Trace::SetSink({});
        StopRuntime(); // the app goes before its backend
    }

    bool Seen(const std::string& name) const {
        return std::find(events.begin(), events.end(), name) != events.end();
    }
    // The index of the first event of that name, or events.size() when there is none: after two
    // events, the second gives 1 and a name that never came gives 2.
    std::size_t Position(const std::string& name) const {
        return static_cast<std::size_t>(std::find(events.begin(), events.end(), name) -
                                        events.begin());
    }

    std::unique_ptr<tools::DevBackend> backend;
    std::vector<std::string> events;
};

TEST_F(FirstRoadTest, PosterIsSeenPlaysItsVideoAndGoesWhenLost) {
    ASSERT_TRUE(backend->Start());
    BackendSettings::backendBaseUrl = backend->baseUrl();
    InternetChecker::connectivityProbeUrl = backend->probeUrl();
    app::PackagedTargetsFolder = std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/targets";
    auto tracker = std::make_shared<ScriptedTracker>();
    TrackerManager::Instance().SetDriver(tracker);
    app::RegisterApp();
    SceneManager::LoadScene(app::FirstScene());
    ASSERT_TRUE(RunUntil([] {
        return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
    }));

    tracker->SetStatus("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return Seen("video_started"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(Seen("content_spawned"));
    EXPECT_LT(Position("content_spawned"), Position("content_activated"));
    EXPECT_TRUE(UserData::isFindingOfflineMarker);
    auto* spawner = MainSceneControl::Instance.get()->contentSpawner.TryGet();
    ASSERT_TRUE(spawner && spawner->CurrentLoaded());
    const auto marker = UserData::CurrentMarkerData();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->OfflineCode, "POSTER01");

    tracker->SetStatus("poster", TrackingStatus::NoPose);
    ASSERT_TRUE(RunUntil([&] { return Seen("content_removed"); }));
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    EXPECT_FALSE(UserData::CurrentEventHandler());

    // The backend's log: the offline scanning post, and the view it was counted for.
    const auto posts = backend->Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].endpoint, "offline");
    EXPECT_EQ(posts[0].markerId, "POSTER01");
    EXPECT_EQ(posts[0].activity, "scanning");
    EXPECT_EQ(posts[0].platform, "Android");
    // The view is waited for, not read once: it need not have reached the backend by the time the
    // content is gone.
    ASSERT_TRUE(RunUntil([&] { return backend->ViewCount(1) >= 1; }));

    // The app's settings keep cached content, so the marker's folder and record stay.
    const fs::path folder =
        fs::path(Application::persistentDataPath()) / "DownloadContent" / "poster";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(RunUntil([&] { return fs::exists(folder / AssetDirectory::kThumbnailFileName); }))
        << "the thumbnail is cached beside the record";
    // Read back from disk, so the two checks below test the stored record and not the marker still
    // held in UserData.
    const auto stored = AssetDirectory::ReadTrackingMarkerFile(
        (folder / (std::string(AssetDirectory::kTagFileStem) + ".txt")).string());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->OfflineCode, "POSTER01");
    EXPECT_EQ(stored->MarkerName, "Poster");
}

} // namespace
} // namespace lumora::test
