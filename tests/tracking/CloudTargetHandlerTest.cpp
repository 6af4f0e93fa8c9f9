/*
 * Drives a cloud target's handler through being found, refused, lost and found again, with
 * scripted tracking and a test server that answers the posts. A test changes a target's status
 * with See, lets frames run, and then reads shared state: the current handler and marker record in
 * UserData, the lock flag, the spawner's loaded content and the lines kept by PanelTrace. Answers
 * have to be served before the target is seen, because being found is what sends the post. Two
 * case tables cover the refusals and what becomes of shown content when its target goes.
 */
#include <string>

#include "RoadTestSupport.h"
#include "platform/ar/cloud/ScriptedCloudRecognition.h"

namespace lumora::test {
namespace {

class CloudTargetHandlerTest : public RoadTest {
protected:
    // Scanning starts switched on, so a test that finds it off after a found knows the claim
    // stopped it.
    CloudTargetHandlerTest() : billboard(AddCloudTarget("billboard")) {
        ServeOnline(OnlineAnswer("billboard", "billboard"));
        cloud->SetScanning(true);
    }

    // Counts requests to the online path alone; a poster's offline post in the same test leaves
    // the number unchanged.
    std::size_t Posts() { return server.RequestsFor(kOnlinePath).size(); }
    // Compares addresses, so another handler with the same trackable name would not pass.
    bool IsCurrentHandler(const CloudTargetHandler& handler) {
        return UserData::CurrentEventHandler().TryGet() == &handler;
    }
    // Content of the record answered, found and shown.
    void FoundAndShown(const std::string& lockScreen) {
        // Takes the place of the answer served by the constructor, so that the record carries the
        // lock setting the test asks for.
        ServeOnline(OnlineAnswer("billboard", "billboard", lockScreen));
        See("billboard", TrackingStatus::Tracked);
        ASSERT_TRUE(ContentShown());
    }

