/*
 * Checks the mixed sound by measuring it. The mix tests play generated tones or a video's sound
 * for a set stretch of engine time, then read the finished WAV back and look at peaks, which tell
 * loudness, and upward zero crossings, which tell pitch, inside time windows. Reading the mix
 * closes the audio system, so whatever is asked of that system has to come before it. The other
 * tests cover clips loaded from files, a device that runs dry in real time, and sinks that refuse
 * the mix.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AudioFixture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"
#include "platform/video/AudioOutput.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "support/media/TestMedia.h"

namespace lumora::test {
namespace {

constexpr double kPeriod = 1.0 / 60.0; // one frame: what the mixer mixes per hand-over

using AudioMixTest = AudioTest;

// Five phases of half a second: playing, listener at half volume, source muted, listener paused,
// playing again. Each window below falls inside one phase.
TEST_F(AudioMixTest, SourcesPlayAtTheirVolumeUnderTheListenersVolumeAndPause) {
    AudioSource& source = MakeSource("Tone", Tone(1000.0, 4.0, 0.5f), true);
    source.volume = 0.8f;
    source.Play();
    RunAudioFor(0.5);
    AudioListener::volume = 0.5f;
    RunAudioFor(0.5);
    source.mute = true;
    RunAudioFor(0.5);
    source.mute = false;
    AudioListener::pause = true;
    RunAudioFor(0.5);
    AudioListener::pause = false;
    RunAudioFor(0.5);
    // The clip moved on while muted but held its place while the listener paused.
    EXPECT_NEAR(source.time, 2.0, 0.02);

    // The position check above expects 2.0 because 2.5 s were run and 0.5 s of them were paused.
    // The clip lasts 4 s, so looping has not wrapped the position.
    const auto mix = Mix();
    // 2.5 s of stereo at 48000 Hz is 240000 samples; the 4 taken off allow for two frames of
    // rounding.
    ASSERT_GE(mix.size(), static_cast<std::size_t>(2.5 * kRate * 2) - 4);
    // A mono clip is heard on both sides; volume changes glide over a few milliseconds.
    EXPECT_NEAR(Peak(mix, 0.03, 0.5, 0), 0.4f, 0.005f);
    EXPECT_NEAR(Peak(mix, 0.03, 0.5, 1), 0.4f, 0.005f);
    // 1000 Hz over 0.3 s gives 300 upward crossings, so this checks the pitch whatever the volume.
    EXPECT_NEAR(Crossings(mix, 0.1, 0.4), 300, 1);
    // 0.5 amplitude x 0.8 source volume x 0.5 listener volume = 0.2.
    EXPECT_NEAR(Peak(mix, 0.53, 1.0), 0.2f, 0.005f);
    EXPECT_LT(Peak(mix, 1.03, 1.5), 1e-4f);
    // No settling time is left out here, unlike in the other windows: the mute before the pause
    // had already brought the mix down to silence.
    EXPECT_LT(Peak(mix, 1.5, 2.0), 1e-4f);
    EXPECT_NEAR(Peak(mix, 2.03, 2.5), 0.2f, 0.005f);
}

// Both sources share one clip and start in the same frame, so they stay in phase and their sum is
// twice the clip, peaking at 2.0.
TEST_F(AudioMixTest, TwoFullScaleSourcesAreLimitedNotWrapped) {
    const auto clip = Tone(440.0, 1.0, 1.0f);
    MakeSource("A", clip, true).Play();
    MakeSource("B", clip, true).Play();
    RunAudioFor(0.5);
    // Has to be read before Mix(), which resets the audio pointer.
    EXPECT_GT(audio->stats().limitedFrames, 0u);

    const auto mix = Mix();
    const std::size_t from = Index(mix, 0.05);
    const std::size_t to = Index(mix, 0.45);
    // Index() clamps to the length of the mix, so a mix that came out too short would give an
    // empty window and leave the energies below at zero.
    ASSERT_GT(to, from);
    // Full scale and no further; every loud sample keeps the sign of the sum it stands for
    // (a wrapped sum would flip it), and the wave keeps its shape.
    EXPECT_LE(Peak(mix, 0.05, 0.45), 1.0f);
    EXPECT_GT(Peak(mix, 0.05, 0.45), 0.95f);
    double dot = 0.0;
    double outEnergy = 0.0;
    double sumEnergy = 0.0;
    int flipped = 0;
    for (std::size_t i = from; i < to; ++i) {
        // The clip is mono, so its sample index is also the mix's frame index, while the mix needs
        // i * 2 to reach the left channel.
        const float sum = 2.0f * clip->data[i % clip->data.size()];
        const float out = mix[i * 2];
        // Samples near zero are left out, since a tiny rounding difference there could change the
        // sign without any wrapping.
        flipped += std::abs(sum) > 0.1f && (out > 0.0f) != (sum > 0.0f) ? 1 : 0;
        dot += static_cast<double>(out) * sum;
        outEnergy += static_cast<double>(out) * out;
        sumEnergy += static_cast<double>(sum) * sum;
    }
    EXPECT_EQ(flipped, 0);
    // Normalised correlation: 1.0 means the same shape at any scale, so lowering the level costs
    // nothing, while heavy distortion pulls the value down.
    EXPECT_GT(dot / std::sqrt(outEnergy * sumEnergy), 0.99);
}

enum class Change { Stop, Pause, Start };

// Runs the same timeline for each change: half a second before it, the change between two frames,
// half a second after it.
class MixPeriodTest : public AudioTest, public ::testing::WithParamInterface<Change> {};

TEST_P(MixPeriodTest, ChangesFromTheMainThreadAreHeardWithinOneMixPeriod) {
    AudioSource& source = MakeSource("Tone", Tone(1000.0, 2.0, 0.5f), true);
    // For Start the source stays idle through the first half second, which makes the part before
    // the change the silent one.
    if (GetParam() != Change::Start) {
        source.Play();
    }
    RunAudioFor(0.5);
    const double at = Time::timeAsDouble();
    switch (GetParam()) {
    case Change::Stop:
        source.Stop();
        break;
    case Change::Pause:
        source.Pause();
        break;
    case Change::Start:
        source.Play();
        break;
    }
    RunAudioFor(0.5);

    const auto mix = Mix();
    const float before = Peak(mix, 0.0, at);
    // The window opens one period after the change, so a change that took longer to be heard would
    // leave sound in a part that must be exactly zero, or for Start would still have to reach full
    // level by its end.
    const float after = Peak(mix, at + kPeriod, at + 0.5);
    if (GetParam() == Change::Start) {
        EXPECT_EQ(before, 0.0f);
        EXPECT_NEAR(after, 0.5f, 0.005f);
    } else {
        EXPECT_NEAR(Peak(mix, at - 0.1, at - kPeriod), 0.5f, 0.005f);
        EXPECT_EQ(after, 0.0f);
    }
}

// Turns the parameter into the test's name suffix. GoogleTest wants these to be unique and made of
// letters and digits.
std::string ChangeName(const ::testing::TestParamInfo<Change>& info) {
    switch (info.param) {
    case Change::Stop:
        return "Stop";
    case Change::Pause:
        return "Pause";
    case Change::Start:
        return "Start";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(StopPauseStart, MixPeriodTest,
                         ::testing::Values(Change::Stop, Change::Pause, Change::Start), ChangeName);

TEST_F(AudioMixTest, PitchPlaysAClipFasterAndHigherAndItsEndStopsTheSource) {
    // 0.4 s of 500 Hz at 44.1 kHz: resampled to the output rate, twice as fast.
    AudioSource& source = MakeSource("Tone", Tone(500.0, 0.4, 0.5f, 44100), false);
    // At double speed the 0.4 s clip lasts 0.2 s and its 500 Hz is heard as 1000 Hz, hence 160
    // crossings in the 0.16 s window and silence from 0.21 s on.
    source.pitch = 2.0f;
    source.Play();
    RunAudioFor(0.1);
    EXPECT_TRUE(source.isPlaying());
    EXPECT_NEAR(source.time, 0.2, 0.04); // reported a frame late
    RunAudioFor(0.2);
    EXPECT_FALSE(source.isPlaying());

    const auto mix = Mix();
    EXPECT_NEAR(Crossings(mix, 0.02, 0.18), 160, 2);
    EXPECT_NEAR(Peak(mix, 0.02, 0.18), 0.5f, 0.01f);
    EXPECT_EQ(Peak(mix, 0.21, 0.3), 0.0f);
}

TEST_F(AudioMixTest, APlayersSoundIsMixedAndSilentWhenMutedPausedOrStopped) {
    const TestMediaLibrary& media = TestMediaLibrary::Get();
    auto& player = GameObject::Create("Video").AddComponent<FFmpegMediaPlayer>();
    auto& output = player.gameObject().AddComponent<AudioOutput>();
    output.ChangeMediaPlayer(&player);
    player.SetLoop(true);
    ASSERT_TRUE(player.OpenMedia(media.timecoded, true));
    // Opening takes a varying number of frames, so the test steps until playback begins and gives
    // up after 300.
    for (int i = 0; i < 300 && !player.IsPlaying(); ++i) {
        RunAudio(1);
    }
    ASSERT_TRUE(player.IsPlaying());
    // Phase n runs from marks[n] to marks[n + 1]. The first mark is taken once playback has begun,
    // so the time spent opening belongs to no phase.
    std::vector<double> marks{Time::timeAsDouble()};
    auto next = [&](double seconds) {
        RunAudioFor(seconds);
        marks.push_back(Time::timeAsDouble());
    };
    next(0.5);
    player.SetMuted(true);
    next(0.3);
    player.SetMuted(false);
    next(0.3);
    player.Pause();
    next(0.3);
    player.Play();
    next(0.3);
    player.Stop();
    next(0.3);

    const auto mix = Mix();
    auto heard = [&](std::size_t phase) {
        // Skips two periods after each change, so that sound from the phase before is not counted.
        return Peak(mix, marks[phase] + 2 * kPeriod, marks[phase + 1]);
    };
    // The clip's 440 Hz tone at half scale, resampled to the output rate.
    EXPECT_NEAR(heard(0), 0.5f, 0.08f);
    // 440 Hz over 0.4 s gives 176 crossings.
    EXPECT_NEAR(Crossings(mix, marks[0] + 0.05, marks[0] + 0.45), 176, 3);
    EXPECT_LT(heard(1), 1e-3f) << "muted";
    EXPECT_NEAR(heard(2), 0.5f, 0.08f);
    EXPECT_LT(heard(3), 1e-3f) << "paused";
    EXPECT_NEAR(heard(4), 0.5f, 0.08f);
    EXPECT_LT(heard(5), 1e-3f) << "stopped";
}

// Sound files of three formats, made by the ffmpeg command line.
class ClipFileTest : public AudioTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClipFileTest, ClipsAreDecodedOnceAtTheOutputRate) {
    const std::string path = (dir.path() / (std::string("tone.") + GetParam())).string();
    // The file is written at 44100 Hz, while the clip is expected at the output rate. The path is
    // in single quotes because the command goes through a shell.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i "
                                "sine=frequency=440:sample_rate=44100:duration=1 -ac 1 '" +
                                path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string error;
    auto clip = AudioClipLoader::Load(path, &error);
    ASSERT_TRUE(clip) << error;
    EXPECT_EQ(clip->frequency, AudioSettings::outputSampleRate());
    EXPECT_EQ(clip->channels, 1);
    EXPECT_NEAR(clip->length(), 1.0f, 0.06f); // compressed formats pad their last frame
    int crossings = 0;
    for (std::size_t i = 1; i < clip->data.size(); ++i) {
        crossings += clip->data[i - 1] < 0.0f && clip->data[i] >= 0.0f ? 1 : 0;
    }
    // A second of 440 Hz has 440 crossings whatever the sample rate, so resampling must not shift
    // the pitch.
    EXPECT_NEAR(crossings, 440, 4);
    // The first clip is still held here, and the same pointer coming back shows that it was
    // shared.
    EXPECT_EQ(AudioClipLoader::Load(path).get(), clip.get()) << "decoded again";
}

INSTANTIATE_TEST_SUITE_P(Formats, ClipFileTest, ::testing::Values("wav", "ogg", "mp3"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(AudioMixTest, AFileThatIsNotSoundGivesNoClip) {
    const std::string path = (dir.path() / "note.mp3").string();
    std::ofstream(path) << "not a sound at all";
    std::string error;
    EXPECT_FALSE(AudioClipLoader::Load(path, &error));
    // The message has to name the file. The load after it passes no error string and must still
    // return an empty clip.
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(AudioClipLoader::Load((dir.path() / "missing.wav").string()));
}

// A driver and device pair that cannot be opened: a known driver with an unknown device, or an
// unknown driver.
struct DeviceCase {
    const char* driver; // SDL_AUDIODRIVER
    const char* device;
};

class DeviceFallbackTest : public AudioTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceFallbackTest, ADeviceThatFailsToOpenFallsBackToTheNullSink) {
    setenv("SDL_AUDIODRIVER", GetParam().driver, 1);
    // Cleared so that only a message from the opening below can satisfy the check.
    Debug::ClearHistory();
    // Replaces the system the fixture opened. SDL's driver variable is set first because SDL reads
    // it when its audio starts.
    OpenAudio({GetParam().device, wavPath});
    EXPECT_FALSE(audio->deviceOpen());
    EXPECT_TRUE(Debug::HistoryContains("the mix goes to the null sink"));
    EXPECT_NE(audio->description().find("null sink"), std::string::npos);
    MakeSource("Tone", Tone(1000.0, 1.0, 0.5f), true).Play();
    RunAudioFor(0.3);
    const auto mix = Mix();
    EXPECT_NEAR(Peak(mix, 0.0, 0.3), 0.5f, 0.005f) << "the mix goes on without a device";
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceFallbackTest,
                         ::testing::Values(DeviceCase{"dummy", "No Such Device"},
                                           DeviceCase{"no-such-driver", "default"}),
                         [](const auto& info) {
                             // Goes by position, so the names must follow the order of the values
                             // above.
                             return std::string(info.index == 0 ? "UnknownDevice" : "NoDriver");
                         });

TEST_F(AudioMixTest, TheDeviceRunsAtItsOwnPaceAndItsUnderrunsAreCountedAndTraced) {
    // SDL's dummy driver takes sound at the pace of a real device and plays it nowhere.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::string> traced;
    Trace::SetSink([&](const TraceEvent& event) { traced.push_back(event.name); });
    OpenAudio({"default", ""});
    ASSERT_TRUE(audio->deviceOpen());
    MakeSource("Tone", Tone(1000.0, 1.0, 0.5f), true).Play();
    // Frames at the pace of the wall clock, then a long frame: the device runs dry meanwhile,
    // and the frames neither wait for it nor stop.
    auto last = std::chrono::steady_clock::now();
    // Each frame lasts as long as the wall clock says has passed since the previous one, so engine
    // time keeps up with the device.
    auto frameAtWallPace = [&] {
        const auto now = std::chrono::steady_clock::now();
        RunFrames(1, std::chrono::duration<double>(now - last).count());
        last = now;
    };
    for (int i = 0; i < 30; ++i) {
        frameAtWallPace();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // No frames run in this loop, so nothing new is mixed while the device goes on taking sound.
    // It ends at the first underrun, or after 10 s.
    while (audio->underruns() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(audio->underruns(), 0u);
    // One more frame runs before the trace is checked, and it spans the whole wait.
    frameAtWallPace();
    EXPECT_NE(std::find(traced.begin(), traced.end(), "audio_underrun"), traced.end());
    Trace::SetSink({});
}

// A sink that stops taking the mix: a failure is an error line, a sink its owner let go (a
// recording that ended) is dropped without one.
class StoppingSink final : public AudioSink {
public:
    StoppingSink(bool released, std::string error)
        : released_(released), error_(std::move(error)) {}
    // Refuses every block, which leaves released() to tell a failure from a normal end.
    bool Write(const float*, std::size_t) override { return false; }
    std::string error() const override { return error_; }
    bool released() const override { return released_; }

private:
    bool released_;
    std::string error_;
};

TEST(AudioMixerSinks, AFailedSinkIsAnErrorAReleasedOneIsNot) {
    AudioMixer mixer(48000, 2);
    mixer.AddSink(std::make_shared<StoppingSink>(true, "the recording's sound input was released"));
    mixer.AddSink(std::make_shared<StoppingSink>(false, "the disk is full"));
    MixFrame frame;
    // Four blocks' worth of frames, so the sinks are offered something to refuse.
    frame.until = 4 * AudioMixer::kBlockFrames;
    mixer.Submit(std::move(frame));
    mixer.Flush();
    // The whole list is compared: the failed sink is reported once although several blocks were
    // mixed, and the released one not at all.
    EXPECT_EQ(mixer.TakeSinkErrors(), std::vector<std::string>{"the disk is full"});
}

} // namespace
} // namespace lumora::test
