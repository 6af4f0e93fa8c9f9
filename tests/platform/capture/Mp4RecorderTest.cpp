/*
 * Records generated pictures and tones to MP4 files in a temporary folder, then compares the
 * recorder's own report with what ffprobe and ffmpeg read back from the file. Each test creates a
 * recorder, commits frames and perhaps sound, calls FinishWriting and blocks until the result
 * arrives from the worker thread. The cases cover a normal recording, a queue too short for the
 * load, and failures that must leave no file.
 */
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureProbe.h"
#include "EngineFixture.h"
#include "platform/capture/Mp4Recorder.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// Waits on the test thread for the recorder's report from its worker.
struct Finished {
    std::mutex mutex;
    std::condition_variable ready;
    // Guarded by the mutex and empty until the report arrives, which is how Wait tells a real
    // wake-up from a spurious one.
    std::optional<Mp4RecordingResult> result;

    std::function<void(Mp4RecordingResult)> Callback() {
        // The callback keeps a pointer to this object, so the object has to outlive the recorder's
        // report.
        return [this](Mp4RecordingResult r) {
            std::lock_guard lock(mutex);
            result = std::move(r);
            // Notifying while the lock is held keeps Wait from returning, and its caller from
            // destroying the condition variable, before this call is done.
            ready.notify_all();
        };
    }
    Mp4RecordingResult Wait() {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a report that came before Wait was called
        // is not missed.
        ready.wait_for(lock, std::chrono::seconds(60), [this] { return result.has_value(); });
        // A timeout turns into a result with an error text, so the tests' usual error check fails
        // with a clear message.
        return result.value_or(Mp4RecordingResult{{}, "timed out", 0.0, {}});
    }
};

// Red grows from left to right, green from top to bottom, and blue with the frame number, so a
// decoded pixel tells both its place and its frame. Blue wraps after 32 frames: frame 31 gives
// 248, frame 32 gives 0 again.
std::vector<std::uint8_t> Picture(int width, int height, int frame) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>(frame * 8);
            p[3] = 255;
        }
    }
    return rgba;
}

// Samples are interleaved, with the same value in every channel. Two seconds at 48000 Hz in stereo
// make 96000 sample frames, or 192000 floats.
std::vector<float> Tone(int rate, int channels, double seconds, double hz) {
    std::vector<float> samples(static_cast<std::size_t>(rate * seconds) * channels);
    for (std::size_t i = 0; i < samples.size() / channels; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
        for (int c = 0; c < channels; ++c) {
            samples[i * channels + c] = v;
        }
    }
    return samples;
}

TEST(Mp4Recorder, WritesAPlayableFileWithPictureAndSound) {
    TempDir dir;
    const std::string path = (dir.path() / "clip.mp4").string();
    Mp4RecorderSettings settings;
    settings.width = 161; // odd sides are rounded down to even ones
    settings.height = 91;
    settings.sampleRate = 48000;
    settings.channels = 2;
    settings.queuedFrames = 120; // room for every frame however busy the machine is
    std::string error;
    auto recorder = Mp4Recorder::Create(settings, path, &error);
    ASSERT_NE(recorder, nullptr) << error;
    EXPECT_EQ(recorder->settings().width, 160);
    EXPECT_EQ(recorder->settings().height, 90);

    const auto sound = Tone(48000, 2, 2.0, 440.0);
    for (int i = 0; i < 60; ++i) {
        // The picture keeps the odd size that was asked for, so the recorder has to accept a
        // source larger than its 160 by 90 output.
        const auto picture = Picture(161, 91, i);
        // Two render frames per recording frame: the second of each pair is not wanted.
        EXPECT_TRUE(recorder->CommitFrame(picture.data(), 161, 91, 161 * 4, i / 30.0));
        // Ten milliseconds later is still inside the same slot of 1/30 s (about 33 ms). Such a
        // refusal is not a drop: framesDropped must stay 0 below.
        EXPECT_FALSE(recorder->CommitFrame(picture.data(), 161, 91, 161 * 4, i / 30.0 + 0.01));
        // 1600 sample frames are 1/30 s at 48000 Hz, so 60 rounds use up exactly the two seconds
        // of tone. The offset is doubled because each sample frame holds two floats.
        recorder->CommitSamples(sound.data() + static_cast<std::size_t>(i) * 1600 * 2, 1600);
    }
    Finished finished;
    recorder->FinishWriting(finished.Callback());
    const auto result = finished.Wait();
    ASSERT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.path, path);
    // 60 frames of 1/30 s make 2.0 s, so the last frame's full slot counts, not just its stamp of
    // 59/30.
    EXPECT_NEAR(result.seconds, 2.0, 1e-9);
    EXPECT_EQ(result.stats.framesEncoded, 60u);
    EXPECT_EQ(result.stats.framesDropped, 0u);
    EXPECT_GT(result.stats.soundPeak, 0.4);

    // The temporary file is gone; the index is at the front.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"clip.mp4"});
    EXPECT_TRUE(IndexAtFront(path));

    const auto probe = Probe(path);
    EXPECT_EQ(probe.at("video.codec_name"), "h264");
    EXPECT_EQ(probe.at("video.width"), "160");
    EXPECT_EQ(probe.at("video.height"), "90");
    EXPECT_EQ(probe.at("video.nb_read_frames"), "60");
    EXPECT_EQ(probe.at("audio.codec_name"), "aac");
    EXPECT_EQ(probe.at("audio.channels"), "2");
    EXPECT_NEAR(std::stod(probe.at("format.duration")), 2.0, 1.0 / 30.0);
    EXPECT_GT(MaxVolume(path), -10.0); // a half-scale tone is about -6 dBFS

    // The first picture is the first frame handed over (within the encoder's loss).
    const auto first = FirstFrame(path);
    ASSERT_EQ(first.size(), 160u * 90u * 4u);
    // The centre pixel, x 80 and y 45. The source there has red 80 * 255 / 161 = 126 and green 45
    // * 255 / 91 = 126; blue is 0 in frame 0.
    EXPECT_NEAR(first[(45 * 160 + 80) * 4 + 0], 127, 12);
    EXPECT_NEAR(first[(45 * 160 + 80) * 4 + 1], 127, 12);
    EXPECT_NEAR(first[(45 * 160 + 80) * 4 + 2], 0, 12);
}

