/*
 * Feeds pointer events to a UIEventSystem over small widget trees and checks which component
 * reacts. The first tests call the event system directly, covering stacking, scrolling, pressed
 * state, toggles, sliders, drag handlers and dialogs. The later ones go through PointerInput,
 * which turns mouse, wheel, finger and key input into the touches that Input reports. There, input
 * calls are followed by BeginFrame with a time in seconds, and the touch phases are then read.
 * RunFrames lets the engine finish a frame before the next step.
 */
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/ScrollRect.h"
#include "platform/render/DialogView.h"
#include "platform/render/PointerInput.h"
#include "platform/render/TextLayout.h"
#include "platform/render/UIEventSystem.h"

namespace lumora::test {
namespace {

// Records the pointer events it receives.
class PointerRecorder : public Component,
                        public IPointerDownHandler,
                        public IPointerUpHandler,
                        public IBeginDragHandler,
                        public IDragHandler,
                        public IEndDragHandler {
public:
    // Keeps the calls in the order they arrive, so a test can compare the whole sequence and not
    // just the counts.
    std::vector<std::string> log;
    void OnPointerDown(const PointerEventData&) override { log.push_back("down"); }
    void OnPointerUp(const PointerEventData&) override { log.push_back("up"); }
    void OnBeginDrag(const PointerEventData&) override { log.push_back("begin"); }
    void OnDrag(const PointerEventData&) override { log.push_back("drag"); }
    void OnEndDrag(const PointerEventData&) override { log.push_back("end"); }
};

// Owns the event system under test and builds widgets for it. The screen is set to 200 by 200, and
// the coordinates in the tests are pixels of that screen with y growing upwards.
class UIEventSystemTest : public EngineTest {
protected:
    UIEventSystemTest() : events(&FontLibrary::Shared()) { Screen::SetSize(200, 200); }

    // The stretched canvas fills the screen; a higher order puts it in front of the others.
    Canvas& MakeCanvas(int order = 0) {
        auto& go = GameObject::Create("Canvas");
        go.AddComponent<RectTransform>().Stretch();
        auto& canvas = go.AddComponent<Canvas>();
        canvas.sortingOrder = order;
        return canvas;
    }
    // Anchors and pivot all sit at the parent's lower left corner, so r is simply an offset from
    // that corner and a size. The Image gives the widget a graphic for the pointer to hit, and T
    // is added last and returned.
    template <class T> T& MakeWidget(Transform& parent, Rect r, const char* name = "Widget") {
        auto& go = GameObject::Create(name, &parent);
        auto& rect = go.AddComponent<RectTransform>();
        rect.anchorMin = rect.anchorMax = rect.pivot = {0, 0};
        rect.anchoredPosition = {r.x, r.y};
        rect.sizeDelta = {r.width, r.height};
        go.AddComponent<Image>();
        return go.AddComponent<T>();
    }
    // Sends the move even when both points are the same, so a plain tap and a drag take the same
    // path. The drag happens in a single step.
    void Click(Vector2 at, Vector2 releaseAt) {
        events.PointerDown(0, at);
        events.PointerMove(0, releaseAt);
        events.PointerUp(0, releaseAt);
    }
    void Click(Vector2 at) { Click(at, at); }