    CloudTargetHandler& billboard;
};

TEST_F(CloudTargetHandlerTest, FoundClaimsTheRoadAndPostsTheNameAsTheOnlineId) {
    See("billboard", TrackingStatus::Tracked);
    EXPECT_TRUE(billboard.found);
    EXPECT_EQ(billboard.trackableName, "billboard");
    EXPECT_FALSE(cloud->IsScanning());
    EXPECT_TRUE(IsCurrentHandler(billboard));
    ASSERT_TRUE(ContentShown());
    const auto request = server.RequestsFor(kOnlinePath).at(0);
    ASSERT_FALSE(request.form.empty());
    EXPECT_EQ(request.form[0], (std::pair<std::string, std::string>{"target_id", "billboard"}));
    EXPECT_EQ(request.form[3].second, "scanning");
    // Content hangs under its target while that target is tracked; locking later moves it to
    // another parent.
    EXPECT_EQ(Shown()->transform().parent(), billboard.TargetTransform().get());
    EXPECT_EQ(UserData::CurrentMarkerData()->MarkerMode, "online");
    EXPECT_FALSE(UserData::isFindingOfflineMarker) << "a cloud road never sets it";
}

struct RejectCase {
    const char* name;
    bool locked;
    bool offlineLoading;
};

class CloudRejectTest : public CloudTargetHandlerTest,
                        public ::testing::WithParamInterface<RejectCase> {};

TEST_P(CloudRejectTest, NoClaimWhileLockedOrProcessing) {
    if (GetParam().locked) {
        LockContentHandler::isLockNow = true;
    }
    if (GetParam().offlineLoading) {
        // Has to be set before the poster is seen: its content then stays waiting, which keeps the
        // offline road busy while the billboard appears.
        HeldContent::hold = true;
        AddTarget("poster", "POSTER01");
        ServeOffline(OfflineAnswer("POSTER01", "poster"));
        See("poster", TrackingStatus::Tracked);
        ASSERT_TRUE(RunUntil([&] { return Shown() && Shown()->Waiting(); }));
    }
    cloud->SetScanning(true);
    See("billboard", TrackingStatus::Tracked);
    // Gives a post sent by mistake the time to reach the server before the count is checked.
    RunFrames(5);
    EXPECT_FALSE(billboard.found);
    EXPECT_EQ(Posts(), 0u);
    EXPECT_FALSE(IsCurrentHandler(billboard));
    // The trace gives the found and lock flags but not the loading state: in the
    // OfflineContentLoading case both read False, although the target is refused.
    EXPECT_TRUE(PanelTrace::Has(std::string("Cloud OnTargetFound reject >> found : False || "
                                            "islockNow : ") +
                                (GetParam().locked ? "True" : "False")));
    // The flag is static and outlives this test, so it is put back for content spawned later.
    HeldContent::hold = false;
}

INSTANTIATE_TEST_SUITE_P(Table, CloudRejectTest,
                         ::testing::Values(RejectCase{"Locked", true, false},
                                           RejectCase{"OfflineContentLoading", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudTargetHandlerTest, RepeatedFoundIsRejected) {
    FoundAndShown("notlock");
    const HeldContent* content = Shown();
    // Going from Tracked to ExtendedTracked reports the target as found a second time while its
    // claim still stands. One post and the same content pointer show that nothing was restarted.
    See("billboard", TrackingStatus::ExtendedTracked);
    RunFrames(5);
    EXPECT_EQ(Posts(), 1u);
    EXPECT_EQ(Shown(), content);
    EXPECT_TRUE(PanelTrace::Has("Cloud OnTargetFound reject >> found : True || islockNow : False"));
}

TEST_F(CloudTargetHandlerTest, EmptyNameClaimsButPostsNothing) {
    CloudTargetHandler& unnamed = AddCloudTarget("");
    See("", TrackingStatus::Tracked);
    RunFrames(5);
    EXPECT_TRUE(unnamed.found) << "claimed until its target is lost";
    EXPECT_FALSE(cloud->IsScanning());
    EXPECT_EQ(Posts(), 0u);
    EXPECT_FALSE(UserData::CurrentEventHandler());
    EXPECT_FALSE(PanelTrace::HasError("CloudTargetHandler"));
    // This claim never made its handler current and loaded no content, so the loss has just the
    // claim to release and scanning to restart.
    See("", TrackingStatus::NoPose);
    EXPECT_FALSE(unnamed.found);
    EXPECT_TRUE(cloud->IsScanning());
}

struct LostCase {
    const char* name;
    const char* lockScreen;
    bool forced;
    // The expected outcome, while lockScreen and forced are the inputs. For example, "lock" with
    // forced set still expects true.
    bool locked;
};

class CloudLostTest : public CloudTargetHandlerTest,
                      public ::testing::WithParamInterface<LostCase> {};

TEST_P(CloudLostTest, LostContentIsLockedWhenItsRecordAllowsAndRemovedWhenNot) {
    FoundAndShown(GetParam().lockScreen);
    // Kept from before the loss, to prove that locking keeps the very same object and does not
    // spawn a replacement.
    HeldContent* content = Shown();
    if (GetParam().forced) {
        billboard.ForceLostObjectOnError("Test", "why", false);
        EXPECT_TRUE(PanelTrace::HasError("CloudTargetHandler force lost from : Test || ErrorMsg "
                                         ": why"));
    } else {
        See("billboard", TrackingStatus::NoPose);
    }
    EXPECT_FALSE(billboard.found);
    EXPECT_TRUE(cloud->IsScanning());
    EXPECT_EQ(LockContentHandler::isLockNow.get(), GetParam().locked);
    if (GetParam().locked) {
        EXPECT_EQ(Shown(), content);
        // Moved from the target's transform to the lock's own, so the content no longer depends on
        // a target that is out of view.
        EXPECT_EQ(content->transform().parent(), lock->onLock.get());
        EXPECT_TRUE(IsCurrentHandler(billboard)) << "stays current while its content is locked";
    } else {
        EXPECT_FALSE(spawner->CurrentLoaded());
        EXPECT_FALSE(UserData::CurrentEventHandler());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloudLostTest,
    ::testing::Values(LostCase{"NotLock", "notlock", false, false},
                      LostCase{"Lock", "lock", false, true},
                      // Unlike an image target, a forced lost locks a lock-screen marker.
                      LostCase{"ForcedLock", "lock", true, true},
                      LostCase{"ForcedNotLock", "notlock", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudTargetHandlerTest, LostWhileLoadingEndsLockedOnceShownWhateverTheRecord) {
    HeldContent::hold = true;
    See("billboard", TrackingStatus::Tracked);
    // The loss must come after the record has arrived and its content is spawned but still
    // waiting. A loss before the record takes a different path, which stops the post.
    ASSERT_TRUE(RunUntil([&] { return Shown() && Shown()->Waiting(); }));
    ASSERT_FALSE(UserData::CurrentMarkerData()->LockScreen);
    HeldContent* content = Shown();
    See("billboard", TrackingStatus::NoPose);
    // The loss is only noted here, since content that is not yet shown cannot be locked; the lock
    // follows once Show lets it finish.
    EXPECT_TRUE(processor->OnLostWhileNotLoaded);
    EXPECT_FALSE(LockContentHandler::isLockNow);

    content->Show();
    RunFrames(1);
    EXPECT_TRUE(LockContentHandler::isLockNow);
    EXPECT_EQ(Shown(), content);
    EXPECT_EQ(content->transform().parent(), lock->onLock.get());
    EXPECT_FALSE(UserData::CurrentEventHandler()) << "forgotten after a postponed lock";
    HeldContent::hold = false;
}

TEST_F(CloudTargetHandlerTest, SameTargetLostAndFoundAgainPostsAgainAndSpawnsAnew) {
    FoundAndShown("notlock");
    // The id is compared and not the pointer, because the first content is removed and a new
    // object could be given the same address.
    const auto firstId = Shown()->GetInstanceID();
    See("billboard", TrackingStatus::NoPose);
    ASSERT_FALSE(spawner->CurrentLoaded());

    See("billboard", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    EXPECT_EQ(Posts(), 2u);
    EXPECT_NE(Shown()->GetInstanceID(), firstId);
    EXPECT_TRUE(IsCurrentHandler(billboard));
}

TEST_F(CloudTargetHandlerTest, LostBeforeTheAnswerStopsThePostAndNothingFollows) {
    TestReply held = TestReply::Body(OnlineAnswer("billboard", "billboard"), "application/json");
    // Keeps the answer back until ReleaseHeld, so the request is known to have arrived while the
    // handler still has no record.
    held.holdAfter = 0;
    server.Serve(kOnlinePath, held);
    See("billboard", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return Posts() >= 1; }));

    See("billboard", TrackingStatus::NoPose);
    EXPECT_TRUE(PanelTrace::HasError("Triggered emergency lost event from : CloudTargetHandler "
                                     "|| reasons : Lost on currentloaded is null"));
    EXPECT_FALSE(billboard.found);
    EXPECT_FALSE(UserData::CurrentEventHandler());
    EXPECT_TRUE(cloud->IsScanning());
    // Released after the loss on purpose: the frames that follow give the late answer every chance
    // to set a record or spawn content.
    server.ReleaseHeld();
    RunFrames(30);
    EXPECT_FALSE(UserData::CurrentMarkerData()) << "the answer reached nobody";
    EXPECT_FALSE(spawner->CurrentLoaded());
}

// The scripted cloud service makes the target from the scene's template while its picture is in
// view: the handler hears the found although the target was tracked before it started.
TEST_F(CloudTargetHandlerTest, ScriptedServiceRecognisesWhileScanningAndTheTemplateClaims) {
    auto tracker = std::make_shared<ScriptedTracker>();
    // The manager and the recognition service share one tracker, so a status set through the
    // service reaches the targets made from the template.
    TrackerManager::Instance().SetDriver(tracker);
    auto service = std::make_shared<ScriptedCloudRecognition>(tracker);
    cloud->cloudTargetTemplate =
        Template{"CloudTarget", [](Transform* parent) -> GameObject& {
                     GameObject& root = GameObject::Create("CloudTarget", parent);
                     root.AddComponent<TrackedImage>();
                     root.AddComponent<ObjectTrackableEventHandler>();
                     GameObject& content = GameObject::Create("target", &root.transform());
                     root.AddComponent<CloudTargetHandler>().target = content;
                     return root;
                 }};
    cloud->AttachService(service);
    ServeOnline(OnlineAnswer("poster-wall", "wall"));
    // Scanning is off before the picture comes into view, which shows that a tracked picture alone
    // makes no target.
    cloud->SetScanning(false);
    service->SetStatus("poster-wall", TrackingStatus::Tracked);
    RunFrames(5);
    EXPECT_FALSE(cloud->FindTarget("poster-wall")) << "nobody is looking yet";

    cloud->SetScanning(true);
    RunFrames(3);
    TrackedTarget* made = cloud->FindTarget("poster-wall");
    ASSERT_TRUE(made);
    auto* handler = made->GetComponent<CloudTargetHandler>();
    ASSERT_TRUE(handler);
    EXPECT_TRUE(handler->found);
    ASSERT_TRUE(ContentShown());
    // The post carries the name the service recognised, "poster-wall", and not the template's own
    // object name, "CloudTarget".
    EXPECT_EQ(server.RequestsFor(kOnlinePath).at(0).form[0].second, "poster-wall");

    service->SetStatus("poster-wall", TrackingStatus::NoPose);
    RunFrames(3);
    EXPECT_FALSE(handler->found);
    // Losing the picture ends the claim but keeps the object made for it, so the lookup still
    // returns the same pointer.
    EXPECT_EQ(cloud->FindTarget("poster-wall"), made) << "one object per target";
}

} // namespace
} // namespace lumora::test
