/*
 * Runs image targets with offline codes through found and lost and checks who owns the road at
 * each stage. Two targets compete: a found is accepted only when no other offline road is open and
 * no content is locked, and it then posts the target's code and shows the answered content.
 * isFindingOfflineMarker keeps the road closed from that found until its content is removed or the
 * post is given up, even if the target is lost while the content loads. The tests place the lost
 * before the answer, during loading and after showing, since each stage ends the road differently.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include "RoadTestSupport.h"
#include "cache/AssetDirectory.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// Two targets, so that one can be refused while the other holds the road.
class ImageTargetHandlerTest : public RoadTest {
protected:
    // Only POSTER01 has an answer at first; a test that needs the flyer's content serves it
    // itself. Scanning is on so that a claim can be seen to stop it.
    ImageTargetHandlerTest()
        : poster_(AddTarget("poster", "POSTER01")), flyer(AddTarget("flyer", "FLYER01")) {
        ServeOffline(OfflineAnswer("POSTER01", "poster"));
        cloud->SetScanning(true);
    }

    std::size_t Posts() { return server.RequestsFor(kOfflinePath).size(); }
    // Runs frames until at least `count` requests have come in; false means they did not.
    bool PostsReach(std::size_t count) {
        return RunUntil([&] { return Posts() >= count; });
    }
    bool IsCurrentHandler(const ImageTargetHandler& handler) {
        return UserData::CurrentEventHandler().TryGet() == &handler;
    }

    ImageTargetHandler& poster_;
    ImageTargetHandler& flyer;
};

// Unlike a cloud target, this one sets isFindingOfflineMarker and posts its offline code, not its
// name.
TEST_F(ImageTargetHandlerTest, AcceptedFoundClaimsTheRoadAndPostsTheOfflineCode) {
    See("poster", TrackingStatus::Tracked);
    EXPECT_TRUE(poster_.found);
    EXPECT_TRUE(UserData::isFindingOfflineMarker);
    EXPECT_FALSE(cloud->IsScanning());
    EXPECT_TRUE(IsCurrentHandler(poster_));
    ASSERT_TRUE(ContentShown());
    const auto request = server.RequestsFor(kOfflinePath).at(0);
    ASSERT_FALSE(request.form.empty());
    EXPECT_EQ(request.form[0].second, "POSTER01");
    EXPECT_EQ(Shown()->transform().parent(), poster_.TargetTransform().get());
    EXPECT_EQ(UserData::CurrentMarkerData()->OfflineCode, "POSTER01");
}

// The flyer is refused at two stages: while the poster's road is just starting, and again once its
// content shows.
TEST_F(ImageTargetHandlerTest, FoundIsRejectedWhileAnotherTargetIsOnItsRoad) {
    See("poster", TrackingStatus::Tracked);
    See("flyer", TrackingStatus::Tracked);
    EXPECT_FALSE(flyer.found);
    EXPECT_TRUE(IsCurrentHandler(poster_));
    ASSERT_TRUE(ContentShown());
    // Still on its road while its content shows.
    See("flyer", TrackingStatus::NoPose);
    // Losing the flyer first makes this a new found event; otherwise the second refusal would not
    // be tested.
    See("flyer", TrackingStatus::Detected);
    RunFrames(5);
    EXPECT_FALSE(flyer.found);
    EXPECT_EQ(Posts(), 1u);
    EXPECT_TRUE(PanelTrace::Has("=========== REJECT MARKER FOUND ==========="));
    // The three values give the reason: the flyer is not found and nothing is locked, so the open
    // road alone refuses it.
    EXPECT_TRUE(PanelTrace::Has("isFindingOfflineMarker : True || found : False || isLockNow : "
                                "False"));
}

// Switching between ExtendedTracked and Tracked happens within one sighting, so it must neither
// post again nor replace the content.
TEST_F(ImageTargetHandlerTest, RepeatedFoundOfTheSameTargetIsRejected) {
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    const HeldContent* content = Shown();
    See("poster", TrackingStatus::ExtendedTracked);
    See("poster", TrackingStatus::Tracked);
    RunFrames(5);
    EXPECT_EQ(Posts(), 1u);
    EXPECT_EQ(Shown(), content);
    EXPECT_TRUE(poster_.found);
}

// A refusal must leave no trace in shared state: scanning goes on, no handler becomes current and
// the road stays open for later.
TEST_F(ImageTargetHandlerTest, EveryFoundIsRejectedWhileContentIsLocked) {
    LockContentHandler::isLockNow = true;
    See("poster", TrackingStatus::Tracked);
    See("flyer", TrackingStatus::Tracked);
    RunFrames(5);
    EXPECT_FALSE(poster_.found);
    EXPECT_FALSE(flyer.found);
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    EXPECT_TRUE(cloud->IsScanning());
    EXPECT_FALSE(UserData::CurrentEventHandler());
    EXPECT_EQ(Posts(), 0u);
}

// The parameter is the CacheVideoContent setting, and also whether the files are expected to
// survive.
class LostAfterShownTest : public ImageTargetHandlerTest,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(LostAfterShownTest, RemovesTheContentAndDeletesFilesThatTheSettingsDoNotKeep) {
    settings->CacheVideoContent = GetParam();
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    // Taken before the lost, to find the folders afterwards and to show that the marker itself
    // stays current.
    const auto marker = UserData::CurrentMarkerData();
    // A Ref tests false once its object is destroyed, where a plain pointer would dangle.
    const Ref<GameObject> made = Shown()->gameObject();
    // Written by hand so that there is a video to keep or delete.
    std::ofstream(marker->VideoFolderPath + "poster.mp4") << "video";
    const std::string tagFile =
        marker->MarkerFolderPath + "/" + AssetDirectory::kTagFileStem + ".txt";
    // Without this, the Deleted case would pass for a tag file that never existed.
    ASSERT_TRUE(fs::exists(tagFile));

    See("poster", TrackingStatus::NoPose);
    RunFrames(1);

    EXPECT_FALSE(poster_.found);
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_FALSE(made);
    EXPECT_EQ(fs::exists(marker->VideoFolderPath + "poster.mp4"), GetParam());
    EXPECT_EQ(fs::exists(tagFile), GetParam());
    EXPECT_TRUE(cloud->IsScanning());
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    EXPECT_FALSE(UserData::CurrentEventHandler());
    EXPECT_EQ(UserData::CurrentMarkerData(), marker) << "the marker stays current";
    // A lost after showing is the normal end of a road and must not take the emergency path used
    // when nothing is loaded.
    EXPECT_FALSE(PanelTrace::HasError("Triggered emergency lost event"));
    EXPECT_TRUE(PanelTrace::Has("ImageTargetHandler OnTrackingLost() name : poster"));

    // The road is free again for any target.
    ServeOffline(OfflineAnswer("FLYER01", "flyer"));
    See("flyer", TrackingStatus::Tracked);
    EXPECT_TRUE(flyer.found);
}

// Bool() runs the test with false and true, named Deleted and Kept.
INSTANTIATE_TEST_SUITE_P(CacheVideo, LostAfterShownTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Kept" : "Deleted"; });

// A lost during loading is put off: the handler lets go of its target at once, but the road stays
// closed until the content is shown and then removed. A cloud target locks its content in the same
// situation.
TEST_F(ImageTargetHandlerTest, LostWhileLoadingDecidesOnceAfterTheContentIsShown) {
    HeldContent::hold = true;
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return Shown() && Shown()->Waiting(); }));
    HeldContent* content = Shown();
    const Ref<GameObject> made = content->gameObject();

    See("poster", TrackingStatus::NoPose);
    EXPECT_FALSE(poster_.found);
    EXPECT_TRUE(cloud->IsScanning());
    EXPECT_EQ(Shown(), content) << "the content stays while it loads";
    EXPECT_TRUE(UserData::isFindingOfflineMarker);
    EXPECT_TRUE(processor->OnLostWhileNotLoaded);
    EXPECT_TRUE(PanelTrace::HasError("ImageTargetHandler OnEventTargetLost lost while "
                                     "processing!!"));
    // Another target still waits for this road to end.
    See("flyer", TrackingStatus::Tracked);
    EXPECT_FALSE(flyer.found);

    // Ends the loading; one frame later the postponed lost has removed the content and opened the
    // road.
    content->Show();
    RunFrames(1);
    EXPECT_FALSE(made);
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    EXPECT_FALSE(UserData::CurrentEventHandler());
    // Exactly one log line: the lost is handled once, not at the event and again after showing.
    EXPECT_EQ(LogCount("ImageTargetHandler OnTrackingLost() name : poster"), 1u);

    // The decision is spent: the next road shows its content and keeps it.
    HeldContent::hold = false;
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    // A leftover OnLostWhileNotLoaded would take the new content away during these frames.
    RunFrames(10);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(LogCount("ImageTargetHandler OnTrackingLost() name : poster"), 1u);
}

TEST_F(ImageTargetHandlerTest, LostBeforeTheAnswerStopsThePostAndNothingFollows) {
    TestReply held = TestReply::Body(OfflineAnswer("POSTER01", "poster"), "application/json");
    held.holdAfter = 0;
    server.Serve(kOfflinePath, held);
    See("poster", TrackingStatus::Tracked);
    // The request must have arrived before the target is lost; otherwise the held answer would not
    // be what is tested.
    ASSERT_TRUE(PostsReach(1));

    See("poster", TrackingStatus::NoPose);
    EXPECT_TRUE(PanelTrace::HasError("Triggered emergency lost event from : ImageTargetHandler "
                                     "|| reasons : Lost on currentloaded is null"));
    // The emergency path also cancels the running post, which is why the answer released later
    // changes nothing.
    EXPECT_TRUE(PanelTrace::HasError("Poster stop all posting"));
    EXPECT_FALSE(poster_.found);
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    EXPECT_FALSE(UserData::CurrentEventHandler());
    EXPECT_TRUE(cloud->IsScanning());

    // The answer, let go now, finds nobody listening.
    server.ReleaseHeld();
    RunFrames(30);
    EXPECT_FALSE(UserData::CurrentMarkerData()) << "the answer reached nobody";
    EXPECT_FALSE(spawner->CurrentLoaded());

    // Seen again, the target gets its content, and nothing left over from the lost road
    // takes it away.
    ServeOffline(OfflineAnswer("POSTER01", "poster"));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    RunFrames(10);
    EXPECT_TRUE(Shown());
    EXPECT_TRUE(UserData::isFindingOfflineMarker);
    EXPECT_TRUE(IsCurrentHandler(poster_));
}

// `forced` picks the way the target is lost, and `locked` is the result expected from it.
struct LockCase {
    const char* name;
    bool forced;
    bool locked;
};

class LockScreenLostTest : public ImageTargetHandlerTest,
                           public ::testing::WithParamInterface<LockCase> {};

// The record asks for a lock in both rows, and the way of losing decides: TrackingLost keeps the
// content locked, ForcedLost removes it. A cloud target locks in both cases.
TEST_P(LockScreenLostTest, OnlyATrackingLostLocksTheContent) {
    ServeOffline(OfflineAnswer("POSTER01", "poster", "yes"));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    ASSERT_TRUE(UserData::CurrentMarkerData()->LockScreen);
    HeldContent* content = Shown();

    if (GetParam().forced) {
        poster_.ForceLostObjectOnError("Test", "why", false);
        EXPECT_TRUE(PanelTrace::HasError("ImageTargetHandler force lost from : Test || ErrorMsg "
                                         ": why"));
    } else {
        See("poster", TrackingStatus::NoPose);
    }

    EXPECT_FALSE(poster_.found);
    EXPECT_TRUE(cloud->IsScanning());
    EXPECT_EQ(LockContentHandler::isLockNow.get(), GetParam().locked);
    if (GetParam().locked) {
        // On screen under the anchor, and the road counts as not finished until the release.
        ASSERT_EQ(Shown(), content);
        // `content` may be read here because the assertion above has shown that it is still the
        // current object.
        EXPECT_EQ(content->transform().parent(), lock->onLock.get());
        EXPECT_TRUE(UserData::isFindingOfflineMarker);
        EXPECT_TRUE(IsCurrentHandler(poster_));
        // Both the lock and the open road stand against the flyer at this point.
        See("flyer", TrackingStatus::Tracked);
        EXPECT_FALSE(flyer.found) << "locked content blocks every found";
    } else {
        EXPECT_FALSE(spawner->CurrentLoaded());
        EXPECT_FALSE(UserData::isFindingOfflineMarker);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LockScreenLostTest,
                         ::testing::Values(LockCase{"TrackingLost", false, true},
                                           LockCase{"ForcedLost", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The handler was never found, so it has nothing to give up: no emergency is logged and the scan
// is not disturbed.
TEST_F(ImageTargetHandlerTest, ForcedLostOfAnIdleHandlerDoesNothing) {
    poster_.ForceLostObjectOnError("Test", "why", true);
    EXPECT_FALSE(PanelTrace::HasError("Triggered emergency lost event"));
    EXPECT_TRUE(cloud->IsScanning());
}

} // namespace
} // namespace lumora::test
