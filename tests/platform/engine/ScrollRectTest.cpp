#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/LayoutGroup.h"
#include "platform/engine/ScrollRect.h"

namespace lumora::test {
namespace {

// A 200 x 150 unit viewport at (0, 50) on a canvas scaled by 2 (reference 200 x 400 on a
// 400 x 800 screen), whose content stacks ten rows 50 units tall: 500 units, 1000 pixels.
class ScrollRectTest : public EngineTest {
protected:
    void SetUp() override {
        Screen::SetSize(400, 800);
        auto& canvasObject = GameObject::Create("Canvas");
        canvasObject.AddComponent<RectTransform>().Stretch();
        canvasObject.AddComponent<Canvas>();
        auto& scaler = canvasObject.AddComponent<CanvasScaler>();
        scaler.uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
        scaler.referenceResolution = {200.0f, 400.0f};
        auto& view = GameObject::Create("View", &canvasObject.transform());
        auto& viewRect = view.AddComponent<RectTransform>();
        viewRect.anchorMin = viewRect.anchorMax = viewRect.pivot = {0.0f, 0.0f};
        viewRect.anchoredPosition = {0.0f, 50.0f};
        viewRect.sizeDelta = {200.0f, 150.0f};
        view.AddComponent<RectMask2D>();
        auto& contentObject = GameObject::Create("Content", &view.transform());
        content = &contentObject.AddComponent<RectTransform>();
        content->anchorMin = {0.0f, 1.0f};
        content->anchorMax = {1.0f, 1.0f};
        content->pivot = {0.5f, 1.0f};
        content->sizeDelta = {0.0f, 0.0f};
        auto& stack = contentObject.AddComponent<VerticalLayoutGroup>();
        stack.spacing = 0.0f;
        for (int i = 0; i < 10; ++i) {
            GameObject::Create("Row" + std::to_string(i), &contentObject.transform())
                .AddComponent<RectTransform>()
                .sizeDelta = {0.0f, 50.0f};
        }
        scroll = &view.AddComponent<ScrollRect>();
        scroll->content = *content;
        scroll->viewport = viewRect;
        RunFrames(1);
    }

    // A finger from y0 to y1 (screen pixels) over `frames` frames, then lifted.
    void Drag(float y0, float y1, int frames) {
        PointerEventData data;
        data.position = data.pressPosition = {100.0f, y0};
        scroll->OnBeginDrag(data);
        for (int i = 1; i <= frames; ++i) {
            data.position.y = y0 + (y1 - y0) * static_cast<float>(i) / static_cast<float>(frames);
            scroll->OnDrag(data);
            RunFrames(1);
        }
        scroll->OnEndDrag(data);
    }

    RectTransform* content = nullptr;
    ScrollRect* scroll = nullptr;
};

TEST_F(ScrollRectTest, DragFollowsTheFingerInReferenceUnitsAndInertiaGlidesThenStops) {
    EXPECT_FLOAT_EQ(content->GetScreenRect().height, 1000.0f) << "ten rows of 50 units";
    EXPECT_FLOAT_EQ(scroll->verticalNormalizedPosition(), 1.0f);
    Drag(200.0f, 300.0f, 10); // 100 pixels up in 10 frames: 600 px/s
    EXPECT_FLOAT_EQ(content->anchoredPosition.y, 50.0f) << "100 pixels are 50 units";
    EXPECT_GT(scroll->velocity().y, 300.0f);

    RunFrames(1);
    const float afterOne = content->anchoredPosition.y;
    EXPECT_GT(afterOne, 50.0f) << "the released list glides on";
    RunFor(5.0);
    const float rest = content->anchoredPosition.y;
    EXPECT_FLOAT_EQ(scroll->velocity().y, 0.0f);
    // Some 500 px/s decaying to 13.5% a second glides about v / ln(1/0.135) = 250 px, 125 units.
    EXPECT_GT(rest - 50.0f, 90.0f);
    EXPECT_LT(rest - 50.0f, 170.0f);
    RunFrames(10);
    EXPECT_FLOAT_EQ(content->anchoredPosition.y, rest) << "stopped for good";

    scroll->inertia = false;
    Drag(200.0f, 300.0f, 10);
    const float released = content->anchoredPosition.y;
    RunFrames(5);
    EXPECT_FLOAT_EQ(content->anchoredPosition.y, released) << "no glide without inertia";
}

TEST_F(ScrollRectTest, EndsRubberBandWhileDraggedAndSpringBackOrClamp) {
    // Elastic: pulled 200 pixels down past the top, the list follows less than the finger and
    // comes back once released.
    Drag(300.0f, 100.0f, 10);
    const float pulled = content->anchoredPosition.y;
    EXPECT_LT(pulled, 0.0f);
    EXPECT_GT(pulled, -100.0f) << "less than the finger's 100 units";
    RunFor(1.0);
    EXPECT_NEAR(content->anchoredPosition.y, 0.0f, 0.5f);
    EXPECT_NEAR(scroll->verticalNormalizedPosition(), 1.0f, 0.01f);

    // Clamped: never past the bottom (350 units of content hidden below a 150-unit view).
    scroll->movementType = ScrollRect::MovementType::Clamped;
    Drag(100.0f, 2100.0f, 20);
    EXPECT_FLOAT_EQ(content->anchoredPosition.y, 350.0f);
    RunFor(1.0);
    EXPECT_FLOAT_EQ(content->anchoredPosition.y, 350.0f);
    EXPECT_FLOAT_EQ(scroll->verticalNormalizedPosition(), 0.0f);
}

TEST_F(ScrollRectTest, StackSkipsInactiveRowsAndTheTopIsTheStartAgain) {
    scroll->setVerticalNormalizedPosition(0.0f);
    EXPECT_FLOAT_EQ(content->anchoredPosition.y, 350.0f);
    // Rows leaving the list close up at once, and the hidden part shrinks with them.
    for (int i = 0; i < 8; ++i) {
        runtime->Find("Row" + std::to_string(i))->SetActive(false);
    }
    RunFor(1.0);
    EXPECT_FLOAT_EQ(content->GetScreenRect().height, 200.0f);
    const Rect row8 = runtime->Find("Row8")->GetComponent<RectTransform>()->GetScreenRect();
    const Rect view = runtime->Find("View")->GetComponent<RectTransform>()->GetScreenRect();
    EXPECT_NEAR(row8.y + row8.height, view.y + view.height, 0.5f) << "the content fits: at the top";
    EXPECT_FLOAT_EQ(scroll->verticalNormalizedPosition(), 1.0f);
}

} // namespace
} // namespace lumora::test
