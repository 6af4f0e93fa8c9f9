/*
 * Runs the full-screen video panel on top of a player that belongs to someone else.
 * PlayVideoOnFullScreen borrows the player and binds its picture, Update refreshes slider, times
 * and aspect ratio, and CloseFullScreen stops the player and gives up the reference. Two pieces of
 * state link the methods: isUpdatePosition marks a slider drag and decides whether Update or the
 * user controls the slider, and waitFadeUI holds the one timer that hides the controls.
 */
#include "content/FullScreenVideoControl.h"

#include <algorithm>
#include <cmath>

#include "content/VideoPlayerControl.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Trace.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {
namespace {

void SetShown(const Ref<Button>& button, bool shown) {
    if (button) {
        button->gameObject().SetActive(shown);
    }
}

} // namespace

// Rounds down to whole seconds and shows hours only from one hour on: 3725.9 becomes 3725, which
// is 1 hour, 2 minutes and 5 seconds, so "1:02:05", while 65.4 gives "01:05". Negative input
// counts as 0, and so does NaN, because std::max returns its first argument when the comparison is
// false.
std::string FullScreenVideoControl::FormatTime(double seconds) {
    const double whole = std::floor(std::max(0.0, seconds));
    const double hours = std::floor(whole / 3600.0);
    const double minutes = std::floor(std::fmod(whole, 3600.0) / 60.0);
    const double secs = std::fmod(whole, 60.0);
    const Culture& culture = Culture::Current();
    const std::string mmss = culture.Format(minutes, "00") + ":" + culture.Format(secs, "00");
    return hours >= 1.0 ? culture.Format(hours, "0") + ":" + mmss : mmss;
}

void FullScreenVideoControl::Initialize() {
    // The listeners are added once; a second round would make each click act twice. They look up
    // videoPlayerControl when clicked, so they follow whichever player is shown at that time.
    if (!isInitialized) {
        if (playButton) {
            playButton->onClick.AddListener(*this, [this] {
                if (VideoPlayerControl* control = videoPlayerControl.TryGet()) {
                    control->ResumePlayer(GetTypeName() + " play button");
                }
                ShowPlaying(true);
            });
        }
        if (pauseButton) {
            pauseButton->onClick.AddListener(*this, [this] {
                if (VideoPlayerControl* control = videoPlayerControl.TryGet()) {
                    control->PausePlayer(GetTypeName() + " pause button");
                }
                ShowPlaying(false);
                // The controls are visible when pause is pressed, so their hiding is timed anew
                // from this moment.
                RestartFade(delayFadeTime);
            });
        }
        if (replayButton) {
            replayButton->onClick.AddListener(*this, [this] {
                if (VideoPlayerControl* control = videoPlayerControl.TryGet()) {
                    Trace::Emit("fullscreen_replay", {{"player", control->gameObject().name()}});
                    control->Play(GetTypeName() + " replay button", Ref<Text>{});
                }
            });
        }
        if (videoSlider) {
            videoSlider->onValueChanged.AddListener(*this,
                                                    [this](float val) { PositionChanged(val); });
        }
        isInitialized = true;
    }
    // Does nothing on a first call outside full screen. On a repeated call it closes a video that
    // is still open.
    CloseFullScreen();
}

