/*
 * Checks the full-screen panel: taking over a surface's player, seeking with the slider, showing
 * and fading the controls, and recovering from an error. The fixture wires the panel's parts by
 * hand and leaves its sub-panels hidden. Both playback tests start a video through a
 * VideoPlayerControl and then hand that control to the panel. One plays a real clip; the other
 * uses a scripted player whose length and errors the test decides.
 */
#include <string>

#include <gtest/gtest.h>

#include "ContentTestSupport.h"
#include "content/FullScreenVideoControl.h"
#include "platform/engine/Trace.h"
#include "platform/video/RawImageBinding.h"
#include "support/media/TestMedia.h"
#include "support/media/VideoFixture.h"

namespace lumora::test {
namespace {

// The full-screen panel as the main scene lays it out, and a video surface whose player it is
// handed.
class FullScreenVideoTest : public VideoTest {
protected:
    FullScreenVideoTest() {
        BuildScope scope;
        panel =
            &GameObject::Create("FullScreenVideoControl").AddComponent<FullScreenVideoControl>();
        auto made = [](const char* name) { return &GameObject::Create(name); };
        GameObject* control = made("ControlPanel");
        GameObject* finish = made("FinishPanel");
        GameObject* display = made("Display");
        // The image goes on first, so it is already there when the binding is added to the same
        // object.
        display->AddComponent<RawImage>();
        panel->controlPanel = *control;
        panel->finishPanel = *finish;
        panel->displayPanel = display->AddComponent<RawImageBinding>();
        panel->videoSlider = made("Slider")->AddComponent<Slider>();
        panel->currentTimeText = made("Current")->AddComponent<Text>();
        panel->durationTime = made("Duration")->AddComponent<Text>();
        panel->playButton = made("Play")->AddComponent<Button>();
        panel->pauseButton = made("Pause")->AddComponent<Button>();
        panel->replayButton = made("Replay")->AddComponent<Button>();
        // Hidden at the start, so when a test later finds one shown, the panel must have switched
        // it on.
        control->SetActive(false);
        finish->SetActive(false);
        display->SetActive(false);
    }
    // Stops the runtime while this fixture's members still exist; a base destructor would run
    // after they are gone.
    ~FullScreenVideoTest() override { StopRuntime(); }

    bool Shown(const Ref<GameObject>& object) const { return object->activeSelf(); }

