/*
 * Plays short test clips through an FFmpegMediaPlayer component and checks its clock, pictures,
 * sound and events as engine frames run. A test creates a player that does nothing by itself,
 * opens a clip, and runs frames until a state or event shows the media has arrived, because
 * opening completes only while frames pass. It then acts on the player, runs more frames, and
 * compares the picture number read from the texture with the one that belongs to the player's own
 * time. The event log is attached before opening, so it holds the whole history until a test
 * clears it.
 */
#include <cmath>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/engine/Audio.h"
#include "platform/video/AudioOutput.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "support/media/TestMedia.h"
#include "support/media/VideoFixture.h"

namespace lumora {
namespace {

using test::EventLog;
using test::ReadFrameNumber;
using test::TestMediaLibrary;

class MediaPlayerTest : public test::VideoTest {
protected:
    // Both automatic switches go off before any frame runs, so opening and starting are left to
    // the test's own calls. The log is attached here, ahead of OpenMedia, so that the first event
    // is not missed.
    FFmpegMediaPlayer& MakePlayer(const std::string& name = "Video") {
        GameObject& object = GameObject::Create(name);
        auto& player = object.AddComponent<FFmpegMediaPlayer>();
        player.autoOpen = false;
        player.autoStart = false;
        log.Attach(player);
        return player;
    }

    // Opens without starting and runs until the media is ready.
    FFmpegMediaPlayer& Ready(const std::string& path) {
        FFmpegMediaPlayer& player = MakePlayer();
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns one. After a failure here the calling test
        // still carries on with the player.
        EXPECT_TRUE(player.OpenMedia(path, false));
        EXPECT_TRUE(RunPlaybackUntil([&] { return player.HasMediaInfo(); }));
        return player;
    }

    // The picture the time-coded clip must show at `time`.
    static int FrameAt(double time) {
        const auto& spec = TestMediaLibrary::Get().timecodedSpec;
        // The small addend keeps a time a rounding error below a picture boundary from counting as
        // the picture before. At 25 pictures a second 0.97 s gives 24.25, so picture 24. A time of
        // 2.0 s gives 50, which the clamp brings back to 49, the last picture.
        return std::min(spec.frames - 1, static_cast<int>(std::floor(time * spec.fps + 1e-6)));
    }

    const TestMediaLibrary& media = TestMediaLibrary::Get();
    // GoogleTest builds a new fixture object for each test, so the log starts empty every time.
    EventLog log;
};

TEST_F(MediaPlayerTest, OpensWithoutStartingShowsTheFirstPictureThenPlaysOnRequest) {
    FFmpegMediaPlayer& player = Ready(media.timecoded);
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.front().event, VideoEvent::ReadyToPlay);
    EXPECT_NEAR(player.GetDuration(), 2.0, 0.05);
    EXPECT_EQ(player.videoWidth(), 160);
    EXPECT_EQ(player.videoHeight(), 96);
    EXPECT_DOUBLE_EQ(player.videoFrameRate(), 25.0);
    EXPECT_TRUE(player.hasAudio());
    // Compared with the reported duration and not with 2.0, which the duration only has to match
    // within 0.05 s.
    EXPECT_EQ(player.SeekableRanges(), (std::vector<TimeRange>{{0.0, player.GetDuration()}}));

    // Twenty frames without Play: the first picture must appear while the clock stays at exactly
    // zero and no Started event is sent.
    RunPlayback(20);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(player.IsPaused());
    EXPECT_EQ(player.GetCurrentTime(), 0.0);
    EXPECT_EQ(log.Count(VideoEvent::Started), 0);
    EXPECT_EQ(log.Count(VideoEvent::FirstFrameReady), 1);
    EXPECT_EQ(log.Count(VideoEvent::ResolutionChanged), 1);
    EXPECT_EQ(player.texture()->width(), 160);
    EXPECT_EQ(ReadFrameNumber(*player.texture()), 0);