void FullScreenVideoControl::PlayVideoOnFullScreen(const Ref<VideoPlayerControl>& control) {
    if (!isInitialized) {
        Initialize();
    }
    // Without a live player this returns before any state changes, so a video already open stays
    // as it is.
    VideoPlayerControl* player = control.TryGet();
    if (!player) {
        DebugPanelManager::Error(GetTypeName() + " PlayVideoOnFullScreen has no video player",
                                 &gameObject());
        return;
    }
    IsInFullScreen = true;
    videoPlayerControl = control;
    SetTimeTexts();
    if (RawImageBinding* display = displayPanel.TryGet()) {
        display->gameObject().SetActive(true);
        display->player = player->videoPlayer;
        display->Apply();
    }
    UIControl::EnableVideoPanel(true, GetTypeName() + " PlayVideoOnFullScreen");
    Trace::Emit("fullscreen_video", {{"open", true}, {"player", player->gameObject().name()}});

    // The same player goes on from where it is; every later completed seek (a slider drag)
    // runs the seek steps again, and the end steps also run on a player error.
    const Ref<FullScreenVideoControl> self(this);
    player->PlayVideoViaUrlWithSpecificTime(
        nullptr, player->GetVideoCurrentTimeMs(),
        [self] {
            if (!self) {
                return;
            }
            self->ShowPlaying(true);
            self->ShowControlPanel(true);
            self->ShowFinishPanel(false);
            self->SetUI();
        },
        {},
        [self] {
            if (!self) {
                return;
            }
            // At the end the replay panel takes the place of the controls. A later completed seek
            // reverses this through the steps above.
            self->ShowControlPanel(false);
            self->ShowFinishPanel(true);
        });
}

// Without a control panel this does nothing, so the screenshot and record buttons then stay
// enabled.
void FullScreenVideoControl::SetUI() {
    if (!controlPanel) {
        return;
    }
    ShowControlPanel(true);
    ShowPlaying(true);
    UIControl::EnableScreenshotButton(false, GetTypeName() + " SetUI");
    UIControl::EnableRecordButton(false, GetTypeName() + " SetUI");
    RestartFade(2.0f);
}

// Stopping the previous timer keeps a single one alive; otherwise an older timer could hide the
// controls before the new delay is over.
void FullScreenVideoControl::RestartFade(float duration) {
    if (waitFadeUI) {
        StopCoroutine(waitFadeUI);
    }
    waitFadeUI = StartCoroutine(FadeUI(duration));
}

Task<> FullScreenVideoControl::FadeUI(float duration) {
    co_await WaitForSeconds{duration};
    ShowControlPanel(false);
    // Cleared once done, so RestartFade and ActiveController do not try to stop a timer that has
    // already finished.
    waitFadeUI = {};
}

void FullScreenVideoControl::Update() {
    VideoPlayerControl* control = videoPlayerControl.TryGet();
    if (!control) {
        return;
    }
    if (Slider* slider = videoSlider.TryGet()) {
        // Despite the getter names, these values are handled as seconds here: SetTimeTexts passes
        // them to FormatTime without conversion.
        currentTime = control->GetVideoCurrentTimeMs();
        currentDuration = control->GetVideoDurationMs();
        // At 30 of 120 the slider stands at 0.25. A duration of 0, as before the length is known,
        // gives 0 and avoids the division.
        const float fraction =
            currentDuration > 0.0
                ? std::clamp(static_cast<float>(currentTime) / static_cast<float>(currentDuration),
                             0.0f, 1.0f)
                : 0.0f;
        // During a drag the slider belongs to the user; writing the playing position would pull
        // the handle away from the finger.
        if (!isUpdatePosition) {
            slider->setValue(fraction);
        }
    }
    SetTimeTexts();
    // The picture keeps its own shape inside the screen.
    if (RawImageBinding* display = displayPanel.TryGet()) {
        const MediaPlayer* player = control->GetPlayer();
        auto* fitter = display->GetComponent<AspectRatioFitter>();
        // Both sizes must be positive, since a zero height would divide by zero. A 1920 by 1080
        // picture gives a ratio of about 1.78.
        if (player && fitter && player->texture()->width() > 0 && player->texture()->height() > 0) {
            fitter->aspectRatio = static_cast<float>(player->texture()->width()) /
                                  static_cast<float>(player->texture()->height());
        }
    }
}

void FullScreenVideoControl::SetTimeTexts() {
    VideoPlayerControl* control = videoPlayerControl.TryGet();
    if (!control) {
        return;
    }
    const auto [start, length] = control->GetTimelineRange();
    if (durationTime) {
        durationTime->text = FormatTime(length);
    }
    if (currentTimeText) {
        // Times count from the start of the timeline range: with a start of 10 and a position of
        // 25 the text reads "00:15".
        currentTimeText->text = FormatTime(control->GetVideoCurrentTimeMs() - start);
    }
}

