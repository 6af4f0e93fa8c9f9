/*
 * Checks placement arithmetic and what depends on it: rotation order and read-back, reparenting,
 * screen rays and projection, taps, button presses and rectangle layout. The tests build small
 * scenes whose answers can be worked out by hand and compare the results within a tolerance. In
 * this left-handed space +Z is forward, a quarter turn about Y takes forward to +X and right to
 * -Z, and a positive pitch tips forward downwards. Tests that involve the screen set its size
 * first, because rays, projected points and root rectangles are derived from it.
 */
#include <glm/gtc/epsilon.hpp>

#include "EngineFixture.h"
#include "platform/engine/ARView.h"
#include "platform/engine/Application.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Input.h"
#include "platform/engine/Physics.h"
#include "platform/engine/UI.h"

namespace lumora::test {
namespace {

// Loose enough for float error after several rotations and divisions, at scene sizes of about ten
// units.
constexpr float kTol = 1e-3f;

::testing::AssertionResult Near(const Vector3& a, const Vector3& b, float tol = kTol) {
    if (glm::all(glm::epsilonEqual(a, b, tol))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs ("
                                         << b.x << ", " << b.y << ", " << b.z << ")";
}

// Angles equal modulo a full turn.
::testing::AssertionResult SameAngles(const Vector3& a, const Vector3& b) {
    for (int i = 0; i < 3; ++i) {
        // 350 against -10 differs by 360, which fmod turns into 0. A difference of 359.995 stays
        // as it is, so the next line also measures from the other side and gets 0.005.
        const float d = std::fmod(std::fabs(a[i] - b[i]), 360.0f);
        if (std::min(d, 360.0f - d) > 0.01f) {
            // Called for its message: a component that differs by more than 0.01 is beyond kTol,
            // so Near fails here as well.
            return Near(a, b);
        }
    }
    return ::testing::AssertionSuccess();
}

// The input may lie outside one turn; readBack is the equivalent the getter is expected to give.
struct EulerCase {
    Vector3 in;
    Vector3 readBack; // each component in [0, 360)
};

class EulerTest : public EngineTest, public ::testing::WithParamInterface<EulerCase> {};

TEST_P(EulerTest, RoundTripReadsBackInRange) {
    auto& t = GameObject::Create("t").transform();
    t.setLocalEulerAngles(GetParam().in);
    const Vector3 out = t.localEulerAngles();
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(out[i], 0.0f);
        EXPECT_LT(out[i], 360.0f);
    }
    // The range is checked separately above because SameAngles would accept -10 in place of 350.
    EXPECT_TRUE(SameAngles(out, GetParam().readBack));
    // Reading back and setting again gives the same rotation.
    auto& u = GameObject::Create("u").transform();
    u.setLocalEulerAngles(out);
    // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1; only
    // its size matters.
    EXPECT_NEAR(std::fabs(glm::dot(t.localRotation(), u.localRotation())), 1.0f, 1e-5f);
}

// Out-of-range inputs wrap by a full turn: -10 + 360 = 350 and 450 - 360 = 90. A pitch of 120 goes
// 30 past the pole, so it reads back as 180 - 120 = 60 with the other two axes turned by 180.
INSTANTIATE_TEST_SUITE_P(
    Table, EulerTest,
    ::testing::Values(EulerCase{{0, 0, 0}, {0, 0, 0}}, EulerCase{{10, 20, 30}, {10, 20, 30}},
                      EulerCase{{-10, 0, 0}, {350, 0, 0}}, EulerCase{{0, -90, 0}, {0, 270, 0}},
                      EulerCase{{0, 0, 450}, {0, 0, 90}}, EulerCase{{45, 180, 270}, {45, 180, 270}},
                      EulerCase{{89, 10, 0}, {89, 10, 0}},
                      // Past the pole the same rotation reads back the other way round.
                      EulerCase{{120, 0, 0}, {60, 180, 180}}));

TEST_F(EngineTest, EulerOrderIsZThenXThenY) {
    auto& t = GameObject::Create("t").transform();
    // The angles are chosen so that order matters. With Y applied first, forward would go to +X
    // and the turn about X would leave it there.
    t.setLocalEulerAngles({90, 90, 0});
    // X first tips forward (0,0,1) to (0,-1,0); Y then leaves it pointing down.
    EXPECT_TRUE(Near(t.forward(), {0, -1, 0}));
    // With Y first, right would become (0,0,-1) and the roll about Z would not move it.
    t.setLocalEulerAngles({0, 90, 90});
    // Z rolls right (1,0,0) to up (0,1,0); Y keeps it up.
    EXPECT_TRUE(Near(t.right(), {0, 1, 0}));
}

// One row per value of worldPositionStays; the scene is the same, so the flag alone accounts for
// the different placements.
struct ParentCase {
    const char* name;
    bool worldPositionStays;
    Vector3 expectWorld;
    Vector3 expectLocal;
};

class SetParentTest : public EngineTest, public ::testing::WithParamInterface<ParentCase> {};

TEST_P(SetParentTest, KeepsWorldOrLocalPlacement) {
    auto& parent = GameObject::Create("parent").transform();
    parent.setPosition({10, 0, 0});
    parent.setEulerAngles({0, 90, 0});
    parent.setLocalScale({2, 2, 2});
    auto& child = GameObject::Create("child").transform();
    child.setPosition({0, 0, 1});
    // The parent is already moved, turned and scaled at this point, so attaching has to convert
    // the child's placement when the flag is true and reinterpret it when false.
    child.SetParent(&parent, GetParam().worldPositionStays);
    EXPECT_EQ(child.parent(), &parent);
    EXPECT_TRUE(Near(child.position(), GetParam().expectWorld));
    EXPECT_TRUE(Near(child.localPosition(), GetParam().expectLocal));
    if (GetParam().worldPositionStays) {
        // Keeping the world scale at 1 under a parent scaled by 2 means the local scale has to be
        // halved, and the local rotation has to undo the parent's quarter turn.
        EXPECT_TRUE(Near(child.lossyScale(), {1, 1, 1}));
        EXPECT_TRUE(SameAngles(child.eulerAngles(), {0, 0, 0}));
    } else {
        EXPECT_TRUE(Near(child.lossyScale(), {2, 2, 2}));
        EXPECT_TRUE(SameAngles(child.eulerAngles(), {0, 90, 0}));
    }
    // Detaching with the flag set must leave the child where it is in the world, whichever way it
    // was attached.
    child.SetParent(nullptr, true);
    EXPECT_TRUE(Near(child.position(), GetParam().expectWorld));
}

// For keepWorld the offset from the parent is (-10,0,1). Along the parent's right (-Z) that is -1
// and along its forward (+X) it is -10; dividing by the scale of 2 gives (-0.5, 0, -5). For
// keepLocal, 10 + 2 * 1 = 12 on X.
INSTANTIATE_TEST_SUITE_P(
    Table, SetParentTest,
    ::testing::Values(
        // World (0,0,1) seen from a parent at x=10 turned 90° about Y and scaled 2.
        ParentCase{"keepWorld", true, {0, 0, 1}, {-0.5f, 0, -5}},
        // Local (0,0,1) under that parent lands 2 units along the parent's forward (+X).
        ParentCase{"keepLocal", false, {12, 0, 0}, {0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, ReparentingIntoOwnSubtreeIsRefusedAndInactiveParentHidesChild) {
    auto& a = GameObject::Create("a").transform();
    auto& b = GameObject::Create("b", &a).transform();
    // Accepting this would make a its own ancestor, and any walk up the parents would not end. The
    // refused call must leave the tree usable, as the following steps show.
    EXPECT_THROW(a.SetParent(&b), std::logic_error);
    auto& hidden = GameObject::Create("hidden");
    hidden.SetActive(false);
    b.SetParent(&hidden.transform());
    // b was never switched off itself; its state in the hierarchy comes from the new parent.
    EXPECT_FALSE(b.gameObject().activeInHierarchy());
    EXPECT_EQ(a.childCount(), 0);
    // Find sees children by name even when the parent is inactive.
    EXPECT_EQ(hidden.transform().Find("b"), &b);
}

TEST_F(EngineTest, RotateInSelfSpaceTurnsAboutLocalAxes) {
    auto& t = GameObject::Create("t").transform();
    t.setEulerAngles({0, 90, 0}); // forward now +X, local X axis now -Z
    t.Rotate({90, 0, 0});         // pitch about the local X axis
    EXPECT_TRUE(Near(t.forward(), {0, -1, 0}));
    auto& w = GameObject::Create("w").transform();
    w.setEulerAngles({0, 90, 0});
    w.Rotate({90, 0, 0}, Space::World); // about world X: forward +X stays
    EXPECT_TRUE(Near(w.forward(), {1, 0, 0}));
}

TEST_F(EngineTest, CameraRayHitsNearestColliderUnderTheTouch) {
    auto& cameraObject = GameObject::Create("cam");
    cameraObject.tag = "MainCamera";
    auto& camera = cameraObject.AddComponent<Camera>();
    Screen::SetSize(1000, 1000);
    auto& nearBox = GameObject::Create("near");
    nearBox.transform().setPosition({0, 0, 5});
    nearBox.AddComponent<BoxCollider>();
    auto& farSphere = GameObject::Create("far");
    farSphere.transform().setPosition({0, 0, 10});
    farSphere.AddComponent<SphereCollider>().radius = 2;
    ASSERT_EQ(Camera::main(), &camera);

    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast(camera.ScreenPointToRay({500, 500, 0}), hit));
    EXPECT_EQ(&hit.collider->gameObject(), &nearBox);
    // The default box is one unit deep, so its front face is at 5 - 0.5 = 4.5 from the camera at
    // the origin.
    EXPECT_NEAR(hit.distance, 4.5f, kTol);
    // Colliders of an inactive object are passed over, so the same ray now goes on to the sphere.
    nearBox.SetActive(false);
    ASSERT_TRUE(Physics::Raycast(camera.ScreenPointToRay({500, 500, 0}), hit));
    EXPECT_EQ(&hit.collider->gameObject(), &farSphere);
    EXPECT_FALSE(Physics::Raycast(camera.ScreenPointToRay({0, 0, 0}), hit));
    const Vector3 screen = camera.WorldToScreenPoint({0, 0, 10});
    // The third component is the depth in front of the camera in world units, not a normalised
    // value.
    EXPECT_TRUE(Near(screen, {500, 500, 10}));
}

class TapCounter : public Component, public IColliderTapHandler {
public:
    int taps = 0;
    void OnMouseUpAsButton() override { ++taps; }
};

// One finger's press and release, a frame each, at screen points.
void Tap(Vector2 down, Vector2 up, const std::function<void(int)>& runFrames) {
    Input::SetTouches({Touch{0, down, {}, 0.0f, 1, TouchPhase::Began}});
    runFrames(1);
    Input::SetTouches({Touch{0, up, {}, 0.0f, 1, TouchPhase::Ended}});
    runFrames(1);
}

TEST_F(EngineTest, ATapReachesTheNearestColliderPressedAndReleasedOverIt) {
    auto& cameraObject = GameObject::Create("cam");
    cameraObject.tag = "MainCamera";
    cameraObject.AddComponent<Camera>();
    Screen::SetSize(1000, 1000);
    auto& nearBox = GameObject::Create("near");
    nearBox.transform().setPosition({0, 0, 5});
    nearBox.AddComponent<BoxCollider>();
    auto& nearTaps = nearBox.AddComponent<TapCounter>();
    auto& farBox = GameObject::Create("far");
    // The box spans x from -1 to 2 and starts at z = 8.5, so it lies behind the near box on the
    // centre ray and also sticks out to the side.
    farBox.transform().setPosition({0.5f, 0, 10});
    farBox.AddComponent<BoxCollider>().size = Vector3(3.0f);
    auto& farTaps = farBox.AddComponent<TapCounter>();
    auto frames = [this](int n) { RunFrames(n); };
    const Vector2 centre{500, 500};
    // A ray towards (1.6, 0, 10) has x = 0.72 at z = 4.5, outside the near box's half width of
    // 0.5, and x = 1.36 at z = 8.5, inside the far box. The point therefore belongs to the far box
    // alone.
    const Vector2 farOnly = Vector2(Camera::main()->WorldToScreenPoint({1.6f, 0, 10}));

    Tap(centre, centre, frames); // both under the finger: the nearer one
    EXPECT_EQ(nearTaps.taps, 1);
    EXPECT_EQ(farTaps.taps, 0);
    // A tap needs the press and the release over the same collider, so neither of these two
    // gestures may raise a count.
    Tap(centre, farOnly, frames); // released over another collider
    Tap(farOnly, {5, 5}, frames); // released over nothing
    EXPECT_EQ(nearTaps.taps, 1);
    EXPECT_EQ(farTaps.taps, 0);
    Tap(farOnly, farOnly, frames);
    EXPECT_EQ(farTaps.taps, 1);
    nearTaps.setEnabled(false); // a disabled handler hears nothing
    Tap(centre, centre, frames);
    EXPECT_EQ(nearTaps.taps, 1);
}

TEST_F(EngineTest, ACameraDrawnWithItsOwnProjectionMapsPointsAndRaysThroughIt) {
    auto& cameraObject = GameObject::Create("cam");
    // A moved and turned camera makes the test depend on the view transform as well as on the
    // projection.
    cameraObject.transform().setPosition({0.2f, -0.1f, 0.0f});
    cameraObject.transform().setEulerAngles({5.0f, 10.0f, 0.0f});
    auto& camera = cameraObject.AddComponent<Camera>();
    Screen::SetSize(720, 1280);
    // An off-centre principal point and a picture wider than the screen: far from what the
    // field of view alone would give.
    CameraIntrinsics k{900.0f, 900.0f, 700.0f, 330.0f, 1280, 720};
    // The screen size passed here has to match Screen::SetSize above, since the matrix is built
    // for those pixel dimensions.
    camera.SetProjectionMatrix(ProjectionFromIntrinsics(
        k, PictureToScreen(k.width, k.height, 90, false, 720, 1280), 720, 1280, 0.05f, 100.0f));
    const Vector3 world{0.3f, 0.2f, 2.0f};
    const Vector3 screen = camera.WorldToScreenPoint(world);
    const Ray ray = camera.ScreenPointToRay(screen);
    const Vector3 toPoint = glm::normalize(world - ray.origin);
    // The ray goes back through the pixel the point was projected to, so it should pass through
    // the point. The bound allows about a quarter of a degree.
    EXPECT_GT(glm::dot(toPoint, glm::normalize(ray.direction)), 0.99999f);
    camera.ResetProjectionMatrix();
    // Shows that the custom matrix was really in use: without it the same point lands more than 10
    // pixels away.
    EXPECT_GT(glm::length(Vector2(camera.WorldToScreenPoint(world)) - Vector2(screen)), 10.0f);
}

TEST_F(EngineTest, PressHelperRefusesButtonsThatAFingerCouldNotPress) {
    auto& canvas = GameObject::Create("canvas");
    auto& button = GameObject::Create("button", &canvas.transform()).AddComponent<Button>();
    int clicks = 0;
    button.onClick.AddListener([&] { ++clicks; });
    EXPECT_TRUE(UIInput::Press(button));
    canvas.SetActive(false);
    EXPECT_FALSE(UIInput::Press(button));
    // Each obstacle is removed before the next is added, so every refusal has a single cause.
    canvas.SetActive(true);
    button.interactable = false;
    EXPECT_FALSE(UIInput::Press(button));
    button.interactable = true;
    canvas.AddComponent<CanvasGroup>().interactable = false;
    EXPECT_FALSE(UIInput::Press(button));
    // Only the first press may reach the listener; a refused press must not fire onClick as well
    // as return false.
    EXPECT_EQ(clicks, 1);
}

TEST_F(EngineTest, RectTransformLaysOutInsideParent) {
    Screen::SetSize(1080, 1920);
    auto& root = GameObject::Create("root").AddComponent<RectTransform>();
    root.Stretch();
    auto& bar = GameObject::Create("bar", &root.transform()).AddComponent<RectTransform>();
    bar.anchorMin = {0, 0};
    bar.anchorMax = {1, 0};
    bar.pivot = {0.5f, 0};
    bar.sizeDelta = {-40, 200};
    bar.anchoredPosition = {0, 20};
    // Width is 1080 - 40 = 1040 because the anchors span the parent. The pivot sits at the middle,
    // 540, so x = 540 - 520 = 20; y is the bottom anchor plus 20.
    EXPECT_EQ(bar.GetScreenRect(), (Rect{20, 20, 1040, 200}));
}

} // namespace
} // namespace lumora::test
