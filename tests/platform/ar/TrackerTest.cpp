/*
 * Drives tracked targets and virtual buttons through a scripted tracker that is installed as the
 * tracker manager's driver. What a test sets on the tracker waits until a frame runs; the
 * component's event then fires and a listener records it, so each test sets, runs frames and then
 * checks. The last test needs no scene and checks the tracker's default pose by geometry alone.
 */
#include "EngineFixture.h"
#include "platform/ar/TrackerManager.h"
#include "platform/engine/Time.h"

namespace lumora::test {
namespace {

// Gives each test a tracker of its own, installed before the test makes its targets.
class TrackerTest : public EngineTest {
protected:
    TrackerTest() {
        tracker = std::make_shared<ScriptedTracker>();
        TrackerManager::Instance().SetDriver(tracker);
    }

    TrackedImage& MakeTarget(const std::string& name) {
        auto& target = GameObject::Create(name).AddComponent<TrackedImage>();
        target.TrackableName = name;
        // Entries read name:from>to@frame, so a test can check the frame of a change as well as
        // its order.
        target.OnTrackableStatusChanged.AddListener([this, name](TrackingStatus from,
                                                                 TrackingStatus to) {
            changes.push_back(name + ":" + TrackingStatusName(from) + ">" + TrackingStatusName(to) +
                              "@" + std::to_string(Time::frameCount()));
        });
        return target;
    }

    std::shared_ptr<ScriptedTracker> tracker;
    std::vector<std::string> changes;
};

TEST_F(TrackerTest, StatusesArriveAtTheNextTrackingUpdateOnlyWhenTheyChange) {
    auto& poster = MakeTarget("poster");
    // One frame passes with no status set, so the first change falls in frame 2.
    RunFrames(1);
    tracker->SetStatus("poster", TrackingStatus::Tracked);
    EXPECT_EQ(poster.CurrentStatus(), TrackingStatus::NoPose) << "nothing before the update";
    RunFrames(1);
    // Two statuses are set before one update: the first repeats the current one and the second
    // replaces it, so frame 3 brings a single event.
    tracker->SetStatus("poster", TrackingStatus::Tracked);
    tracker->SetStatus("poster", TrackingStatus::ExtendedTracked);
    RunFrames(1);
    tracker->SetStatus("poster", TrackingStatus::NoPose);
    RunFrames(1);
    EXPECT_EQ(changes, (std::vector<std::string>{"poster:no_pose>tracked@2",
                                                 "poster:tracked>extended_tracked@3",
                                                 "poster:extended_tracked>no_pose@4"}));
}

TEST_F(TrackerTest, ATargetNotInTheSceneYetGetsItsStatusWhenItAppears) {
    tracker->SetStatus("late", TrackingStatus::Detected);
    RunFrames(2);
    EXPECT_TRUE(tracker->HasPending());
    auto& late = MakeTarget("late");
    RunFrames(1);
    EXPECT_EQ(late.CurrentStatus(), TrackingStatus::Detected);
    EXPECT_FALSE(tracker->HasPending());
    // Deactivating the object takes the target out of the manager's lookup at once, with no frame
    // run in between.
    late.gameObject().SetActive(false);
    EXPECT_EQ(TrackerManager::Instance().Find("late"), nullptr);
}

TEST_F(TrackerTest, VirtualButtonsRaisePressedAndReleasedOnce) {
    auto& button = GameObject::Create("vb").AddComponent<VirtualButton>();
    button.VirtualButtonName = "Play";
    int pressed = 0;
    int released = 0;
    button.OnButtonPressed.AddListener([&](VirtualButton&) { ++pressed; });
    button.OnButtonReleased.AddListener([&](VirtualButton&) { ++released; });
    tracker->SetVirtualButton("Play", true);
    tracker->SetVirtualButton("Play", true);
    RunFrames(1);
    tracker->SetVirtualButton("Play", false);
    RunFrames(1);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(button.Pressed());
}

TEST(TrackerPoseTest, DefaultPoseFacesTheCameraAndSpansHalfTheView) {
    const float width = 0.2f;
    const float aspect = 9.0f / 16.0f;
    const Matrix4x4 pose = ScriptedTracker::DefaultPose(width, 60.0f, aspect);
    const Vector3 centre(pose * Vector4(0, 0, 0, 1));
    const Vector3 left(pose * Vector4(-width / 2, 0, 0, 1));
    const Vector3 right(pose * Vector4(width / 2, 0, 0, 1));
    // The fourth component is 0, so the direction is turned but not shifted by the pose's
    // translation.
    const Vector3 normal = glm::normalize(Vector3(pose * Vector4(0, 1, 0, 0)));
    EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
    EXPECT_GT(centre.z, 0.0f);
    EXPECT_NEAR(normal.z, -1.0f, 1e-5f) << "the picture's face points back at the camera";
    // The 60 degrees span the full height of the view, so half its width at depth 1 is tan(30°) ×
    // 9/16, about 0.325.
    const float tanHalfH = std::tan(glm::radians(30.0f)) * aspect;
    // The view is 2 × z × tanHalfH wide at the picture's depth, so a width of 0.2 fills half of it
    // at a z of about 0.616.
    const float spanOfView = (right.x - left.x) / (2.0f * centre.z * tanHalfH);
    EXPECT_NEAR(spanOfView, 0.5f, 1e-4f);
}

} // namespace
} // namespace lumora::test