    UIEventSystem events;
};

TEST_F(UIEventSystemTest, ClickPressesTheButtonOnTopOnly) {
    Canvas& back = MakeCanvas(0);
    Canvas& front = MakeCanvas(5);
    int backClicks = 0;
    int frontClicks = 0;
    MakeWidget<Button>(back.transform(), {0, 0, 100, 100}).onClick.AddListener([&] {
        ++backClicks;
    });
    // Covers 50 to 150 both ways and the back button 0 to 100, so they share the square from 50 to
    // 100. The point (75, 75) is in both, (25, 25) only in the back one and (190, 190) in neither.
    auto& frontButton = MakeWidget<Button>(front.transform(), {50, 50, 100, 100});
    frontButton.onClick.AddListener([&] { ++frontClicks; });

    Click({75, 75}); // both overlap here: the front canvas takes it
    Click({25, 25});
    EXPECT_EQ(frontClicks, 1);
    EXPECT_EQ(backClicks, 1);
    Click({75, 75}, {190, 190}); // released elsewhere: no click
    EXPECT_EQ(frontClicks, 1);
    frontButton.interactable = false; // still on top, takes the pointer, does nothing
    Click({75, 75});
    EXPECT_EQ(frontClicks, 1);
    EXPECT_EQ(backClicks, 1);
    front.gameObject().AddComponent<CanvasGroup>().blocksRaycasts = false;
    Click({75, 75}); // now passes through to the back button
    EXPECT_EQ(backClicks, 2);
    // Only the back button lies at this point, so an unchanged count means that the inactive
    // canvas took no click.
    back.gameObject().SetActive(false);
    Click({25, 25});
    EXPECT_EQ(backClicks, 2);
}

// The content is 300 tall in a list 100 tall and starts at y -200, which shows its top 100 pixels.
// The row at 250 in the content therefore covers 50 to 100 on the screen.
TEST_F(UIEventSystemTest, ADragOverARowScrollsTheListAndPressesNothing) {
    Canvas& canvas = MakeCanvas();
    auto& list = MakeWidget<ScrollRect>(canvas.transform(), {0, 0, 200, 100}, "List");
    list.gameObject().AddComponent<RectMask2D>();
    auto& content = GameObject::Create("Content", &list.transform());
    auto& contentRect = content.AddComponent<RectTransform>();
    contentRect.anchorMin = contentRect.anchorMax = contentRect.pivot = {0, 0};
    contentRect.anchoredPosition = {0, -200};
    contentRect.sizeDelta = {200, 300};
    list.content = contentRect;
    int clicks = 0;
    MakeWidget<Button>(content.transform(), {0, 250, 200, 50}, "Row").onClick.AddListener([&] {
        ++clicks;
    });
    // The row is under the finger from the press to the release, 30 pixels further up.
    Click({100, 60}, {100, 90});
    EXPECT_EQ(clicks, 0);
    // The content follows the finger: -200 + 30. The row now covers 80 to 130, so the tap at y 95
    // below still lands on it within the list.
    EXPECT_FLOAT_EQ(contentRect.anchoredPosition.y, -170.0f);
    Click({100, 95});
    EXPECT_EQ(clicks, 1) << "a tap still presses it";
}

// The pressed set holds the component's address from the press on. After the release the pointer
// no longer counts as over the UI, although its last position is still on the button.
TEST_F(UIEventSystemTest, PressedButtonIsReportedUntilRelease) {
    Canvas& canvas = MakeCanvas();
    auto& button = MakeWidget<Button>(canvas.transform(), {0, 0, 100, 100});
    events.PointerDown(0, {10, 10});
    EXPECT_TRUE(events.pressed().count(&button));
    EXPECT_TRUE(events.IsPointerOverUI(0));
    events.PointerUp(0, {10, 10});
    EXPECT_TRUE(events.pressed().empty());
    EXPECT_FALSE(events.IsPointerOverUI(0));
}

TEST_F(UIEventSystemTest, ToggleFlipsAndSliderFollowsThePointer) {
    Canvas& canvas = MakeCanvas();
    auto& toggle = MakeWidget<Toggle>(canvas.transform(), {0, 150, 40, 40});
    std::vector<bool> changes;
    toggle.onValueChanged.AddListener([&](bool on) { changes.push_back(on); });
    Click({20, 170});
    Click({20, 170});
    // The first change is to false, so a new toggle starts switched on.
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));

    auto& slider = MakeWidget<Slider>(canvas.transform(), {0, 0, 200, 20});
    slider.minValue = 0;
    slider.maxValue = 10;
    std::vector<float> values;
    slider.onValueChanged.AddListener([&](float v) { values.push_back(v); });
    // The press alone already sets the value: 50 of 200 pixels is a quarter of the range 0 to 10,
    // so 2.5. The move to 150 gives 7.5.
    events.PointerDown(0, {50, 10});
    events.PointerMove(0, {150, 12});
    events.PointerMove(0, {400, 12}); // beyond the end: clamped
    events.PointerUp(0, {400, 12});
    // Three values for four events: the release at the clamped end changes nothing and so notifies
    // nobody.
    EXPECT_EQ(values, (std::vector<float>{2.5f, 7.5f, 10.0f}));
}

TEST_F(UIEventSystemTest, PointerHandlersGetDownDragAndUp) {
    Canvas& canvas = MakeCanvas();
    auto& go = GameObject::Create("Arrow", &canvas.transform());
    go.AddComponent<RectTransform>().Stretch();
    go.AddComponent<Image>();
    auto& child = GameObject::Create("Label", &go.transform());
    child.AddComponent<RectTransform>().Stretch();
    child.AddComponent<Text>(); // the hit lands on the label, the handler sits above it
    // The recorder is on the parent of the label that is hit, so the events have to travel up to
    // reach it. Pointer 3 shows that ids other than 0 work too.
    auto& recorder = go.AddComponent<PointerRecorder>();
    events.PointerDown(3, {100, 100});
    events.PointerMove(3, {102, 100}); // under the threshold: no drag yet
    events.PointerMove(3, {130, 100});
    events.PointerMove(3, {140, 100});
    events.PointerUp(3, {140, 100});
    // The move that passes the threshold gives both begin and drag, the next one only drag. On
    // release, up comes before end.
    EXPECT_EQ(recorder.log,
              (std::vector<std::string>{"down", "begin", "drag", "drag", "up", "end"}));
}