    player.Play();
    EXPECT_TRUE(player.IsPlaying());
    // IsPlaying changes within the Play call, but the Started event is looked for only after a
    // frame has run.
    RunPlayback(1);
    EXPECT_EQ(log.Count(VideoEvent::Started), 1);
    EXPECT_EQ(log.entries.back().event, VideoEvent::Started);
}

TEST_F(MediaPlayerTest, AutoPlayStartsOnceReadyInEventOrder) {
    FFmpegMediaPlayer& player = MakePlayer();
    ASSERT_TRUE(player.OpenMedia(media.timecoded, true));
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::FirstFrameReady) > 0; }));
    // Compares the whole log, so an extra, repeated or reordered event fails the test too. Started
    // comes ahead of both picture events.
    EXPECT_EQ(log.Events(), (std::vector<VideoEvent>{VideoEvent::ReadyToPlay, VideoEvent::Started,
                                                     VideoEvent::ResolutionChanged,
                                                     VideoEvent::FirstFrameReady}));
    EXPECT_TRUE(player.IsPlaying());
}

TEST_F(MediaPlayerTest, PictureFollowsTheEngineClockInOneTexture) {
    FFmpegMediaPlayer& player = Ready(media.timecoded);
    // Taken before playback and read throughout the loop, so the numbers match only if the player
    // keeps writing into this same texture object.
    const std::shared_ptr<Texture2D> texture = player.texture();
    player.Play();
    RunPlayback(1);
    // The baseline is read after one frame of playing, so the loop measures whole frame steps from
    // a running clock.
    const double start = player.GetCurrentTime();
    std::uint64_t lastVersion = texture->version();
    int changes = 0;
    for (int i = 1; i <= 90; ++i) {
        RunPlayback(1);
        // The position must equal the sum of engine steps almost exactly, which a clock following
        // real time would not manage. ASSERT stops at the first frame that drifts instead of
        // reporting all the later ones.
        ASSERT_NEAR(player.GetCurrentTime(), start + i * kFrame, 1e-9);
        ASSERT_EQ(ReadFrameNumber(*texture), FrameAt(player.GetCurrentTime())) << "frame " << i;
        // A new version means a new picture was written. Ninety steps at 60 Hz span 37.5 picture
        // periods, so 37 or 38 changes are due, depending on where the start falls within a
        // picture.
        changes += texture->version() != lastVersion ? 1 : 0;
        lastVersion = texture->version();
    }
    EXPECT_EQ(player.texture(), texture);
    // 1.5 s at 25 pictures a second: each picture once, none skipped on a 60 Hz clock.
    EXPECT_NEAR(changes, 37, 1);
}

TEST_F(MediaPlayerTest, PauseHoldsTheClockAndStopRewinds) {
    FFmpegMediaPlayer& player = Ready(media.timecoded);
    player.Play();
    RunPlaybackFor(0.5);
    player.Pause();
    const double paused = player.GetCurrentTime();
    const int shown = ReadFrameNumber(*player.texture());
    RunPlaybackFor(0.5);
    EXPECT_EQ(player.GetCurrentTime(), paused);
    EXPECT_EQ(ReadFrameNumber(*player.texture()), shown);
    EXPECT_TRUE(player.IsPaused());

    player.Play();
    RunPlaybackFor(0.25);
    // Playback resumes from the paused position; the half second spent paused is not caught up.
    EXPECT_NEAR(player.GetCurrentTime(), paused + 0.25, 1e-6);

    player.Stop();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetCurrentTime(), 0.0);
    // Frames must run before the first picture can be expected back in the texture, and the clock
    // has to stay at zero meanwhile.
    RunPlaybackFor(0.25);
    EXPECT_EQ(ReadFrameNumber(*player.texture()), 0);
    EXPECT_EQ(player.GetCurrentTime(), 0.0);
    EXPECT_EQ(log.Count(VideoEvent::StartedSeeking), 0); // a stop is no seek
}

// One seek to try. The exact end of the clip is known only once it is open, so a case that lands
// there carries a negative value that the test replaces with the reported duration.
struct SeekCase {
    const char* name;
    double target;
    bool playing;
    double expected; // where the player lands; negative: the end of the clip
};

class MediaPlayerSeekTest : public MediaPlayerTest,
                            public ::testing::WithParamInterface<SeekCase> {};

