/*
 * Runs the app twice over one data folder to check what the cloud recognition road leaves on the
 * device for the next run. A trace sink collects the app's events in a vector, and the tests show
 * a picture to the synthetic camera, then wait for named events before looking at the backend's
 * posts, the scene or the kept files. The backend must be started before the first StartApp.
 * EndApp goes between two runs: it empties the events, so later counts speak of the new run alone.
 */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "AppRegistration.h"
#include "CloudService.h"
#include "DevBackend.h"
#include "HttpEngineTest.h"
#include "TrackerSetup.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "content/BaseLoadedAsset.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/ar/cloud/CloudTargetStore.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/engine/Application.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "platform/engine/UI.h"
#include "scenes/ImageTargets.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "tracking/CloudTargetHandler.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The whole viewer from synthetic camera pixels, with the vision tracker and the cloud
// recognition client, against the development backend on 127.0.0.1 serving a copy of the
// sample content.
class CloudRoadTest : public HttpEngineTest {
protected:
    // The sample content is copied because one test overwrites a picture in it. The backend is
    // only constructed here; each test starts it, and one stops it again between its two runs.
    CloudRoadTest() {
        fs::copy(LUMORA_SAMPLE_CONTENT_DIR, content.path(), fs::copy_options::recursive);
        tools::DevBackendOptions options;
        options.contentDir = content.str();
        options.databasePath = (dir.path() / "backend.sqlite").string();
        backend = std::make_unique<tools::DevBackend>(options);
    }
    // The sink's lambda captures this fixture, so it is removed before the events vector goes. The
    // runtime is stopped in the body because members are destroyed after it, which keeps the
    // backend alive until the app has ended.
    ~CloudRoadTest() override {
        tracker.reset();
        Trace::SetSink({});
        StopRuntime();
    }

    // Starts the viewer in this runtime and waits for the main scene (and its main state, which
    // the version check holds back while the backend is away).
    void StartApp(bool mainState = true) {
        // The addresses, the targets folder and the tracker are set up before the first scene
        // loads, since the app begins its road from there.
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
        BackendSettings::backendBaseUrl = backend->baseUrl();
        InternetChecker::connectivityProbeUrl = backend->probeUrl();
        app::PackagedTargetsFolder = content.str() + "/targets";
        app::TrackerOptions options;
        options.tracker = "vision";
        options.camera = "synthetic";
        tracker = std::make_unique<app::TrackerSetup>(
            options, content.str(), Application::persistentDataPath(), nullptr, backend->baseUrl());
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        ASSERT_TRUE(RunUntil([mainState] {
            return mainState ? MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() !=
                                   nullptr
                             : MainSceneControl::Instance.get().TryGet() != nullptr;
        }));
    }
    // Ends the viewer's run; the data folder stays for the next.
    void EndApp() {
        // The tracker goes before the runtime it was made in. Without the cleared events, the
        // second run would find the first run's cloud_answer and its waits would end at once.
        tracker.reset();
        StopRuntime();
        events.clear();
        StartRuntime();
    }

    void Show(const std::string& picture) {
        std::string error;
        // A failed ASSERT in a helper leaves only the helper, so the test itself carries on to its
        // next wait, with the tracker's error already printed.
        ASSERT_TRUE(tracker->vision()->ShowTarget(picture, CameraMotion::Still, error)) << error;
    }
    void Hide() {
        std::string error;
        ASSERT_TRUE(tracker->vision()->HideTarget(error)) << error;
    }

    // With an empty key the name alone decides and the value is ignored, so Saw("video_started")
    // accepts that event with whatever fields it has.
    bool Saw(const std::string& name, const std::string& key = {},
             const TraceValue& value = TraceValue{std::string()}) const {
        return Count(name, key, value) > 0;
    }
    std::size_t Count(const std::string& name, const std::string& key = {},
                      const TraceValue& value = TraceValue{std::string()}) const {
        return std::count_if(events.begin(), events.end(), [&](const TraceEvent& e) {
            if (e.name != name) {
                return false;
            }
            if (key.empty()) {
                return true;
            }
            // The first field with the key decides. Values are variants and compare equal only
            // when their types match too, which is why callers wrap text as
            // std::string("billboard") and pass a plain true for a flag.
            for (const auto& [k, v] : e.fields) {
                if (k == key) {
                    return v == value;
                }
            }
            return false;
        });
    }
    // Events recorded before the call count as well, so a step that has already passed returns
    // true without a wait. The limit is 60 seconds because the road includes recognition from
    // pixels and a download.
    bool Until(const std::string& name, const std::string& key = {},
               const TraceValue& value = TraceValue{std::string()}) {
        return RunUntil([&] { return Saw(name, key, value); }, 60s);
    }
    // Gives null while the recognizer, the target or its handler does not exist, so it can be
    // polled from the moment the scene loads.
    CloudTargetHandler* Handler(const std::string& name) {
        auto* cloud = FindComponentOfType<CloudRecognizer>();
        TrackedTarget* target = cloud ? cloud->FindTarget(name) : nullptr;
        return target ? target->GetComponent<CloudTargetHandler>() : nullptr;
    }
    // The tests look into this folder directly, so the name has to stay the one the app keeps its
    // cloud targets under.
    fs::path Kept() const { return fs::path(Application::persistentDataPath()) / "CloudTargets"; }