void FullScreenVideoControl::PositionChanged(float val) {
    VideoPlayerControl* control = videoPlayerControl.TryGet();
    // Changes outside a drag are ignored, so the values Update writes during playback do not turn
    // into seeks.
    if (!isUpdatePosition || !control) {
        return;
    }
    // The slider value is a fraction of the duration: 0.25 of 120 seeks to 30.
    const double target = control->GetVideoDurationMs() * static_cast<double>(val);
    Trace::Emit("fullscreen_seek", {{"seconds", target}});
    control->SeekTargetVideoMilliseconds(target);
}

// Must be paired with EndDragPosition, which clears the flag; until then Update leaves the slider
// alone. The player is paused so playback does not move on while the user picks a position.
void FullScreenVideoControl::BeginDragPosition() {
    VideoPlayerControl* control = videoPlayerControl.TryGet();
    if (!control) {
        return;
    }
    isUpdatePosition = true;
    control->PausePlayer(GetTypeName() + " BeginDragPosition");
    RestartFade(delayFadeTime);
}

void FullScreenVideoControl::EndDragPosition() {
    VideoPlayerControl* control = videoPlayerControl.TryGet();
    if (!control) {
        return;
    }
    isUpdatePosition = false;
    control->ResumePlayer(GetTypeName() + " EndDragPosition");
    RestartFade(delayFadeTime);
}

// Stops the timer without starting another, so the controls stay visible until
// DeactivateController, or another action that calls RestartFade, begins a new countdown.
void FullScreenVideoControl::ActiveController() {
    if (!videoPlayerControl) {
        return;
    }
    if (waitFadeUI) {
        StopCoroutine(waitFadeUI);
        waitFadeUI = {};
    }
    ShowControlPanel(true);
}

void FullScreenVideoControl::DeactivateController() {
    if (!videoPlayerControl) {
        return;
    }
    RestartFade(delayFadeTime);
}

// The player is stopped before its reference is dropped, as it could not be reached afterwards.
// The display lets go of the player too, so it does not go on showing its picture. The screenshot
// and record buttons that SetUI disabled are enabled again here.
void FullScreenVideoControl::CloseFullScreen() {
    if (!IsInFullScreen) {
        return;
    }
    if (VideoPlayerControl* control = videoPlayerControl.TryGet()) {
        control->StopPlayer(GetTypeName() + " CloseFullScreen");
    }
    videoPlayerControl = Ref<VideoPlayerControl>{};
    if (RawImageBinding* display = displayPanel.TryGet()) {
        display->player = Ref<MediaPlayer>{};
        display->gameObject().SetActive(false);
    }
    UIControl::EnableVideoPanel(false, GetTypeName() + " CloseFullScreen");
    ShowControlPanel(false);
    ShowFinishPanel(false);
    IsInFullScreen = false;
    UIControl::EnableScreenshotButton(true, GetTypeName() + " CloseFullScreen");
    UIControl::EnableRecordButton(true, GetTypeName() + " CloseFullScreen");
    Trace::Emit("fullscreen_video", {{"open", false}, {"player", std::string()}});
}

void FullScreenVideoControl::ShowControlPanel(bool show) {
    // Acts and traces only on a real change, so repeated calls, such as the one SetUI makes right
    // after the seek steps, leave a single trace entry.
    if (controlPanel && controlPanel->activeSelf() != show) {
        controlPanel->SetActive(show);
        Trace::Emit("fullscreen_controls", {{"shown", show}});
    }
}

void FullScreenVideoControl::ShowFinishPanel(bool show) {
    if (finishPanel && finishPanel->activeSelf() != show) {
        finishPanel->SetActive(show);
        Trace::Emit("fullscreen_finish_panel", {{"shown", show}});
    }
}

// The two buttons are set to opposite states, so one call cannot leave both visible. It changes
// only the buttons; the player is driven by the callers.
void FullScreenVideoControl::ShowPlaying(bool playing) {
    SetShown(playButton, !playing);
    SetShown(pauseButton, playing);
}

} // namespace lumora