    const TestMediaLibrary& media = TestMediaLibrary::Get();
    FullScreenVideoControl* panel = nullptr;
};

TEST(FullScreenVideoTimeTest, TimesReadMinutesAndSecondsThenHours) {
    // Fractions are cut off, not rounded, so 59.9 reads 00:59. From 3600 on, an hour without a
    // leading zero is added: 3787.4 is 3600 + 187, or 1:03:07. A negative time reads as zero.
    const std::pair<double, const char*> cases[] = {
        {0.0, "00:00"},      {59.9, "00:59"},     {187.0, "03:07"},      {3599.0, "59:59"},
        {3600.0, "1:00:00"}, {3787.4, "1:03:07"}, {36000.0, "10:00:00"}, {-1.0, "00:00"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(FullScreenVideoControl::FormatTime(seconds), text) << seconds;
    }
}

TEST_F(FullScreenVideoTest, ContinuesWhereItWasAndTheSliderSeeksWithoutFightingPlayback) {
    VideoPlayerControl& video = MakeSurface("VideoPlane", nullptr, PlayerKind::Real);
    video.Initialized("test");
    // Looping keeps the two-second clip from running out during the waits below.
    video.PlayVideoViaURL(MakeVideo(1, media.timecoded, {}, true), "test", {});
    // GetVideoCurrentTimeMs counts in seconds here. Waiting for 0.5 gives the hand-over a position
    // other than zero, which makes it seek.
    ASSERT_TRUE(RunPlaybackUntil([&] { return video.GetVideoCurrentTimeMs() >= 0.5; }));

    panel->PlayVideoOnFullScreen(video);
    EXPECT_TRUE(panel->IsInFullScreen);
    EXPECT_TRUE(Shown(panel->displayPanel->gameObject()));
    // The display shows the surface's own player; no second one is opened.
    EXPECT_EQ(panel->displayPanel->player.get(), video.GetPlayer());
    ASSERT_TRUE(RunPlaybackUntil([&] { return Shown(panel->controlPanel); }))
        << "the panel shows once the hand-over's seek completes";
    EXPECT_GE(video.GetVideoCurrentTimeMs(), 0.5) << "the video goes on, it does not restart";
    EXPECT_TRUE(Shown(panel->pauseButton->gameObject()));
    EXPECT_FALSE(Shown(panel->playButton->gameObject()));
    EXPECT_EQ(panel->durationTime->text, "00:02");

    // A drag pauses the video; each change of the slider seeks, and playback goes on after
    // each completed seek; the slider keeps the finger's value meanwhile.
    panel->BeginDragPosition();
    EXPECT_FALSE(video.IsPlaying());
    panel->videoSlider->setValue(0.25f);
    ASSERT_TRUE(RunPlaybackUntil([&] { return video.IsPlaying(); }));
    // A quarter of two seconds is 0.5; the tolerance covers what plays before the check.
    EXPECT_NEAR(video.GetVideoCurrentTimeMs(), 0.5, 0.1);
    RunPlaybackFor(0.3);
    EXPECT_FLOAT_EQ(panel->videoSlider->value(), 0.25f) << "playback does not move the finger";
    panel->EndDragPosition();
    RunPlaybackFor(0.2);
    // With the drag over, the slider follows playback again as current time over duration.
    EXPECT_NEAR(panel->videoSlider->value(),
                static_cast<float>(video.GetVideoCurrentTimeMs() / video.GetVideoDurationMs()),
                0.02f);
    EXPECT_TRUE(Shown(panel->controlPanel)) << "the completed seek showed the panel again";

    panel->CloseFullScreen();
    EXPECT_FALSE(panel->IsInFullScreen);
    EXPECT_FALSE(panel->videoPlayerControl);
    EXPECT_FALSE(Shown(panel->controlPanel));
    EXPECT_FALSE(Shown(panel->displayPanel->gameObject()));
    RunPlayback(3);
    EXPECT_FALSE(video.IsPlaying()) << "closing stops the player";
}

TEST_F(FullScreenVideoTest, AnErrorShowsTheFinishPanelAndReplayReopensTheVideo) {
    VideoPlayerControl& video = MakeSurface("VideoPlane", nullptr, PlayerKind::Scripted);
    auto& player = *video.gameObject().GetComponent<ScriptedMediaPlayer>();
    // Set before the video is opened. 4000 seconds read as 1:06:40, and a length this great gives
    // slider positions that lie far apart in time.
    player.scriptedDuration = 4000.0;
    video.Initialized("test");
    video.PlayVideoViaURL(MakeVideo(1, media.timecoded), "test", {});

    // At 0 the player just starts: the panel waits for a seek or a touch.
    panel->PlayVideoOnFullScreen(video);
    RunPlaybackFor(0.5);
    EXPECT_TRUE(video.IsPlaying());
    EXPECT_FALSE(Shown(panel->controlPanel));
    EXPECT_EQ(panel->durationTime->text, "1:06:40");
    panel->ActiveController();
    EXPECT_TRUE(Shown(panel->controlPanel));
    // Longer than the five-second fade, so a timer already running under the finger would show up
    // here.
    RunPlaybackFor(6.0);
    EXPECT_TRUE(Shown(panel->controlPanel)) << "held while the finger is down";
    panel->DeactivateController();
    // 4.9 and then 0.2 seconds check either side of the five-second fade, which counts from the
    // release.
    RunPlaybackFor(4.9);
    EXPECT_TRUE(Shown(panel->controlPanel));
    RunPlaybackFor(0.2);
    EXPECT_FALSE(Shown(panel->controlPanel)) << "faded five seconds after the finger left";

    // A completed seek shows the panel, which fades two seconds later.
    panel->BeginDragPosition();
    // 0.01 of 4000 is a seek to 40 seconds.
    panel->videoSlider->setValue(0.01f);
    panel->EndDragPosition();
    ASSERT_TRUE(RunPlaybackUntil([&] { return Shown(panel->controlPanel); }));
    RunPlaybackFor(1.9);
    EXPECT_TRUE(Shown(panel->controlPanel));
    RunPlaybackFor(0.2);
    EXPECT_FALSE(Shown(panel->controlPanel)) << "faded two seconds after it showed";

    player.Emit(VideoEvent::Error, VideoErrorCode::DecodeFailed);
    RunPlayback(2);
    EXPECT_TRUE(Shown(panel->finishPanel));

    // Counted just before the press, so the check does not depend on how often the video was
    // opened earlier.
    const std::size_t opened = player.openedSources.size();
    ASSERT_TRUE(UIInput::Press(*panel->replayButton));
    RunPlayback(3);
    EXPECT_EQ(player.openedSources.size(), opened + 1) << "the video opens again";
    // Replay starts from the beginning, not from the 40 seconds reached by the earlier seek.
    EXPECT_LT(video.GetVideoCurrentTimeMs(), 0.2);
    EXPECT_TRUE(Shown(panel->finishPanel)) << "until a seek completes or full screen closes";
    panel->videoSlider->setValue(0.5f); // not dragging: no seek
    RunPlayback(2);
    // A seek to half would be 2000, so a last seek below 1000, such as the one to 40, shows that
    // none was added.
    EXPECT_TRUE(player.seekCalls.empty() || player.seekCalls.back() < 1000.0);
    panel->BeginDragPosition();
    // The same value inside a drag does seek: half of 4000 is 2000 seconds, shown as 33:20.
    // Completing that seek also hides the finish panel.
    panel->videoSlider->setValue(0.5f);
    panel->EndDragPosition();
    ASSERT_TRUE(RunPlaybackUntil([&] { return !Shown(panel->finishPanel); }));
    EXPECT_NEAR(video.GetVideoCurrentTimeMs(), 2000.0, 1.0);
    EXPECT_EQ(panel->currentTimeText->text, "33:20");
}

} // namespace
} // namespace lumora::test
