#pragma once

#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/Task.h"
#include "platform/engine/UI.h"
#include "platform/video/RawImageBinding.h"

namespace lumora {

class VideoPlayerControl;

// Plays one video player's picture over the whole screen, with a control panel (play, pause,
// a position slider that seeks while dragged, current time and duration) that fades away a few
// seconds after it shows, and a finish panel with the replay button when the video ends. The
// content lock hands it the plain marker video's player and closes it on release. One per
// main scene.
class FullScreenVideoControl : public Component {
public:
    Ref<GameObject> controlPanel;
    Ref<GameObject> finishPanel;
    Ref<RawImageBinding> displayPanel; // draws the bound player's current frame
    Ref<Slider> videoSlider;           // playback position, 0 to 1
    Ref<Component> sliderEventTrigger; // the slider's pointer relay (wired by the scene)
    Ref<Text> currentTimeText;
    Ref<Text> durationTime;
    Ref<Button> playButton;
    Ref<Button> pauseButton;
    Ref<Button> replayButton;
    Ref<Button> shareButton;                    // the scene's to wire
    Ref<VideoPlayerControl> videoPlayerControl; // the player shown; none when closed
    bool isInitialized = false;
    bool isUpdatePosition = false; // the user is dragging the slider
    bool IsInFullScreen = false;
    Coroutine waitFadeUI;
    double currentTime = 0.0;
    double currentDuration = 0.0;
    float delayFadeTime = 5.0f; // seconds before the panel fades after a user action

    // Registers the buttons' and the slider's listeners once, then closes.
    void Initialize();
    void PlayVideoOnFullScreen(const Ref<VideoPlayerControl>& control);
    void CloseFullScreen();
    void PositionChanged(float val);
    void BeginDragPosition();
    void EndDragPosition();
    // The video area was touched: the panel shows and stays while the finger is down.
    void ActiveController();
    // The finger left the video area: the panel fades after delayFadeTime.
    void DeactivateController();

    // A playback time as the panel shows it: "mm:ss" under an hour, "h:mm:ss" from one hour on.
    static std::string FormatTime(double seconds);

    std::string GetTypeName() const override { return "FullScreenVideoControl"; }

protected:
    void Update() override;

private:
    void SetUI();
    void SetTimeTexts();
    void RestartFade(float duration);
    Task<> FadeUI(float duration);
    void ShowControlPanel(bool show);
    void ShowFinishPanel(bool show);
    void ShowPlaying(bool playing);
};

} // namespace lumora