TEST_F(UIEventSystemTest, OpenDialogTakesThePointer) {
    Canvas& canvas = MakeCanvas();
    int underneath = 0;
    MakeWidget<Button>(canvas.transform(), {0, 0, 200, 200}).onClick.AddListener([&] {
        ++underneath;
    });
    std::vector<std::string> answers;
    NativeDialog::Show("Update Version", "คุณสามารถอัพเดต Application เพื่อการใช้งานที่ดีที่สุด",
                       {{"Later", [&] { answers.push_back("Later"); }},
                        {"Update", [&] { answers.push_back("Update"); }}},
                       [&] { answers.push_back("dismissed"); });
    // Laid out with the same screen size and font library as the event system uses, so the
    // rectangles found here are where the clicks have to go.
    const DialogView view =
        DialogView::Layout(NativeDialog::OpenDialogs().back(), 200, 200, FontLibrary::Shared());
    ASSERT_EQ(view.buttons.size(), 2u);
    const Rect b = view.buttons[1];
    // Two pixels inside the panel's top left corner, as y grows upwards. It must neither dismiss
    // the dialog nor reach the button below.
    Click({view.panel.x + 2, view.panel.y + view.panel.height - 2}); // on the panel: nothing
    Click({b.x + b.width / 2, b.y + b.height / 2});
    // A single answer shows that choosing a button does not also call the dismiss callback.
    EXPECT_EQ(answers, (std::vector<std::string>{"Update"}));
    EXPECT_FALSE(NativeDialog::IsOpen());

    NativeDialog::Show("Title", "Message", {{"OK", [] {}}},
                       [&] { answers.push_back("dismissed"); });
    Click({1, 1}); // outside the panel
    EXPECT_EQ(answers.back(), "dismissed");
    EXPECT_EQ(underneath, 0);
    // The same point as the click that dismissed the dialog: with the dialog gone it reaches the
    // button, which fills the screen.
    Click({1, 1});
    EXPECT_EQ(underneath, 1);
}

TEST_F(UIEventSystemTest, MouseBecomesTouchesAcrossFrames) {
    PointerInput input(events);
    // Reads the current touches anew at each call, so the same lambda serves every frame.
    auto phases = [] {
        std::vector<TouchPhase> out;
        for (const Touch& t : Input::touches()) {
            out.push_back(t.phase);
        }
        return out;
    };
    input.MouseDown({10, 10}, false);
    // The press shows up as a touch once a frame begins, and stays Began for that frame.
    input.BeginFrame(0.0);
    EXPECT_EQ(phases(), (std::vector<TouchPhase>{TouchPhase::Began}));
    EXPECT_TRUE(Input::GetMouseButtonDown(0));
    RunFrames(1);
    input.BeginFrame(0.1);
    EXPECT_EQ(phases(), (std::vector<TouchPhase>{TouchPhase::Stationary}));
    input.MouseMove({30, 10});
    input.BeginFrame(0.2);
    ASSERT_EQ(phases(), (std::vector<TouchPhase>{TouchPhase::Moved}));
    // The movement since the previous frame, 30 - 10 across.
    EXPECT_EQ(Input::GetTouch(0).deltaPosition, Vector2(20, 0));
    RunFrames(1);
    // Released and pressed again between two frames: the old finger ends, the new one begins
    // in the next frame.
    input.MouseUp({30, 10});
    input.MouseDown({50, 50}, false);
    // This finger goes down and up before any frame sees it. Its Began is reported in the frame at
    // 0.3 and its Ended only at 0.4, so code that polls touches once per frame does not miss the
    // tap.
    input.MouseUp({50, 50});
    input.BeginFrame(0.3);
    EXPECT_EQ(phases(), (std::vector<TouchPhase>{TouchPhase::Ended, TouchPhase::Began}));
    RunFrames(1);
    input.BeginFrame(0.4);
    EXPECT_EQ(phases(), (std::vector<TouchPhase>{TouchPhase::Ended}));
    RunFrames(1);
    input.BeginFrame(0.5);
    EXPECT_TRUE(phases().empty());
}

