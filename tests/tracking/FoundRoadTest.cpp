// The road begins at the accepted found: its first step awaits the poster's fetch of the
// record. A target lost while the record is on its way stops the road and its post; a newer
// road makes an older one still fetching give way; a scene change ends a road still fetching,
// and does not wait for an answer still being read.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "RoadTestSupport.h"
#include "platform/engine/Application.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "tracking/QrContentLoader.h"
#include "ui/ContentFailure.h"
#include "ui/UIControl.h"

namespace lumora::test {
namespace {

TestReply Held(const std::string& body) {
    TestReply reply = TestReply::Body(body, "application/json");
    reply.holdAfter = 0;
    return reply;
}

class FoundRoadTest : public RoadTest {
protected:
    FoundRoadTest() : poster01(AddTarget("poster", "POSTER01")) {}

    ImageTargetHandler& poster01;
};

TEST_F(FoundRoadTest, ATargetLostWhileItsRecordComesStopsTheRoadAndItsPost) {
    server.Serve(kOfflinePath, Held(OfflineAnswer("POSTER01", "poster")));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return server.RequestsFor(kOfflinePath).size() == 1; }));
    EXPECT_TRUE(processor->IsFetching());
    EXPECT_FALSE(processor->IsProcessing()) << "processing begins with the record";

    See("poster", TrackingStatus::NoPose);

    EXPECT_FALSE(processor->IsFetching());
    EXPECT_TRUE(PanelTrace::HasError("MarkerDataProcessor stops a road still waiting for its "
                                     "record"));
    EXPECT_TRUE(PanelTrace::HasError("Poster stop all posting"));
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    EXPECT_FALSE(poster01.found);
    // The answer, once it comes, makes nothing current and shows nothing.
    server.ReleaseHeld();
    RunFrames(20);
    EXPECT_EQ(UserData::CurrentMarkerData(), nullptr);
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_FALSE(processor->IsProcessing());
    EXPECT_EQ(runtime->exceptionCount(), 0);

    // The pipeline is free: the print seen again is shown.
    ServeOffline(OfflineAnswer("POSTER01", "poster"));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    EXPECT_EQ(UserData::CurrentMarkerData()->OfflineCode, "POSTER01");
}

// A newer road asked for while an older one still fetches takes the screen. A post of the same
// kind stops the older post at once; one of the other kind goes on, and its record, once it
// comes, asks whether a newer road began meanwhile and gives way.
TEST_F(FoundRoadTest, ANewerRoadReplacesAnOlderOneStillFetching) {
    // A cloud target's online post is held; an image target found meanwhile takes the road.
    CloudTargetHandler& billboard = AddCloudTarget("billboard");
    server.Serve(kOnlinePath, Held(OnlineAnswer("billboard", "billboard")));
    See("billboard", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return server.RequestsFor(kOnlinePath).size() == 1; }));
    ASSERT_TRUE(billboard.found);
    ServeOffline(OfflineAnswer("POSTER01", "poster"));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    const auto newer = UserData::CurrentMarkerData();
    ASSERT_EQ(newer->OfflineCode, "POSTER01");
    const Ref<BaseLoadedAsset> shown = spawner->CurrentLoaded();

    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([] {
        return PanelTrace::HasError(
            "MarkerDataProcessor the record of billboard came after a newer road began; it "
            "gives way");
    }));
    RunFrames(5);
    EXPECT_EQ(UserData::CurrentMarkerData(), newer) << "the older record never became current";
    EXPECT_EQ(spawner->CurrentLoaded().TryGet(), shown.TryGet());
    EXPECT_FALSE(processor->IsProcessing());

    // A code naming an offline marker while the print's road fetches: the code's post stops
    // the print's at once, and only the code's record is shown.
    See("poster", TrackingStatus::NoPose);
    See("billboard", TrackingStatus::NoPose);
    RunFrames(2);
    server.Serve(kOfflinePath, Held(OfflineAnswer("POSTER01", "poster")));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return server.RequestsFor(kOfflinePath).size() == 2; }));
    ServeOffline(OfflineAnswer("CODE01", "code"));
    QrContentLoader::markerID = std::string("CODE01");
    QrContentLoader::IsTrackingOffline = true;
    control->SetupMarkerFromQrCode();
    ASSERT_TRUE(ContentShown());
    server.ReleaseHeld();
    RunFrames(10);
    EXPECT_EQ(UserData::CurrentMarkerData()->OfflineCode, "CODE01");
    EXPECT_TRUE(LockContentHandler::isLockNow) << "a code's content is shown locked";
}

TEST_F(FoundRoadTest, ASceneChangeEndsARoadStillFetching) {
    SceneManager::RegisterScene("Other", [] { GameObject::Create("OtherRoot"); });
    server.Serve(kOfflinePath, Held(OfflineAnswer("POSTER01", "poster")));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return server.RequestsFor(kOfflinePath).size() == 1; }));

    SceneManager::LoadScene("Other");
    RunFrames(2);
    ASSERT_EQ(SceneManager::GetActiveScene().name(), "Other");
    server.ReleaseHeld();
    RunFrames(20);
    EXPECT_EQ(UserData::CurrentMarkerData(), nullptr);
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