TEST(Mp4Recorder, AFullQueueDropsAndCountsFrames) {
    TempDir dir;
    Mp4RecorderSettings settings;
    settings.width = 1280;
    settings.height = 720;
    settings.sampleRate = 0;
    settings.preset = "slow";
    settings.queuedFrames = 1;
    auto recorder = Mp4Recorder::Create(settings, (dir.path() / "busy.mp4").string());
    ASSERT_NE(recorder, nullptr);
    const auto picture = Picture(1280, 720, 0);
    int taken = 0;
    // Two bursts far faster than the slow preset encodes 720p, with a pause between them for
    // the encoder to catch up: each burst's first frame is taken, most of the rest dropped.
    for (int burst = 0; burst < 2; ++burst) {
        for (int i = 0; i < 20; ++i) {
            // Stamps run on across the bursts, 0/30 to 39/30, so each frame has a slot of its own
            // and a refusal can only mean a full queue.
            const double stamp = (burst * 20 + i) / 30.0;
            taken += recorder->CommitFrame(picture.data(), 1280, 720, 1280 * 4, stamp) ? 1 : 0;
        }
        // Waits until all committed frames are encoded, but gives up after about six seconds of
        // sleep so a stuck encoder cannot hang the test.
        for (int wait = 0;
             wait < 3000 && recorder->stats().framesEncoded < recorder->stats().framesCommitted;
             ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Finished finished;
    recorder->FinishWriting(finished.Callback());
    const auto result = finished.Wait();
    ASSERT_TRUE(result.error.empty()) << result.error;
    EXPECT_GT(result.stats.framesDropped, 0u);
    EXPECT_GT(taken, 1);
    // Each of the 40 frames offered is either taken or counted as dropped, with none lost
    // silently.
    EXPECT_EQ(result.stats.framesDropped + static_cast<std::uint64_t>(taken), 40u);
    EXPECT_EQ(result.stats.framesEncoded, static_cast<std::uint64_t>(taken));
    EXPECT_EQ(Probe(result.path).at("video.nb_read_frames"), std::to_string(taken));
}

TEST(Mp4Recorder, FailuresAreReportedAndLeaveNoFile) {
    TempDir dir;
    Mp4RecorderSettings settings;
    settings.width = 64;
    settings.height = 64;
    std::string error;
    // The parent folder does not exist, and Create reports that instead of making it.
    EXPECT_EQ(Mp4Recorder::Create(settings, (dir.path() / "missing" / "x.mp4").string(), &error),
              nullptr);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;

    // Rounded down to an even number, a width of 1 becomes 0.
    settings.width = 1;
    EXPECT_EQ(Mp4Recorder::Create(settings, (dir.path() / "tiny.mp4").string(), &error), nullptr);

    // Stopped before any frame: a failure, and nothing left behind.
    settings.width = 64;
    auto recorder = Mp4Recorder::Create(settings, (dir.path() / "empty.mp4").string());
    ASSERT_NE(recorder, nullptr);
    Finished finished;
    recorder->FinishWriting(finished.Callback());
    const auto result = finished.Wait();
    EXPECT_TRUE(result.path.empty());
    EXPECT_FALSE(result.error.empty());
    // Covers all three attempts, temporary files included.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
} // namespace lumora::test
