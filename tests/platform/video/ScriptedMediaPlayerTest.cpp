#include <gtest/gtest.h>

#include "platform/video/ScriptedMediaPlayer.h"
#include "support/media/VideoFixture.h"

namespace lumora {
namespace {

using test::EventLog;

class ScriptedMediaPlayerTest : public test::VideoTest {
protected:
    // Created by a member initialiser, which runs after the VideoTest base is constructed but
    // before SetUp; the engine must therefore be ready by the end of the base constructor.
    ScriptedMediaPlayer& player =
        GameObject::Create("Scripted").AddComponent<ScriptedMediaPlayer>();
    EventLog log;
};

TEST_F(ScriptedMediaPlayerTest, StallHoldsTheClockAndAnErrorEndsPlayback) {
    // Attached before opening, or the first events would be missing from the exact list below.
    log.Attach(player);
    ASSERT_TRUE(player.OpenMedia("/videos/a.mp4", true));
    RunFrames(2);
    EXPECT_EQ(log.Events(), (std::vector<VideoEvent>{VideoEvent::ReadyToPlay, VideoEvent::Started,
                                                     VideoEvent::ResolutionChanged,
                                                     VideoEvent::FirstFrameReady}));
    EXPECT_EQ(player.openedSources, std::vector<std::string>{"/videos/a.mp4"});

    RunFrames(30);
    const double beforeStall = player.GetCurrentTime();
    player.Emit(VideoEvent::Stalled);
    RunFrames(30);
    EXPECT_TRUE(player.IsStalled());
    // Exact equality over 30 frames: the stall has to take hold before the first of them advances
    // the clock.
    EXPECT_EQ(player.GetCurrentTime(), beforeStall);
    player.Emit(VideoEvent::Unstalled);
    RunFrames(30);
    EXPECT_GT(player.GetCurrentTime(), beforeStall);

    // The code passed here must reach the listener unchanged, and the error stops playback without
    // a call to Stop.
    player.Emit(VideoEvent::Error, VideoErrorCode::DecodeFailed);
    RunFrames(1);
    EXPECT_EQ(log.entries.back().event, VideoEvent::Error);
    EXPECT_EQ(log.entries.back().code, VideoErrorCode::DecodeFailed);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(log.Count(VideoEvent::Stalled), 1);
    EXPECT_EQ(log.Count(VideoEvent::Unstalled), 1);
}

TEST_F(ScriptedMediaPlayerTest, SeeksCompleteOnTheNextPumpAndRefusalIsScriptable) {
    log.Attach(player);
    player.OpenMedia("/videos/a.mp4", false);
    RunFrames(1);
    // The seek is pending as soon as it is requested and completes within the next frame. Since
    // the player is not playing, the clock then stays on 4.0.
    player.Seek(4.0);
    EXPECT_TRUE(player.IsSeeking());
    RunFrames(1);
    EXPECT_EQ(log.Events(),
              (std::vector<VideoEvent>{VideoEvent::ReadyToPlay, VideoEvent::StartedSeeking,
                                       VideoEvent::FinishedSeeking}));
    EXPECT_EQ(player.GetCurrentTime(), 4.0);

    player.refuseOpen = true;
    // A scripted refusal comes after the source was recorded, so b.mp4 still counts in
    // openedSources.
    EXPECT_FALSE(player.OpenMedia("/videos/b.mp4", false));
    EXPECT_FALSE(player.OpenMedia("ftp://host/c.mp4", false));
    EXPECT_EQ(player.openedSources.size(), 2u); // the refused scheme never reached the player
}

} // namespace
} // namespace lumora