    TempDir content;
    std::unique_ptr<tools::DevBackend> backend;
    std::unique_ptr<app::TrackerSetup> tracker;
    std::vector<TraceEvent> events;
};

TEST_F(CloudRoadTest, OnlinePosterFoundThroughTheServiceThenOnTheDeviceWithTheBackendStopped) {
    ASSERT_TRUE(backend->Start());
    StartApp();
    Show("billboard");
    ASSERT_TRUE(Until("cloud_answer", "target", std::string("billboard")));
    ASSERT_TRUE(Until("cloud_target_kept", "target", std::string("billboard")));
    ASSERT_TRUE(Until("video_started"));

    // Its record was asked for by its name, and its content is on the cloud target.
    const auto posts = backend->Posts();
    // ASSERT rather than EXPECT, because the lines below index posts[0]. One recognition must lead
    // to exactly one post.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].endpoint, "online");
    EXPECT_EQ(posts[0].markerId, "billboard");
    EXPECT_EQ(posts[0].activity, "scanning");
    EXPECT_EQ(UserData::CurrentMarkerData()->MarkerMode, "online");
    CloudTargetHandler* handler = Handler("billboard");
    ASSERT_TRUE(handler);
    EXPECT_TRUE(handler->found);
    auto* spawner = MainSceneControl::Instance.get()->contentSpawner.TryGet();
    ASSERT_TRUE(spawner->CurrentLoaded());
    // The content hangs under the target's own transform, which lets it follow the poster while
    // that is tracked.
    EXPECT_EQ(spawner->CurrentLoaded()->transform().parent(), handler->TargetTransform().get());
    // Kept on the device.
    EXPECT_TRUE(fs::exists(Kept() / CloudTargetStore::kIndexFile));
    EXPECT_TRUE(fs::exists(Kept() / CloudTargetStore::FileNameFor("billboard")));

    // Out of view: the record allows the lock, so the content stays on the screen.
    Hide();
    ASSERT_TRUE(Until("content_locked"));
    EXPECT_TRUE(LockContentHandler::isLockNow);
    EXPECT_TRUE(spawner->CurrentLoaded());
    const Ref<Button> qr = MainSceneStateManager::GetStateByType<MainState>()->qrButton;
    ASSERT_TRUE(qr);
    EXPECT_FALSE(qr->gameObject().activeSelf()) << "no QR code while content is locked";
    // No frames run between the press and the two checks, so the button has to clear the content
    // and bring the QR button back within the press itself.
    ASSERT_TRUE(UIInput::Press(*LockContentHandler::Instance.get()->ClearLockButton()));
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_TRUE(qr->gameObject().activeSelf());

    // The next run, with the backend gone: the poster is found on the device at once.
    EndApp();
    // Stopped after the first app has ended and before the second starts, so nothing in the second
    // run can be answered by the service.
    backend->Stop();
    StartApp(false);
    Show("billboard");
    ASSERT_TRUE(Until("target_status", "target", std::string("billboard")));
    // The handler is looked up afresh on each poll and checked for null first, since the target
    // may appear only after some frames.
    ASSERT_TRUE(RunUntil([&] { return Handler("billboard") && Handler("billboard")->found; }, 60s));
    // A zero here means something only because EndApp emptied the events: the first run did record
    // a cloud_answer for the same target.
    EXPECT_EQ(Count("cloud_answer", "target", std::string("billboard")), 0u)
        << "no recognition by the service";
    EXPECT_TRUE(RunUntil([&] {
        // The name is tested first, so fields[2] is read only on request_sent events. The body is
        // found by position, and std::get throws if that third field is not text, so a change to
        // the event's field order breaks this check.
        return std::any_of(events.begin(), events.end(), [](const TraceEvent& e) {
            return e.name == "request_sent" &&
                   std::get<std::string>(e.fields[2].second).starts_with("target_id=billboard");
        });
    })) << "its road starts: the name is posted";
}

TEST_F(CloudRoadTest, AKeptTargetWhosePictureChangedIsReplacedOnItsNextRecognition) {
    ASSERT_TRUE(backend->Start());
    StartApp();
    Show("billboard");
    ASSERT_TRUE(Until("cloud_target_kept", "target", std::string("billboard")));
    // The version is copied into a string because the store it comes from is a temporary that ends
    // with this statement.
    const std::string before = CloudTargetStore(Kept().string(), 16).Find("billboard")->version;
    EndApp();

    // The service's copy changes; the poster on the wall with it.
    cv::imwrite((content.path() / "cloud/billboard.png").string(),
                PictureGenerator::Picture(4102, {320, 240}));
    // Waits until the backend has built its targets a second time, so the next run is not matched
    // against the service's old picture.
    ASSERT_TRUE(RunUntil([&] { return backend->cloud().builds() >= 2; }, 60s));
    StartApp();
    Show("billboard");
    // Waiting for replaced=true rather than for the name tells this apart from a first keeping,
    // which the earlier run already showed.
    ASSERT_TRUE(Until("cloud_target_kept", "replaced", true));
    const std::string after = CloudTargetStore(Kept().string(), 16).Find("billboard")->version;
    EXPECT_NE(after, before);
    ASSERT_TRUE(Until("target_status", "target", std::string("billboard")))
        << "the new picture is followed";
}

} // namespace
} // namespace lumora::test
