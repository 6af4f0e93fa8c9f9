/*
 * Drives the content lock from end to end: a scripted tracker shows a poster, a served answer says
 * whether its content may be locked, and the loss of the target then either moves the content
 * under the lock's anchor or removes it. The tests share one fixture that adds an image target to
 * the marker road and collects trace event names. In each locking test the content has to be shown
 * before the target is lost, because the lock takes whatever the spawner holds at that moment.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "RoadTestSupport.h"
#include "context/CaptureRoad.h"
#include "platform/engine/Trace.h"

namespace lumora::test {
namespace {

class LockContentHandlerTest : public RoadTest {
protected:
    // The target is added in the initializer list, which works because the RoadTest constructor
    // has already built the scene and the server. The sink is set after that, so events from the
    // set-up are not collected.
    LockContentHandlerTest() : poster(AddTarget("poster", "POSTER01")) {
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event.name); });
        cloud->SetScanning(true);
    }
    // The sink captures this fixture, so it is replaced before the events vector is destroyed.
    ~LockContentHandlerTest() override { Trace::SetSink({}); }

    // The poster's content shown, then lost with its record allowing the lock.
    HeldContent* ShownThenLost(const std::string& type) {
        // The answer must be served before the target is seen, since seeing it is what requests
        // the marker.
        ServeOffline(OfflineAnswer("POSTER01", "poster", "lock", type));
        See("poster", TrackingStatus::Tracked);
        // EXPECT is used because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(ContentShown());
        // Taken before the loss, so that a test can tell whether the locked content is the same
        // object or a new one.
        HeldContent* content = Shown();
        See("poster", TrackingStatus::NoPose);
        return content;
    }
    bool Saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    bool Active(const Ref<Button>& button) { return button->gameObject().activeSelf(); }

    // Hides RoadTest::poster: in these tests the name means the image target's handler, not the
    // component that posts marker data.
    ImageTargetHandler& poster;
    std::vector<std::string> events;
};

TEST_F(LockContentHandlerTest, AlphaVideoSitsExactlyOnTheAnchor) {
    ASSERT_FALSE(Active(lock->clearLockButton)) << "hidden until something is locked";
    HeldContent* content = ShownThenLost("video_alpha");
    ASSERT_TRUE(LockContentHandler::isLockNow);
    ASSERT_EQ(Shown(), content);
    const Transform& placed = content->transform();
    // A zero offset, unit scale and identity rotation relative to the anchor together mean that
    // the content takes over the anchor's pose.
    EXPECT_EQ(placed.parent(), lock->onLock.get());
    EXPECT_EQ(placed.localPosition(), Vector3(0.0f));
    EXPECT_EQ(placed.localScale(), Vector3(1.0f));
    EXPECT_EQ(placed.localRotation(), Quaternion(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(Active(lock->clearLockButton));
    EXPECT_FALSE(Active(lock->rotateButton));
    EXPECT_TRUE(Saw("content_locked"));
    EXPECT_TRUE(PanelTrace::Has("OnLockobj > marker type : video_alpha || called from : "
                                "ImageTargetHandler SetupLostObj"));
}

TEST_F(LockContentHandlerTest, PlainVideoKeepsItsPlaceAndGoesToTheFullScreenPanel) {
    ServeOffline(OfflineAnswer("POSTER01", "poster", "lock"));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    // The world position is kept, because the local one is measured from a parent that the lock
    // changes.
    const Vector3 where = Shown()->transform().position();
    // Raised by hand, so the false expected below can only come from the lock.
    LockContentHandler::IsNeededArrow = true;
    See("poster", TrackingStatus::NoPose);
    ASSERT_TRUE(LockContentHandler::isLockNow);
    EXPECT_EQ(Shown()->transform().parent(), lock->onLock.get());
    EXPECT_LT(glm::distance(Shown()->transform().position(), where), 1e-4f)
        << "a video's plane is not moved onto the anchor";
    EXPECT_FALSE(LockContentHandler::IsNeededArrow);
}

TEST_F(LockContentHandlerTest, ReleaseRemovesTheContentAndFoundsAreClaimedAgain) {
    ShownThenLost("video_alpha");
    ASSERT_TRUE(LockContentHandler::isLockNow);
    ASSERT_TRUE(UserData::isFindingOfflineMarker);
    // Kept for comparison, as the release must leave the current marker untouched while it removes
    // the content.
    const auto marker = UserData::CurrentMarkerData();
    // The scene binds the button to the release; a test presses it as a finger would.
    lock->clearLockButton->onClick.AddListener([this] { lock->ClearLockObject(); });
    ASSERT_TRUE(UIInput::Press(*lock->clearLockButton));

    EXPECT_FALSE(LockContentHandler::isLockNow);
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_TRUE(Saw("content_removed"));
    EXPECT_FALSE(Active(lock->clearLockButton));
    EXPECT_TRUE(Active(lock->rotateButton));
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    EXPECT_EQ(UserData::CurrentMarkerData(), marker) << "the marker stays current";
    EXPECT_EQ(UserData::CurrentEventHandler().TryGet(), &poster) << "and so does its handler";
    EXPECT_TRUE(cloud->IsScanning());

    // The same target is seen again after the release: it is claimed and its content is loaded
    // anew.
    See("poster", TrackingStatus::Tracked);
    EXPECT_TRUE(poster.found) << "no lock holds the road any more";
    EXPECT_TRUE(ContentShown());
}

TEST_F(LockContentHandlerTest, ReleaseWithNothingLockedStillResetsAndRemoves) {
    // The default lock setting is "notlock" and the target stays tracked, so no lock exists when
    // the release is called.
    ServeOffline(OfflineAnswer("POSTER01", "poster"));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    // Hidden first, so that finding it active afterwards shows the release turned it on.
    lock->rotateButton->gameObject().SetActive(false);
    lock->ClearLockObject();
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_TRUE(Active(lock->rotateButton));
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
}

// One row of the refusal table: the content type and capture state at the moment of the loss, and
// whether a lock is expected.
struct RefusalCase {
    const char* name;
    const char* type;
    bool previewPlaying;
    bool recording;
    bool locked;
};

class LockRefusalTest : public LockContentHandlerTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LockRefusalTest, APreviewOrAVideoRecordingRefusesTheLockAndTheContentGoes) {
    ServeOffline(OfflineAnswer("POSTER01", "poster", "lock", GetParam().type));
    See("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(ContentShown());
    // The flag has the opposite sense of the row's field. Both flags are set after the content is
    // shown and before the loss, which is when the lock decides.
    CaptureRoad::previewFinishedPlaying = !GetParam().previewPlaying;
    CaptureRoad::IsRecording = GetParam().recording;
    See("poster", TrackingStatus::NoPose);
    EXPECT_EQ(LockContentHandler::isLockNow.get(), GetParam().locked);
    EXPECT_EQ(static_cast<bool>(spawner->CurrentLoaded()), GetParam().locked);
    // The message is expected exactly when the lock is refused. For PreviewPlaying the flag is
    // false, so the text ends in "False" and must be there; for RecordingAnAlphaVideo the text
    // ending in "True" must be absent.
    EXPECT_EQ(PanelTrace::Has(std::string("LockContentHandler OnLock found IsFinishedPlay : ") +
                              (GetParam().previewPlaying ? "False" : "True")),
              !GetParam().locked);
    // Constrains only the refused rows: with locked true the expression is false whatever the
    // button does.
    EXPECT_FALSE(Active(lock->clearLockButton) && !GetParam().locked);
}

// A running recording refuses a plain video but not an alpha video, so the last two rows differ in
// type as well as in result.
INSTANTIATE_TEST_SUITE_P(
    Table, LockRefusalTest,
    ::testing::Values(RefusalCase{"PreviewPlaying", "video_alpha", true, false, false},
                      RefusalCase{"RecordingAPlainVideo", "video_mp4", false, true, false},
                      RefusalCase{"RecordingAnAlphaVideo", "video_alpha", false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockContentHandlerTest, NoLiveContentIsNoLock) {
    // An empty reference stands for content that is already gone; the call must return false and
    // leave the lock flag and button alone.
    EXPECT_FALSE(lock->LockCurrentTransform({}, "Test"));
    EXPECT_FALSE(LockContentHandler::isLockNow);
    EXPECT_FALSE(Active(lock->clearLockButton));
    EXPECT_TRUE(
        PanelTrace::HasError("LockContentHandler LockCurrentTransform CurrentLoaded is null!! "
                             "called from : Test"));
}

TEST_F(LockContentHandlerTest, CancellingEverythingWhileLockedReleasesTheLock) {
    ShownThenLost("video_alpha");
    ASSERT_TRUE(LockContentHandler::isLockNow);
    // The cancel goes through the scene controller, not the lock itself, so this covers the path
    // between them.
    control->ForceCancelAllProcess();
    EXPECT_FALSE(LockContentHandler::isLockNow);
    EXPECT_FALSE(spawner->CurrentLoaded());
}

} // namespace
} // namespace lumora::test