TEST_P(MediaPlayerSeekTest, LandsOnThePictureOfTheSoughtTime) {
    // A copy, because GetParam returns a const reference and the expected time may be rewritten
    // below.
    SeekCase c = GetParam();
    FFmpegMediaPlayer& player = Ready(media.timecoded);
    if (c.expected < 0) {
        c.expected = player.GetDuration();
    }
    if (c.playing) {
        player.Play();
    }
    // Moves a playing clip away from zero, so that even the seek to the start has somewhere to
    // come from. Clearing the log afterwards drops the opening events, which lets StartedSeeking
    // be checked as the first entry.
    RunPlaybackFor(0.2);
    log.Clear();

    player.Seek(c.target);
    EXPECT_TRUE(player.IsSeeking());
    // The clock reports the landing time at once, before the matching picture is there. A target
    // of 9.0 already reads as the clip's duration.
    EXPECT_DOUBLE_EQ(player.GetCurrentTime(), c.expected);
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::FinishedSeeking) > 0; }));
    EXPECT_EQ(log.Events().front(), VideoEvent::StartedSeeking);
    EXPECT_FALSE(player.IsSeeking());
    // Frames have passed since the Seek call, yet the time has not moved, even in the playing
    // cases: the clock waits for the seek to finish.
    EXPECT_NEAR(player.GetCurrentTime(), c.expected, 1e-9);
    EXPECT_EQ(ReadFrameNumber(*player.texture()), FrameAt(c.expected));
    EXPECT_EQ(player.IsPlaying(), c.playing);

    RunPlaybackFor(0.1);
    // A playing clip goes on from the landing point, limited to the duration: 0.97 becomes 1.07,
    // picture 26. A paused one stays put: 0.5 remains picture 12.
    const double after = c.playing ? std::min(c.expected + 0.1, player.GetDuration()) : c.expected;
    EXPECT_NEAR(player.GetCurrentTime(), after, 1e-6);
    EXPECT_EQ(ReadFrameNumber(*player.texture()), FrameAt(player.GetCurrentTime()));
}

// The targets 0.97 and 1.0 ask for the neighbouring pictures 24 and 25, so a seek that lands one
// picture off shows up.
INSTANTIATE_TEST_SUITE_P(Targets, MediaPlayerSeekTest,
                         ::testing::Values(SeekCase{"BackToTheStart", 0.0, true, 0.0},
                                           SeekCase{"BetweenKeyFramesPaused", 0.5, false, 0.5},
                                           SeekCase{"JustBeforeAKeyFrame", 0.97, true, 0.97},
                                           SeekCase{"OnAKeyFrame", 1.0, true, 1.0},
                                           SeekCase{"LateInTheClipPaused", 1.62, false, 1.62},
                                           SeekCase{"PastTheEndShowsTheLastPicture", 9.0, false,
                                                    -1.0}),
                         [](const ::testing::TestParamInfo<SeekCase>& info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // and made of letters and digits only.
                             return std::string(info.param.name);
                         }); // past the end: the last picture

TEST_F(MediaPlayerTest, FinishesAtTheEndAndPlaysAgainFromTheStart) {
    FFmpegMediaPlayer& player = Ready(media.timecoded);
    player.Play();
    ASSERT_TRUE(RunPlaybackUntil([&] { return player.IsFinished(); }, 200));
    EXPECT_EQ(log.Count(VideoEvent::FinishedPlaying), 1);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_DOUBLE_EQ(player.GetCurrentTime(), player.GetDuration());
    EXPECT_EQ(ReadFrameNumber(*player.texture()), 49);
    // Staying at the end for another half second must not send FinishedPlaying again.
    RunPlaybackFor(0.5);
    EXPECT_EQ(log.Count(VideoEvent::FinishedPlaying), 1);

    player.Play();
    // Play on a finished clip rewinds within the call itself, before any frame runs.
    EXPECT_EQ(player.GetCurrentTime(), 0.0);
    RunPlaybackFor(0.3);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_EQ(log.Count(VideoEvent::Started), 2);
    EXPECT_EQ(ReadFrameNumber(*player.texture()), FrameAt(player.GetCurrentTime()));
}

