/*
 * Checks the screen rectangles that come out of two layout helpers: one forces an element's
 * width-to-height ratio, the other scales everything below a canvas to suit the screen. Each
 * parameterised test sets the screen size, builds a parent and a child, and then asks for the
 * final rectangle, so the helpers are tested through the layout and not by reading their fields.
 * Rectangles are measured from the bottom left, and the expected numbers can be worked out from
 * anchors, pivots and sizes.
 */
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/UI.h"

namespace lumora::test {
namespace {

using Mode = AspectRatioFitter::AspectMode;

struct FitterCase {
    const char* name;
    Mode mode;
    float ratio;
    Vector2 sizeDelta; // of the child, anchored at the parent's centre
    Vector2 pivot;
    Rect expected; // inside a 400 x 200 parent at (100, 50)
};

class AspectRatioFitterTest : public EngineTest,
                              public ::testing::WithParamInterface<FitterCase> {};

TEST_P(AspectRatioFitterTest, ResolvesTheElementRectangle) {
    const FitterCase& c = GetParam();
    Screen::SetSize(800, 600);
    auto& parent = GameObject::Create("parent").AddComponent<RectTransform>();
    // With anchors and pivot at the bottom left, anchoredPosition and sizeDelta are directly the
    // parent's screen rectangle: (100, 50, 400, 200), with its centre at (300, 150).
    parent.anchorMin = parent.anchorMax = {0, 0};
    parent.pivot = {0, 0};
    parent.anchoredPosition = {100, 50};
    parent.sizeDelta = {400, 200};
    auto& child = GameObject::Create("child", &parent.transform()).AddComponent<RectTransform>();
    // The anchors are left at their default, the parent's centre, so in the modes that keep a size
    // the pivot is placed at (300, 150).
    child.sizeDelta = c.sizeDelta;
    child.pivot = c.pivot;
    auto& fitter = child.gameObject().AddComponent<AspectRatioFitter>();
    fitter.aspectMode = c.mode;
    fitter.aspectRatio = c.ratio;
    EXPECT_EQ(child.GetScreenRect(), c.expected) << c.name;
}

// The controlled side follows from the ratio: 100 / 2 = 50 high, or 100 * 0.5 = 50 wide. Fitting
// ratio 1 in 400 x 200 gives 200 x 200 and enveloping gives 400 x 400, whatever the sizeDelta. The
// pivot shares out the spare room: x = 100 + (400 - 200) * 0.5 = 200, or 100 with pivot 0, and the
// envelope's y = 50 + (200 - 400) * 0.5 = -50.
INSTANTIATE_TEST_SUITE_P(
    Modes, AspectRatioFitterTest,
    ::testing::Values(
        FitterCase{"none", Mode::None, 2.0f, {100, 100}, {0.5f, 0.5f}, {250, 100, 100, 100}},
        FitterCase{"width controls height",
                   Mode::WidthControlsHeight,
                   2.0f,
                   {100, 100},
                   {0.5f, 0.5f},
                   {250, 125, 100, 50}},
        FitterCase{"height controls width",
                   Mode::HeightControlsWidth,
                   0.5f,
                   {100, 100},
                   {0.5f, 0.0f},
                   {275, 150, 50, 100}},
        FitterCase{"fit wide parent",
                   Mode::FitInParent,
                   1.0f,
                   {10, 10},
                   {0.5f, 0.5f},
                   {200, 50, 200, 200}},
        FitterCase{"fit keeps pivot side",
                   Mode::FitInParent,
                   1.0f,
                   {10, 10},
                   {0.0f, 0.5f},
                   {100, 50, 200, 200}},
        FitterCase{
            "envelope", Mode::EnvelopeParent, 1.0f, {10, 10}, {0.5f, 0.5f}, {100, -50, 400, 400}},
        FitterCase{"fit tall picture",
                   Mode::FitInParent,
                   4.0f,
                   {10, 10},
                   {0.5f, 0.5f},
                   {100, 100, 400, 100}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so the
        // spaces have to be replaced.
        std::string name = info.param.name;
        for (char& ch : name) {
            if (ch == ' ') {
                ch = '_';
            }
        }
        return name;
    });

TEST_F(EngineTest, DisabledFitterLeavesTheLayout) {
    Screen::SetSize(800, 600);
    auto& rect = GameObject::Create("r").AddComponent<RectTransform>();
    auto& fitter = rect.gameObject().AddComponent<AspectRatioFitter>();
    fitter.aspectMode = Mode::EnvelopeParent;
    fitter.setEnabled(false);
    // A root rectangle is laid out against the screen: its centre is (400, 300) and the default
    // size is 100 x 100. A fitter still at work would have made it cover all of 800 x 600.
    EXPECT_EQ(rect.GetScreenRect(), (Rect{350, 250, 100, 100}));
}

// factor is the number of screen pixels per canvas unit expected at that screen size.
struct ScaleCase {
    int width;
    int height;
    float factor;
};

class CanvasScalerTest : public EngineTest, public ::testing::WithParamInterface<ScaleCase> {};

// A canvas laid out for a 720 x 1280 portrait screen, matching width and height alike, keeps
// its units on that screen turned to landscape and halves them on half the screen.
TEST_P(CanvasScalerTest, ScalesOffsetsAndSizesBelowTheCanvas) {
    const ScaleCase& c = GetParam();
    Screen::SetSize(c.width, c.height);
    auto& canvas = GameObject::Create("canvas");
    canvas.AddComponent<Canvas>();
    canvas.AddComponent<RectTransform>().Stretch();
    auto& scaler = canvas.AddComponent<CanvasScaler>();
    scaler.uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler.referenceResolution = {720, 1280};
    // Half way between width and height is a geometric mean, not an arithmetic one.
    scaler.matchWidthOrHeight = 0.5f;
    auto& child = GameObject::Create("child", &canvas.transform()).AddComponent<RectTransform>();
    child.anchorMin = child.anchorMax = child.pivot = {0, 0};
    child.anchoredPosition = {10, 20};
    child.sizeDelta = {100, 50};
    EXPECT_NEAR(CanvasScaler::ScaleFor(child), c.factor, 1e-4);
    // Anchors and pivot at the bottom left keep the parent's size out of the sum, so offset and
    // size are just multiplied: at factor 0.5 the rectangle is (5, 10, 50, 25).
    const Rect r = child.GetScreenRect();
    EXPECT_NEAR(r.x, 10 * c.factor, 1e-3);
    EXPECT_NEAR(r.y, 20 * c.factor, 1e-3);
    EXPECT_NEAR(r.width, 100 * c.factor, 1e-3);
    EXPECT_NEAR(r.height, 50 * c.factor, 1e-3);
    // The canvas itself still fills the screen.
    EXPECT_EQ(canvas.GetComponent<RectTransform>()->GetScreenRect(),
              (Rect{0, 0, static_cast<float>(c.width), static_cast<float>(c.height)}));
}

INSTANTIATE_TEST_SUITE_P(Screens, CanvasScalerTest,
                         ::testing::Values(ScaleCase{720, 1280, 1.0f}, ScaleCase{1280, 720, 1.0f},
                                           ScaleCase{360, 640, 0.5f},
                                           ScaleCase{1440, 1280, 1.41421356f}));

} // namespace
} // namespace lumora::test
