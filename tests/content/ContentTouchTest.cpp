/*
 * Checks how content is placed from its marker record and how touches and arrow buttons then move
 * it. The fixture publishes a marker and builds a content root, a holder and a plane. A test fills
 * in the record and settings first, then runs one of the placement calls, which attaches zoom and
 * rotate components as the record permits. Pinch and Finger feed touches into Input and step one
 * frame at a time, after which the resulting transforms are compared. The record and the settings
 * are shared by pointer with the code under test.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ContentTestSupport.h"
#include "EngineFixture.h"
#include "content/ContentTransform.h"
#include "content/MoveContent.h"
#include "content/PinchToZoom.h"
#include "content/RotateAnglesWithDrag.h"
#include "platform/engine/Input.h"
#include "platform/engine/Rendering.h"

namespace lumora::test {
namespace {

// A content object as the templates make it: its placement component with a holder, and the
// content (a plane) under the holder. The record's touch fields come from each test.
class ContentTouchTest : public EngineTest {
protected:
    ContentTouchTest() {
        settings = std::make_shared<AppSettings>();
        // The test and the content hold the same settings object, so a speed changed in a test
        // needs no further call to be visible here.
        UserData::UserSettings = settings;
        marker = MakeCurrentMarker("video_alpha", "offline");
        marker->MarkerTransformData = std::make_shared<MarkerTransformData>();
        BuildScope scope;
        GameObject& root = GameObject::Create("Content");
        placement = &root.AddComponent<ContentTransform>();
        holder = &GameObject::Create("ContentHolder", &root.transform()).transform();
        plane = &GameObject::Create("VideoPlane", holder).transform();
        // The two transforms take different records: a video's plane is placed directly, whereas a
        // bundle model or a locked content is placed through the holder.
        placement->targetTransform = *holder;
        placement->videoPlaneTransfrom = *plane;
    }

    MarkerTransformData& Record() { return *marker->MarkerTransformData; }
    // Sets the flag as well as the bounds, because bounds without the flag attach no zoom
    // component.
    void AllowZoom(Vector3 min, Vector3 max) {
        Record().IsZoomable = true;
        Record().ZoomMarkerData =
            std::make_shared<ZoomMarkerData>(min.x, min.y, min.z, max.x, max.y, max.z);
    }
    // Each pair is a lower and an upper angle in degrees. A pair left at (0, 0) means no limit was
    // given, not a limit of zero.
    void AllowRotate(bool limited, Vector2 x = {0, 0}, Vector2 y = {0, 0}) {
        Record().IsRotatable = true;
        Record().RotateMarkerData = std::make_shared<RotateMarkerData>(x.x, x.y, y.x, y.y, limited);
    }
    // Two fingers, `spread` pixels further apart each frame, for `frames` frames.
    void Pinch(float spread, int frames) {
        for (int i = 0; i < frames; ++i) {
            Touch a;
            a.fingerId = 0;
            a.phase = TouchPhase::Moved;
            // Each finger takes half the spread. With a spread of 10 the gap starts at 800, is 810
            // after the first frame (905 and 95) and 900 after the tenth (950 and 50).
            a.position = {900.0f + spread * static_cast<float>(i + 1) / 2.0f, 500.0f};
            a.deltaPosition = {spread / 2.0f, 0.0f};
            Touch b = a;
            b.fingerId = 1;
            b.position = {100.0f - spread * static_cast<float>(i + 1) / 2.0f, 500.0f};
            // Opposite to the first finger's delta, so position minus delta gives each finger's
            // place in the previous frame, even on the first one.
            b.deltaPosition = {-spread / 2.0f, 0.0f};
            // The touches must be in place before the frame runs, and they are given anew for
            // every frame.
            Input::SetTouches({a, b});
            RunFrames(1);
        }
    }
    // One finger moved by `delta` in a frame (zero: resting).
    void Finger(Vector2 delta, TouchPhase phase = TouchPhase::Moved) {
        Touch t;
        // A zero delta turns the default phase into Stationary, but an explicit Began is kept, so
        // a new finger can be told apart from a resting one.
        t.phase =
            delta == Vector2(0.0f) && phase == TouchPhase::Moved ? TouchPhase::Stationary : phase;
        // The position stays put while the delta varies, so the turns seen in these tests come
        // from the delta.
        t.position = {100.0f, 100.0f};
        t.deltaPosition = delta;
        Input::SetTouches({t});
        RunFrames(1);
    }

    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<MarkerData> marker;
    ContentTransform* placement = nullptr;
    Transform* holder = nullptr;
    Transform* plane = nullptr;
};

TEST_F(ContentTouchTest, PlacementTakesTheRecordAndAttachesOnlyWhatItAllows) {
    Record().Position = {0.0f, 0.02f, 0.0f};
    Record().Rotation = {90.0f, 0.0f, 0.0f};
    Record().Scale = {1.0f, 0.5f, 1.0f};
    placement->InitializeVideoPlaneTransform();
    EXPECT_EQ(plane->localScale(), Vector3(1.0f, 0.5f, 1.0f));
    EXPECT_EQ(plane->localPosition(), Vector3(0.0f, 0.02f, 0.0f));
    // Compared with a tolerance because the angle is derived from a stored rotation, unlike the
    // position and scale, which must match exactly.
    EXPECT_NEAR(plane->localEulerAngles().x, 90.0f, 1e-3f);
    // Compares pointers: the placement holds the record itself, not a copy with equal values.
    EXPECT_EQ(placement->markerTransformData, marker->MarkerTransformData);
    EXPECT_FALSE(placement->GetComponent<PinchToZoom>()) << "the record allows no touch";
    EXPECT_FALSE(placement->GetComponent<RotateAnglesWithDrag>());

    // A record that carries limits but says "no" attaches nothing either.
    Record().ZoomMarkerData = std::make_shared<ZoomMarkerData>(1, 1, 1, 2, 2, 2);
    Record().RotateMarkerData = std::make_shared<RotateMarkerData>(0, 0, 0, 0, false);
    placement->InitializeVideoPlaneTransform();
    EXPECT_FALSE(placement->GetComponent<PinchToZoom>());

    // The three speeds all differ, so mixing up the two drag axes or the zoom speed would show.
    settings->ZoomSpeed = 0.02f;
    settings->SpeedOneFingerDragX = 0.3f;
    settings->SpeedOneFingerDragY = 0.4f;
    AllowZoom({0, 0, 0}, {0, 0, 0});
    AllowRotate(true, {-30, 30});
    // The third call on the same placement; now that the flags are set, it attaches what the two
    // earlier calls left out.
    placement->InitializeVideoPlaneTransform();
    auto* zoom = placement->GetComponent<PinchToZoom>();
    auto* rotate = placement->GetComponent<RotateAnglesWithDrag>();
    ASSERT_TRUE(zoom && rotate);
    EXPECT_EQ(zoom->targetTransform.get(), plane);
    EXPECT_FLOAT_EQ(zoom->zoomSpeed, 0.02f) << "speeds come from the settings";
    EXPECT_EQ(zoom->scaleMin, Vector3(1.0f)) << "all-zero bounds are the defaults";
    EXPECT_EQ(zoom->scaleMax, Vector3(2.0f));
    EXPECT_FLOAT_EQ(rotate->speedOneFingerDragX, 0.3f);
    EXPECT_FLOAT_EQ(rotate->speedOneFingerDragY, 0.4f);
    EXPECT_TRUE(rotate->isLimited);
    EXPECT_EQ(rotate->RotationXLimit, Vector2(-30.0f, 30.0f));
    EXPECT_EQ(rotate->RotationYLimit, Vector2(-360.0f, 360.0f)) << "no limit given: unbounded";
}

TEST_F(ContentTouchTest, ABundleModelSitsUnderTheHolderWhichTakesTheRecord) {
    Record().Position = {0.1f, 0.0f, 0.0f};
    Record().Scale = {0.5f, 0.5f, 0.5f};
    AllowRotate(false);
    GameObject& model = GameObject::Create("Model");
    // A stray offset and the inactive state below are both expected to be undone when the model is
    // placed.
    model.transform().setLocalPosition({3.0f, 3.0f, 3.0f});
    model.SetActive(false);
    placement->InitializeContentTransform(model);
    EXPECT_EQ(model.transform().parent(), holder);
    EXPECT_EQ(model.transform().localPosition(), Vector3(0.0f));
    // The record's position and scale land on the holder, leaving the model at the holder's
    // origin.
    EXPECT_EQ(holder->localPosition(), Vector3(0.1f, 0.0f, 0.0f));
    EXPECT_EQ(holder->localScale(), Vector3(0.5f));
    EXPECT_TRUE(model.activeSelf());
    auto* rotate = placement->GetComponent<RotateAnglesWithDrag>();
    ASSERT_TRUE(rotate);
    EXPECT_EQ(rotate->targetTransform.get(), &model.transform()) << "the model is what turns";
    EXPECT_FALSE(placement->GetComponent<PinchToZoom>());
}

TEST_F(ContentTouchTest, LockedPlacementTakesTheLockTransformAndSwitchesRenderersOn) {
    // The ordinary position, rotation and scale are left untouched, so the values found on the
    // holder can come only from the lock fields.
    Record().LockPos = {0.1f, 0.2f, 0.3f};
    Record().LockRot = {0.0f, 30.0f, 0.0f};
    Record().LockScale = {2.0f, 2.0f, 2.0f};
    auto& renderer = plane->gameObject().AddComponent<MeshRenderer>();
    renderer.setEnabled(false); // the tracker hid it when the marker was lost
    // The renderer sits on the plane, two levels below the content root, so switching on has to
    // reach down the hierarchy.
    placement->SetupLockContentTransform();
    EXPECT_EQ(holder->localPosition(), Vector3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(holder->localScale(), Vector3(2.0f));
    EXPECT_NEAR(holder->localEulerAngles().y, 30.0f, 1e-3f);
    EXPECT_TRUE(renderer.enabled());
}

struct ZoomCase {
    const char* name;
    // All zeros select the default range of 1 to 2 on every axis.
    Vector3 min, max;
    // Scale units gained per pixel of spread.
    float speed;
    float spreadPerFrame; // pixels, negative when the fingers close
    int frames;
    // Equals 1 + spreadPerFrame * frames * speed, held within the bounds. A spread of 30 over 10
    // frames at 0.01 would reach 4 and stops at 2; -10 at 0.005 gives exactly 0.5.
    float expected; // every axis, from 1
};

class PinchTest : public ContentTouchTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(PinchTest, ScaleFollowsTheFingersWithinItsBounds) {
    const ZoomCase& c = GetParam();
    // Set ahead of the placement call, which passes the speed on to the zoom component.
    settings->ZoomSpeed = c.speed;
    Record().Scale = Vector3(1.0f);
    AllowZoom(c.min, c.max);
    placement->InitializeVideoPlaneTransform();
    Pinch(c.spreadPerFrame, c.frames);
    EXPECT_NEAR(plane->localScale().x, c.expected, 1e-4f);
    EXPECT_NEAR(plane->localScale().z, c.expected, 1e-4f);
}

// The last argument names each case after its `name` field, so names must be unique and made of
// letters and digits, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinchTest,
    ::testing::Values(
        // 100 pixels wider at 0.01 a pixel is one more unit of scale.
        ZoomCase{"SpreadGrows", {0, 0, 0}, {0, 0, 0}, 0.01f, 10.0f, 10, 2.0f},
        ZoomCase{"SpreadStopsAtTheMaximum", {0, 0, 0}, {0, 0, 0}, 0.01f, 30.0f, 10, 2.0f},
        ZoomCase{"CloseStopsAtTheMinimum", {0, 0, 0}, {0, 0, 0}, 0.01f, -30.0f, 10, 1.0f},
        ZoomCase{"OwnBoundsAndSpeed", {0.5f, 0.5f, 0.5f}, {3, 3, 3}, 0.005f, -10.0f, 10, 0.5f},
        ZoomCase{"HalfwayWithinOwnBounds", {0.5f, 0.5f, 0.5f}, {3, 3, 3}, 0.005f, 10.0f, 10, 1.5f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RotateAnglesWithDragTest, ClampAngleKeepsAnglesWithinTheirLimits) {
    struct Case {
        float angle, from, to, expected;
    };
    // Angles are judged as signed but returned between 0 and 360. 300 counts as -60, is raised to
    // -30 and comes back as 330, while -10 is within its limits and comes back as 350.
    for (const Case& c :
         {Case{300, -30, 30, 330}, Case{40, -30, 30, 30}, Case{-10, -30, 30, 350},
          Case{10, -30, 30, 10}, Case{300, -360, 360, 300}, Case{40, -360, 360, 40}}) {
        EXPECT_FLOAT_EQ(RotateAnglesWithDrag::ClampAngle(c.angle, c.from, c.to), c.expected)
            << c.angle << " within (" << c.from << ", " << c.to << ")";
    }
}

TEST_F(ContentTouchTest, LimitedTurnStaysWithinItsXLimitAndZIsNeverClamped) {
    AllowRotate(true, {-30, 30});
    placement->InitializeVideoPlaneTransform();
    // A finger has to begin before it drags, as on a real screen.
    Finger({0, 0}, TouchPhase::Began);
    for (int i = 0; i < 40; ++i) {
        Finger({0.0f, 20.0f}); // 2 degrees a frame about X, 80 in all
        const float x = plane->eulerAngles().x;
        // The engine reports -30 to 0 as 330 to 360, hence the two ranges. Checking in every frame
        // also catches an overshoot that is corrected later.
        EXPECT_TRUE(x <= 30.0f + 1e-3f || x >= 330.0f - 1e-3f) << x << " at frame " << i;
    }
    EXPECT_NEAR(plane->eulerAngles().x, 30.0f, 0.5f);
    // 160 degrees back: 60 of them cross from one limit to the other, and the rest push against
    // the lower end.
    for (int i = 0; i < 80; ++i) {
        Finger({0.0f, -20.0f});
    }
    EXPECT_NEAR(plane->eulerAngles().x, 330.0f, 0.5f) << "the other end";
}

TEST_F(ContentTouchTest, ARestingFingerKeepsTurningUntilLiftedAndANewFingerStartsAtRest) {
    AllowRotate(false);
    placement->InitializeVideoPlaneTransform();
    Finger({0, 0}, TouchPhase::Began);
    Finger({10.0f, 0.0f}); // 1 degree about Y
    const Quaternion afterDrag = plane->localRotation();
    Finger({0, 0}); // resting: turns on at the last rate
    Finger({0, 0});
    // The rotation from the snapshot to now, as a single angle about whatever axis it took. Two
    // resting frames at 1 degree each make 2.
    const float turned = glm::degrees(glm::angle(glm::inverse(afterDrag) * plane->localRotation()));
    EXPECT_NEAR(turned, 2.0f, 1e-2f);
    // No touches are set for these frames, which is what lifting the finger means here.
    RunFrames(3); // lifted: no touch, no turn
    const Quaternion lifted = plane->localRotation();
    Finger({0, 0}, TouchPhase::Began); // a tap elsewhere later
    Finger({0, 0});
    // In radians. A single frame at the old rate would give about 0.017, far above the tolerance,
    // so the earlier rate must have been dropped.
    EXPECT_NEAR(glm::angle(glm::inverse(lifted) * plane->localRotation()), 0.0f, 1e-4f);
}

TEST_F(ContentTouchTest, HeldArrowMovesItsContentEveryFixedStep) {
    settings->MoveSpeed = 0.01f;
    // sceneMover is static and may still hold a mover from elsewhere, so it is emptied first.
    MoveContent::sceneMover = Ref<MoveContent>{}; // no controller: the arrows keep their target
    auto& mover = GameObject::Create("MoveContent").AddComponent<MoveContent>();
    Button* arrows[4];
    // A reference to the pointer, so that the loop fills the array itself.
    for (Button*& b : arrows) {
        b = &GameObject::Create("Arrow").AddComponent<Button>();
    }
    // The order of the arguments gives each button its direction: the first is up and the third is
    // left.
    mover.SetupMoveButtons(*arrows[0], *arrows[1], *arrows[2], *arrows[3]);
    ASSERT_EQ(mover.moveButtons.size(), 4u);
    auto* up = arrows[0]->GetComponent<MoveButton>();
    auto* left = arrows[2]->GetComponent<MoveButton>();
    ASSERT_TRUE(up && up->isUp && left && left->isLeft);

    up->OnPointerDown({}); // nothing registered: nothing moves
    RunFor(0.2);
    // Released before a target is set, so that this press cannot leak into the next part.
    up->OnPointerUp({});
    EXPECT_EQ(holder->localPosition(), Vector3(0.0f));

    mover.SetTargetContent(*holder);
    up->OnPointerDown({});
    RunFor(0.2); // ten fixed steps
    up->OnPointerUp({});
    // Another ten steps with the button up. If the release were ignored, the height would reach
    // about 0.2 instead of 0.1.
    RunFor(0.2);
    // Ten steps of 0.01 each; the tolerance allows for one step more or less.
    EXPECT_NEAR(holder->localPosition().y, 0.1f, 0.011f);
    EXPECT_EQ(holder->localPosition().x, 0.0f);
    left->OnPointerDown({});
    RunFor(0.1);
    left->OnPointerUp({});
    // Five steps to the left, counted from an x that the upward press left at exactly zero.
    EXPECT_NEAR(holder->localPosition().x, -0.05f, 0.011f);

    mover.SetTargetContent({});
    EXPECT_FALSE(up->contentTransform) << "every button forgets the content";
}

} // namespace
} // namespace lumora::test