TEST_F(MediaPlayerTest, LoopingWrapsAtEachLoopPointAndKeepsThePictureInStep) {
    FFmpegMediaPlayer& player = MakePlayer();
    player.SetLoop(true);
    ASSERT_TRUE(player.OpenMedia(media.timecoded, true));
    ASSERT_TRUE(RunPlaybackUntil([&] { return player.IsPlaying(); }));
    double previous = 0.0;
    int wraps = 0;
    // 300 frames at 60 Hz are 5 s. The 2 s clip wraps near 2 s and 4 s, and the third wrap, near 6
    // s, is not reached.
    for (int i = 0; i < 300; ++i) {
        RunPlayback(1);
        const double now = player.GetCurrentTime();
        // While looping, time runs backwards only at a loop point, so each drop counts as one
        // wrap.
        wraps += now < previous ? 1 : 0;
        previous = now;
        ASSERT_EQ(ReadFrameNumber(*player.texture()), FrameAt(now)) << "at " << now;
    }
    EXPECT_EQ(wraps, 2);
    // Every loop point sends FinishedPlaying, although IsFinished stays false because playback
    // goes on.
    EXPECT_EQ(log.Count(VideoEvent::FinishedPlaying), 2);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_FALSE(player.IsFinished());
}

TEST_F(MediaPlayerTest, SoundArrivesAtTheEngineOutputRateAsTheClockPasses) {
    FFmpegMediaPlayer& player = Ready(media.timecoded);
    auto& output = player.gameObject().AddComponent<AudioOutput>();
    output.ChangeMediaPlayer(&player);
    // All 31 low bits are set, so both stereo channels are let through. Further down the mask
    // becomes 1, which leaves only the left one.
    output.channelMask = 2147483647;
    ASSERT_NE(output.audioSource(), nullptr);
    RunPlayback(10);
    EXPECT_EQ(output.samplesWritten(), 0u); // not playing: nothing heard

    player.Play();
    EXPECT_TRUE(output.audioSource()->isPlaying());
    RunPlaybackFor(1.0);
    const double heard = player.GetCurrentTime();
    EXPECT_EQ(output.sampleRate(), AudioSettings::outputSampleRate());
    EXPECT_EQ(output.channels(), 2);
    // samplesWritten counts sample frames, not single values: one second of stereo adds the sample
    // rate once, not twice.
    EXPECT_NEAR(static_cast<double>(output.samplesWritten()), heard * output.sampleRate(), 2.0);

    // The 440 Hz tone survives decoding and resampling from 44.1 kHz: count its zero crossings
    // over the last half second of the ring.
    const std::size_t frames = static_cast<std::size_t>(output.sampleRate()) / 2;
    // Samples are interleaved left, right, so the buffer needs two floats for each sample frame.
    std::vector<float> ring(frames * 2);
    // The cursor is a position counted from the start of the output. About one second has been
    // written, so going back half a second cannot wrap the unsigned value below zero.
    std::uint64_t cursor = output.samplesWritten() - frames;
    ASSERT_EQ(output.Read(cursor, ring.data(), frames), frames);
    int crossings = 0;
    float peak = 0.0f;
    for (std::size_t i = 1; i < frames; ++i) {
        // Crossings are counted on the left channel and the peak is taken from the right, so both
        // channels have to carry the tone.
        crossings += (ring[i * 2] >= 0.0f) != (ring[(i - 1) * 2] >= 0.0f) ? 1 : 0;
        peak = std::max(peak, std::abs(ring[i * 2 + 1]));
    }
    // A sine crosses zero twice in each period, and half a second of 440 Hz has 220 periods, hence
    // 440 crossings.
    EXPECT_NEAR(crossings, 440, 4);
    EXPECT_NEAR(peak, 0.5f, 0.08f);

    player.Pause();
    EXPECT_FALSE(output.audioSource()->isPlaying());
    const std::uint64_t atPause = output.samplesWritten();
    RunPlaybackFor(0.3);
    EXPECT_EQ(output.samplesWritten(), atPause);

    // Volume scales what is heard; a cleared mask bit silences its channel.
    player.SetVolume(0.25f);
    output.channelMask = 1;
    player.Play();
    RunPlaybackFor(0.3);
    // At 48 kHz this is the last 0.1 s, well inside the 0.3 s played since the volume and mask
    // changed, so no louder samples from before are measured.
    const std::size_t recent = 4800;
    std::vector<float> tail(recent * 2);
    cursor = output.samplesWritten() - recent;
    ASSERT_EQ(output.Read(cursor, tail.data(), recent), recent);
    float left = 0.0f;
    float right = 0.0f;
    for (std::size_t i = 0; i < recent; ++i) {
        left = std::max(left, std::abs(tail[i * 2]));
        right = std::max(right, std::abs(tail[i * 2 + 1]));
    }
    // The tone's peak of 0.5 times the volume of 0.25 gives 0.125. The masked channel must be
    // exactly zero, not merely quiet.
    EXPECT_NEAR(left, 0.125f, 0.03f);
    EXPECT_EQ(right, 0.0f);
}

