/*
 * Lays out the video screen and hands its parts to the control that runs it. Fingers reach the
 * control through two relays: one on the black area, which shows and hides the controls, and one
 * on the slider, which brackets a drag. The picture, the control bar, the finish card and finally
 * the whole canvas are switched off as they are built, so nothing shows until other code activates
 * it. The control refers to all these parts by reference and takes no part in the layout.
 */
#include "scenes/VideoPanel.h"

#include "content/FullScreenVideoControl.h"
#include "platform/video/RawImageBinding.h"
#include "scenes/ScreenKit.h"
#include "ui/PointerEventRelay.h"

namespace lumora::app {

using namespace kit;

namespace {

// Above the main screen's bottom bar, which stays on screen with the release button.
constexpr float kMainBar = 150.0f;
// Stacked on the 150 units of the main bar, this bar covers the heights from 150 to 282.
constexpr float kControlBar = 132.0f;

} // namespace

VideoPanel BuildVideoPanel() {
    // A negative order draws this canvas behind those that keep the default order of 0.
    GameObject& canvas = ScaledCanvas("VideoPanel", -5);
    auto& control =
        GameObject::Create("FullScreenVideoControl").AddComponent<FullScreenVideoControl>();
    // The relay handlers below capture this Ref by value and test it before each call. The control
    // lives on a different object from the relays, so its lifetime is not tied to theirs.
    const Ref<FullScreenVideoControl> panel(control);

    // The video area: a black screen that shows the controls while a finger is on it.
    GameObject& area = Node("VideoArea", canvas.transform());
    Fill(area, Color{0.0f, 0.0f, 0.0f, 1.0f});
    auto& areaRelay = area.AddComponent<PointerEventRelay>();
    areaRelay.onPointerDown = [panel] {
        if (panel) {
            panel->ActiveController();
        }
    };
    areaRelay.onPointerUp = [panel] {
        if (panel) {
            panel->DeactivateController();
        }
    };
    GameObject& display = Node("FullScreenDisplay", area.transform());
    auto& picture = display.AddComponent<RawImage>();
    picture.raycastTarget = false;
    auto& fitter = display.AddComponent<AspectRatioFitter>();
    fitter.aspectMode = AspectRatioFitter::AspectMode::FitInParent;
    // A starting shape of 16:9 for the fitter, which keeps the picture whole inside the area.
    fitter.aspectRatio = 16.0f / 9.0f;
    auto& binding = display.AddComponent<RawImageBinding>();
    binding.rawImage = picture;
    display.SetActive(false);

    // The control panel: play or pause, the current time, the position slider, the length.
    GameObject& bar = GameObject::Create("VideoControlPanel", &canvas.transform());
    BottomStrip(bar, kControlBar, kMainBar);
    Fill(bar, palette::bar);
    Button& play = IconButton("VideoPlayButton", bar.transform(), Icon::Play, {}, 72.0f);
    Pin(play.gameObject(), {0.0f, 0.5f}, {72.0f, 72.0f}, {64.0f, 0.0f});
    Button& pause = IconButton("VideoPauseButton", bar.transform(), Icon::Pause, {}, 72.0f);
    // Pause has exactly the place of play, so just one of the two may be active at a time. Play is
    // switched off below, which makes pause the one seen first.
    Pin(pause.gameObject(), {0.0f, 0.5f}, {72.0f, 72.0f}, {64.0f, 0.0f});
    play.gameObject().SetActive(false);
    Text& current = PlainLabel("VideoCurrentTime", bar.transform(), "00:00", 24,
                               TextAnchor::MiddleCenter, palette::text);
    // Spans 170 to 280 units from the left, 20 short of where the slider begins.
    Pin(current.gameObject(), {0.0f, 0.5f}, {110.0f, 48.0f}, {170.0f, 0.0f});
    Slider& slider = MakeSlider("VideoSlider", bar.transform(), 0.0f, 1.0f);
    auto& sliderRect = *slider.GetComponent<RectTransform>();
    sliderRect.anchorMin = {0.0f, 0.5f};
    sliderRect.anchorMax = {1.0f, 0.5f};
    sliderRect.pivot = {0.5f, 0.5f};
    // Between the current time (300 units from the left) and the length (190 from the right).
    sliderRect.sizeDelta = {-(300.0f + 190.0f), 48.0f};
    // Unequal margins move the centre by half their difference. In a bar 720 wide the slider is
    // 230 wide and centred at 360 + 55 = 415, so it runs from 300 to 530.
    sliderRect.anchoredPosition = {(300.0f - 190.0f) / 2.0f, 0.0f};
    Text& duration = PlainLabel("VideoDuration", bar.transform(), "00:00", 24,
                                TextAnchor::MiddleCenter, palette::quiet);
    Pin(duration.gameObject(), {1.0f, 0.5f}, {110.0f, 48.0f}, {-64.0f, 0.0f});
    // Dragging the slider pauses the video; each step of the drag seeks it.
    auto& sliderRelay = slider.gameObject().AddComponent<PointerEventRelay>();
    sliderRelay.onPointerDown = [panel] {
        if (panel) {
            panel->BeginDragPosition();
        }
    };
    sliderRelay.onPointerUp = [panel] {
        if (panel) {
            panel->EndDragPosition();
        }
    };
    bar.SetActive(false);

    // The finish panel, when the video has played to its end.
    GameObject& finish = GameObject::Create("VideoFinishPanel", &canvas.transform());
    Pin(finish, {0.5f, 0.5f}, {440.0f, 250.0f});
    auto& card = finish.AddComponent<Image>();
    card.sprite = RoundedBoxSprite(440.0f, 250.0f, 28.0f);
    card.color = palette::header;
    Text& ended = Label("VideoFinishedText", finish.transform(),
                        {"The video has ended", "วิดีโอจบแล้ว"}, 28, TextAnchor::MiddleCenter);
    TopStrip(ended.gameObject(), 80.0f, 20.0f);
    Button& replay = IconButton("VideoReplayButton", finish.transform(), Icon::Replay,
                                {"Replay", "เล่นอีกครั้ง"}, 84.0f, palette::text, palette::accent);
    // Keeps the size IconButton worked out, 132 x 124 for this disc and caption, and changes just
    // the place. The button then reaches from 22 to 146 above the card's bottom, under the title
    // strip that starts at 150.
    Pin(replay.gameObject(), {0.5f, 0.0f}, replay.GetComponent<RectTransform>()->sizeDelta,
        {0.0f, 22.0f}, {0.5f, 0.0f});
    finish.SetActive(false);

    // Parts that are switched off are wired like the others, since the control has to reach them
    // in order to show them.
    control.controlPanel = bar;
    control.finishPanel = finish;
    control.displayPanel = binding;
    control.videoSlider = slider;
    control.sliderEventTrigger = sliderRelay;
    control.currentTimeText = current;
    control.durationTime = duration;
    control.playButton = play;
    control.pauseButton = pause;
    control.replayButton = replay;
    canvas.SetActive(false);
    return {&canvas, &control};
}

} // namespace lumora::app