// The answer is being read when the scene goes: the scene change does not wait for it, and
// what it would have brought back is dropped.
TEST_F(FoundRoadTest, ASceneChangeDoesNotWaitForAnAnswerBeingRead) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
        bool timedOut = false;
        bool left = false;
    };
    auto gate = std::make_shared<Gate>();
    MarkerDataPoster::answerReader = [gate](const std::string& body, const std::string& id) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->timedOut =
            !gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
        MarkerAnswer answer = ReadMarkerAnswer(body, id);
        gate->left = true;
        gate->changed.notify_all();
        return answer;
    };
    SceneManager::RegisterScene("Other", [] { GameObject::Create("OtherRoot"); });
    ServeOffline(OfflineAnswer("POSTER01", "poster"));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] {
        std::lock_guard lock(gate->mutex);
        return gate->entered;
    }));

    SceneManager::LoadScene("Other");
    RunFrames(2); // the poster goes here; had it joined its reader, this would wait 10 s
    {
        std::unique_lock lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
        ASSERT_TRUE(
            gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->left; }));
        EXPECT_FALSE(gate->timedOut) << "the scene change waited for the answer being read";
    }
    RunFrames(5);
    EXPECT_EQ(UserData::CurrentMarkerData(), nullptr) << "the answer read was dropped";
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

} // namespace
} // namespace lumora::test

namespace lumora::test {
namespace {

// A record whose cache folder cannot be made (a file stands where the folder goes): the road
// ends with the reason, the marker that was current stays, and the print is tried again once
// it is seen again.
TEST_F(FoundRoadTest, ARecordWhoseFolderCannotBeMadeEndsItsRoadWithTheReason) {
    const std::filesystem::path root =
        std::filesystem::path(Application::persistentDataPath()) / "DownloadContent";
    std::filesystem::create_directories(root);
    std::ofstream(root / "poster") << "in the way";
    ServeOffline(OfflineAnswer("POSTER01", "poster"));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([] { return ContentFailure::Latest() != ContentFailure::Kind::None; }));
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::DownloadFailed);
    EXPECT_NE(ContentFailure::reason().find("its cache folder cannot be made ready"),
              std::string::npos)
        << ContentFailure::reason();
    EXPECT_EQ(UserData::CurrentMarkerData(), nullptr);
    EXPECT_FALSE(UserData::isFindingOfflineMarker) << "the road is free for the next marker";
    EXPECT_FALSE(processor->IsProcessing());
    EXPECT_FALSE(spawner->CurrentLoaded());

    std::filesystem::remove(root / "poster");
    See("poster", TrackingStatus::NoPose);
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
}

} // namespace
} // namespace lumora::test

namespace lumora::test {
namespace {

// A code's road stopped before its record came (a print lost meanwhile raised the emergency
// event): its loading display goes with it, so the screen takes taps again.
TEST_F(FoundRoadTest, ACodesRoadStoppedBeforeItsRecordTakesItsLoadingDisplayAlong) {
    GameObject& loading = GameObject::Create("LoadingCanvas");
    UIControl::_LoadingCanvas = Ref<GameObject>(loading);
    server.Serve(kOfflinePath, Held(OfflineAnswer("POSTER01", "poster")));
    server.Serve(kOnlinePath, Held(OnlineAnswer("code-target", "code")));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return server.RequestsFor(kOfflinePath).size() == 1; }));
    UIControl::EnableLoadingCanvas(true, "test link");
    QrContentLoader::markerID = std::string("code-target");
    QrContentLoader::IsTrackingOffline = false;
    control->SetupMarkerFromQrCode();
    ASSERT_TRUE(RunUntil([&] { return server.RequestsFor(kOnlinePath).size() == 1; }));

    See("poster", TrackingStatus::NoPose); // no content: the emergency event

    EXPECT_FALSE(processor->IsFetching());
    EXPECT_FALSE(loading.activeSelf()) << "the code's loading display stayed";
    server.ReleaseHeld();
    RunFrames(20);
    EXPECT_EQ(UserData::CurrentMarkerData(), nullptr);
    EXPECT_FALSE(spawner->CurrentLoaded());
}

} // namespace
} // namespace lumora::test

namespace lumora::test {
namespace {

// A capture post of the same kind stops a scan's post still waiting: the road ends, and the
// other prints are no longer refused on its account.
TEST_F(FoundRoadTest, ARoadWhosePostACapturePostStoppedLeavesTheRoadFree) {
    server.Serve(kOfflinePath, Held(OfflineAnswer("POSTER01", "poster")));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return server.RequestsFor(kOfflinePath).size() == 1; }));
    ASSERT_TRUE(UserData::isFindingOfflineMarker);

    poster->PostOfflineMarkerData("OTHER01", "capture", {});
    RunFrames(2);

    EXPECT_FALSE(processor->IsFetching());
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    server.ReleaseHeld();
    RunFrames(20);
    EXPECT_EQ(UserData::CurrentMarkerData(), nullptr) << "the stopped post handed nothing on";
    EXPECT_FALSE(spawner->CurrentLoaded());
}

} // namespace
} // namespace lumora::test