TEST_F(MediaPlayerTest, SoundOnlyMediaPlaysSeeksAndFinishesByTheClock) {
    test::TestClipSpec spec;
    spec.video = false;
    spec.frames = 25; // one second
    const std::string path = (dir.path() / "sound.m4a").string();
    test::WriteTestClip(path, spec);
    FFmpegMediaPlayer& player = Ready(path);
    auto& output = player.gameObject().AddComponent<AudioOutput>();
    output.ChangeMediaPlayer(&player);
    EXPECT_FALSE(player.hasVideo());
    EXPECT_TRUE(player.hasAudio());

    player.Play();
    RunPlaybackFor(0.25);
    const double before = player.GetCurrentTime();
    EXPECT_NEAR(before, 0.25, 1e-6);
    player.Seek(0.5);
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::FinishedSeeking) > 0; }));
    ASSERT_TRUE(RunPlaybackUntil([&] { return player.IsFinished(); }));
    EXPECT_EQ(log.Count(VideoEvent::FinishedPlaying), 1);
    // What was heard: up to the seek, then from its target to the end (the file's duration is
    // kept in whole milliseconds, hence the tolerance).
    const double heard = before + (player.GetDuration() - 0.5);
    // Roughly 0.25 s before the seek plus 0.5 s after it, so 0.75 s of sound. The skipped stretch
    // from 0.25 to 0.5 s must not be counted.
    EXPECT_NEAR(static_cast<double>(output.samplesWritten()), heard * output.sampleRate(),
                0.001 * output.sampleRate());
    EXPECT_EQ(player.presentedFrameCount(), 0);
}

TEST_F(MediaPlayerTest, AlphaPackedPictureCarriesColourLeftAndAlphaRight) {
    FFmpegMediaPlayer& player = MakePlayer();
    // Set before opening, so that the hints are in place when the player finds none in the file.
    player.fallbackHints = {true, AlphaPacking::LeftRight, StereoPacking::LeftRight};
    ASSERT_TRUE(player.OpenMedia(media.alpha, false));
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::FirstFrameReady) > 0; }));
    EXPECT_FALSE(player.hasAudio());
    EXPECT_EQ(player.hints(), player.fallbackHints); // the file declares nothing itself

    const Texture2D& picture = *player.texture();
    const int w = picture.width();
    const int h = picture.height();
    // Allows for small colour shifts from video coding. Alpha is not compared, which is why it
    // gets a check of its own at the end.
    auto near = [](Color32 a, Color32 b) {
        return std::abs(a.r - b.r) < 12 && std::abs(a.g - b.g) < 12 && std::abs(a.b - b.b) < 12;
    };
    // The points are the middle of the left half, the middle of the right half, and a corner of
    // the right half just past the seam. White stands for opaque and black for transparent.
    EXPECT_TRUE(near(picture.GetPixel32(w / 4, h / 2), test::kPackedColour));
    EXPECT_TRUE(near(picture.GetPixel32(w * 3 / 4, h / 2), Color32{255, 255, 255, 255}));
    EXPECT_TRUE(near(picture.GetPixel32(w / 2 + 2, 2), Color32{0, 0, 0, 255}));
    // The texture holds the packed frame as decoded: alpha is still a grey picture on the right,
    // and the pixels themselves are opaque.
    EXPECT_EQ(picture.GetPixel32(w / 4, h / 2).a, 255);
}

