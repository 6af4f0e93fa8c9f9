#include <glm/gtc/epsilon.hpp>

#include "EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Physics.h"
#include "platform/engine/UI.h"

namespace lumora::test {
namespace {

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
        const float d = std::fmod(std::fabs(a[i] - b[i]), 360.0f);
        if (std::min(d, 360.0f - d) > 0.01f) {
            return Near(a, b);
        }
    }
    return ::testing::AssertionSuccess();
}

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
    EXPECT_TRUE(SameAngles(out, GetParam().readBack));
    // Reading back and setting again gives the same rotation.
    auto& u = GameObject::Create("u").transform();
    u.setLocalEulerAngles(out);
    EXPECT_NEAR(std::fabs(glm::dot(t.localRotation(), u.localRotation())), 1.0f, 1e-5f);
}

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
    t.setLocalEulerAngles({90, 90, 0});
    // X first tips forward (0,0,1) to (0,-1,0); Y then leaves it pointing down.
    EXPECT_TRUE(Near(t.forward(), {0, -1, 0}));
    t.setLocalEulerAngles({0, 90, 90});
    // Z rolls right (1,0,0) to up (0,1,0); Y keeps it up.
    EXPECT_TRUE(Near(t.right(), {0, 1, 0}));
}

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
    child.SetParent(&parent, GetParam().worldPositionStays);
    EXPECT_EQ(child.parent(), &parent);
    EXPECT_TRUE(Near(child.position(), GetParam().expectWorld));
    EXPECT_TRUE(Near(child.localPosition(), GetParam().expectLocal));
    if (GetParam().worldPositionStays) {
        EXPECT_TRUE(Near(child.lossyScale(), {1, 1, 1}));
        EXPECT_TRUE(SameAngles(child.eulerAngles(), {0, 0, 0}));
    } else {
        EXPECT_TRUE(Near(child.lossyScale(), {2, 2, 2}));
        EXPECT_TRUE(SameAngles(child.eulerAngles(), {0, 90, 0}));
    }
    child.SetParent(nullptr, true);
    EXPECT_TRUE(Near(child.position(), GetParam().expectWorld));
}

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
    EXPECT_THROW(a.SetParent(&b), std::logic_error);
    auto& hidden = GameObject::Create("hidden");
    hidden.SetActive(false);
    b.SetParent(&hidden.transform());
    EXPECT_FALSE(b.gameObject().activeInHierarchy());
    EXPECT_EQ(a.childCount(), 0);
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
    EXPECT_NEAR(hit.distance, 4.5f, kTol);
    nearBox.SetActive(false);
    ASSERT_TRUE(Physics::Raycast(camera.ScreenPointToRay({500, 500, 0}), hit));
    EXPECT_EQ(&hit.collider->gameObject(), &farSphere);
    EXPECT_FALSE(Physics::Raycast(camera.ScreenPointToRay({0, 0, 0}), hit));
    const Vector3 screen = camera.WorldToScreenPoint({0, 0, 10});
    EXPECT_TRUE(Near(screen, {500, 500, 10}));
}

TEST_F(EngineTest, PressHelperRefusesButtonsThatAFingerCouldNotPress) {
    auto& canvas = GameObject::Create("canvas");
    auto& button = GameObject::Create("button", &canvas.transform()).AddComponent<Button>();
    int clicks = 0;
    button.onClick.AddListener([&] { ++clicks; });
    EXPECT_TRUE(UIInput::Press(button));
    canvas.SetActive(false);
    EXPECT_FALSE(UIInput::Press(button));
    canvas.SetActive(true);
    button.interactable = false;
    EXPECT_FALSE(UIInput::Press(button));
    button.interactable = true;
    canvas.AddComponent<CanvasGroup>().interactable = false;
    EXPECT_FALSE(UIInput::Press(button));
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
    EXPECT_EQ(bar.GetScreenRect(), (Rect{20, 20, 1040, 200}));
}

} // namespace
} // namespace lumora::test