// Both gestures are judged by the vector between the two touches: its length for the wheel's
// pinch, its angle for the drag's twist. Absolute finger positions are not checked.
TEST_F(UIEventSystemTest, WheelAndCtrlDragPinchWithTwoFingers) {
    PointerInput input(events);
    auto spread = [] {
        return glm::length(Input::GetTouch(0).position - Input::GetTouch(1).position);
    };
    input.Wheel({100, 100}, 1, 0.0);
    input.BeginFrame(0.0);
    ASSERT_EQ(Input::touchCount(), 2);
    const float start = spread();
    RunFrames(1);
    input.Wheel({100, 100}, 2, 0.1);
    input.BeginFrame(0.1);
    // Two more wheel steps must widen the gap by over 15 percent of what it was after the first.
    EXPECT_GT(spread(), start * 1.15f);
    RunFrames(1);
    input.BeginFrame(1.0); // the wheel went quiet: the pinch ends
    // Ending fingers are still listed for the frame in which they end, so the count is 2 and not
    // 0.
    ASSERT_EQ(Input::touchCount(), 2);
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Ended);
    RunFrames(1);

    // The second argument, true here, makes the drag a two-finger gesture instead of a plain mouse
    // press.
    input.MouseDown({100, 100}, true);
    input.BeginFrame(2.0);
    ASSERT_EQ(Input::touchCount(), 2);
    const Vector2 before = Input::GetTouch(0).position - Input::GetTouch(1).position;
    RunFrames(1);
    input.MouseMove({100, 160}); // up: the fingers twist
    input.BeginFrame(2.1);
    const Vector2 after = Input::GetTouch(0).position - Input::GetTouch(1).position;
    // The angle has to change by more than 0.3 radians, about 17 degrees.
    EXPECT_GT(std::abs(std::atan2(after.y, after.x) - std::atan2(before.y, before.x)), 0.3f);
    EXPECT_FALSE(Input::GetMouseButton(0)) << "a gesture is no mouse press";
}

TEST_F(UIEventSystemTest, SyntheticFingersTouchAndPressLikeRealOnes) {
    PointerInput input(events);
    Canvas& canvas = MakeCanvas();
    int clicks = 0;
    auto& button = MakeWidget<Button>(canvas.transform(), {0, 0, 100, 100});
    button.onClick.AddListener([&] { ++clicks; });

    // A tap: the touch begins with the UI pointer down over the button, then ends with the click.
    input.Tap({20, 20});
    input.BeginFrame(0.0);
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Began);
    EXPECT_TRUE(events.pressed().count(&button));
    EXPECT_EQ(clicks, 0);
    RunFrames(1);
    input.BeginFrame(0.1);
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Ended);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(Input::GetMouseButton(0)) << "a finger is no mouse press";
    RunFrames(1);

    // Two fingers of their own keys: two touches, each moved on its own; the mouse's finger
    // moving meanwhile leaves them where they are.
    input.FingerDown(0, {150, 150});
    input.FingerDown(1, {190, 150});
    input.BeginFrame(0.2);
    ASSERT_EQ(Input::touchCount(), 2);
    RunFrames(1);
    input.MouseDown({120, 120}, false);
    input.MouseMove({125, 120});
    input.FingerMove(1, {195, 150});
    input.BeginFrame(0.3);
    ASSERT_EQ(Input::touchCount(), 3);
    // The two fingers began before the mouse, so they keep indices 0 and 1 with the mouse's touch
    // after them.
    EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Stationary);
    EXPECT_EQ(Input::GetTouch(1).deltaPosition, Vector2(5, 0));
    EXPECT_TRUE(input.IsFingerDown(1));
    input.FingerUp(0, {150, 150});
    input.FingerUp(1, {195, 150});
    input.MouseUp({125, 120});
    // The key is free as soon as FingerUp is called, while the touch itself is still reported in
    // the next frame as it ends.
    EXPECT_FALSE(input.IsFingerDown(1));
    RunFrames(1);
    input.BeginFrame(0.4);
    EXPECT_EQ(Input::touchCount(), 3);
    RunFrames(1);
    input.BeginFrame(0.5);
    EXPECT_EQ(Input::touchCount(), 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(UIEventSystemTest, EscapeIsTheBackKeyAndClosesADialogFirst) {
    PointerInput input(events);
    bool dismissed = false;
    NativeDialog::Show("Title", "Message", {{"OK", [] {}}}, [&] { dismissed = true; });
    input.Key(KeyCode::Escape, true);
    // Press and release are both sent before the check, so neither half of the key that closed the
    // dialog reaches the app.
    input.Key(KeyCode::Escape, false);
    EXPECT_TRUE(dismissed);
    EXPECT_FALSE(Input::GetKeyDown(KeyCode::Escape));
    // With no dialog open the same key now goes through to Input, at once and without a new frame.
    input.Key(KeyCode::Escape, true);
    EXPECT_TRUE(Input::GetKeyDown(KeyCode::Escape));
}

} // namespace
} // namespace lumora::test