TEST_F(MediaPlayerTest, RefusesOtherSchemesAndReportsSourcesThatCannotBeOpened) {
    FFmpegMediaPlayer& player = MakePlayer();
    // These sources are turned down by the return value alone. The two frames run afterwards show
    // that no event follows later.
    EXPECT_FALSE(player.OpenMedia("", false));
    EXPECT_FALSE(player.OpenMedia("ftp://127.0.0.1/clip.mp4", false));
    EXPECT_FALSE(player.OpenMedia("data://text/plain,abc", false));
    EXPECT_FALSE(player.HasControl());
    RunPlayback(2);
    EXPECT_TRUE(log.entries.empty());

    const std::string garbage = (dir.path() / "garbage.mp4").string();
    // The temporary stream is destroyed at the end of this statement, so the file is written out
    // and closed before the player opens it.
    std::ofstream(garbage) << std::string(4096, 'x');
    const std::string sources[] = {
        (dir.path() / "missing.mp4").string(), garbage,
        "concat:" + media.timecoded + "|" + media.timecoded, // a name, not a protocol
    };
    for (const std::string& source : sources) {
        // One player goes through all the sources. Without clearing, the Error left by the
        // previous source would end the wait below at once.
        log.Clear();
        // Here the call succeeds, and the failure arrives later as an Error event while frames
        // run.
        ASSERT_TRUE(player.OpenMedia(source, true)) << source;
        ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::Error) > 0; })) << source;
        EXPECT_EQ(log.entries.back().code, VideoErrorCode::LoadFailed);
        EXPECT_EQ(player.lastError(), VideoErrorCode::LoadFailed);
        EXPECT_FALSE(player.HasMediaInfo());
        EXPECT_FALSE(player.IsPlaying());
        player.Play(); // no effect on a failed source
        RunPlayback(3);
        EXPECT_EQ(log.Count(VideoEvent::Started), 0);
    }
}

// A named pipe nobody writes to. Opening it for reading blocks until a writer comes; should the
// player ever block there, the guard's last act lets it go so the test fails instead of hanging.
class Fifo {
public:
    explicit Fifo(std::string path) : path_(std::move(path)) {
        // A constructor cannot use ASSERT, so a failed mkfifo is recorded and construction
        // continues.
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
    }
    ~Fifo() {
        // With O_NONBLOCK, opening a pipe for writing fails at once when no reader has it open, so
        // the destructor itself can never hang.
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer); // a reader was waiting in open()
        }
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST_F(MediaPlayerTest, LocalSourcesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    const Fifo fifo((dir.path() / "clip.mp4").string());
    FFmpegMediaPlayer& player = MakePlayer();
    // A pipe without a writer, a device that never runs out of data, and a directory: reading the
    // first two could go on forever.
    for (const std::string& source : {fifo.path(), std::string("/dev/zero"), dir.path().string()}) {
        log.Clear();
        ASSERT_TRUE(player.OpenMedia(source, true)) << source;
        ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::Error) > 0; })) << source;
        EXPECT_EQ(player.lastError(), VideoErrorCode::LoadFailed);
        // LoadFailed is also the code for a damaged or absent file. Only the message shows that
        // the source was refused for its type.
        EXPECT_NE(player.lastErrorMessage().find("not a regular file"), std::string::npos)
            << player.lastErrorMessage();
    }
    player.CloseMedia(); // and the decoder thread ends
}

TEST_F(MediaPlayerTest, CloseAndReopenAndDestroyWhilePlaying) {
    FFmpegMediaPlayer& player = Ready(media.timecoded);
    player.Play();
    RunPlaybackFor(0.2);
    player.CloseMedia();
    // Control, media info and time are reset within CloseMedia; the Closing event is looked for
    // after a frame.
    EXPECT_FALSE(player.HasControl());
    EXPECT_FALSE(player.HasMediaInfo());
    EXPECT_EQ(player.GetCurrentTime(), 0.0);
    RunPlayback(1);
    EXPECT_EQ(log.Count(VideoEvent::Closing), 1);

    const auto texture = player.texture();
    ASSERT_TRUE(player.OpenMedia(media.plain, true));
    // The log was not cleared, so the first clip's FirstFrameReady is still in it and the second
    // one belongs to the new clip.
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::FirstFrameReady) == 2; }));
    EXPECT_EQ(player.texture(), texture);

    // Destroying the object mid-play ends the decoder with it.
    Object::Destroy(player.gameObject());
    // Once these frames have run the component is gone, so the player reference must not be used
    // any more.
    RunFrames(2);
    EXPECT_EQ(FindComponentOfType<FFmpegMediaPlayer>(true), nullptr);
}

} // namespace
} // namespace lumora
