// The screen recorder while the viewer draws the AR view, beside the ffmpeg command line
// encoding the same raw frames with the same encoder settings in the same run. Prints, as JSON
// lines: the encoder throughput of each and their ratio, the processor cores recording adds
// to the frame loop, the frames dropped, and the frame loop's longest wait on the recorder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "BenchMachine.h"
#include "platform/audio/AudioSystem.h"
#include "platform/capture/Mp4Recorder.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/engine/Application.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Clock.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"
#include "platform/render/FrameTap.h"
#include "platform/render/Renderer.h"

extern char** environ;

namespace {

using namespace lumora;
using Wall = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void Emit(const std::string& metric, double value, const std::string& unit) {
    std::cout << "{\"bench\": \"record\", \"metric\": \"" << metric << "\", \"value\": " << value
              << ", \"unit\": \"" << unit << "\"}" << std::endl;
}

double ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A camera picture that moves every frame, so the encoder has real work.
class MovingCamera : public ARRenderSource {
public:
    MovingCamera() : picture(std::make_shared<Texture2D>(kWidth, kHeight, TextureFormat::RGB24)) {}
    void Advance(int frame) {
        auto& p = picture->pixels();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* px = &p[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                px[0] = static_cast<std::uint8_t>((x + frame * 4) ^ y);
                px[1] = static_cast<std::uint8_t>((y + frame * 2) & 0xff);
                px[2] = static_cast<std::uint8_t>((x * y + frame * 8) >> 6);
            }
        }
        picture->Apply();
    }
    BackgroundFrame backgroundFrame() override { return {picture, 0, false}; }
    std::optional<CameraIntrinsics> intrinsics() override {
        return CameraIntrinsics{1000, 1000, 640, 360, kWidth, kHeight};
    }
    std::shared_ptr<Texture2D> picture;
};

// Passes the read-back frames on to the recorder's input and keeps copies of the first ones
// (for the throughput comparison); the time the copies take is the bench's, not the recorder's,
// and is kept apart so the frame loop's wait on the recorder leaves it out.
class Tee : public FrameTap {
public:
    Tee(FrameTap& next, std::size_t keep) : next_(next), keep_(keep) {}
    bool WantsFrame(double* stamp) override { return next_.WantsFrame(stamp); }
    void OnFrame(const std::uint8_t* rows, int w, int h, int stride, double stamp) override {
        next_.OnFrame(rows, w, h, stride, stamp);
        if (kept.size() < keep_) {
            const auto begin = Wall::now();
            // Top row first, as the encoders take them.
            std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4);
            for (int y = 0; y < h; ++y) {
                std::memcpy(&frame[static_cast<std::size_t>(y) * w * 4],
                            rows + static_cast<std::size_t>(h - 1 - y) * stride,
                            static_cast<std::size_t>(w) * 4);
            }
            kept.push_back(std::move(frame));
            copySeconds += std::chrono::duration<double>(Wall::now() - begin).count();
        }
    }
    std::vector<std::vector<std::uint8_t>> kept;
    double copySeconds = 0.0; // the copies' time since the frame loop last read it

private:
    FrameTap& next_;
    std::size_t keep_;
};

struct Waiter {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Mp4RecordingResult> result;
    std::function<void(Mp4RecordingResult)> Callback() {
        return [this](Mp4RecordingResult r) {
            std::lock_guard lock(mutex);
            result = std::move(r);
            ready.notify_all();
        };
    }
    Mp4RecordingResult Wait() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return result.has_value(); });
        return *result;
    }
};

// The frame loop at 60 frames a second of wall time for `seconds`; each frame's time spent on
// the recorder's read-back into `waits` when given.
void RunLoop(Runtime& runtime, MovingCamera& camera, double seconds, std::vector<double>& ticks,
             const Renderer* renderer = nullptr, std::vector<double>* waits = nullptr,
             Tee* tee = nullptr) {
    const auto frame = std::chrono::microseconds(16667);
    auto next = Wall::now();
    const auto end = Wall::now() + std::chrono::duration<double>(seconds);
    int n = 0;
    while (Wall::now() < end) {
        camera.Advance(n++);
        const auto begin = Wall::now();
        runtime.TickFromClock();
        const double benchCopies = tee ? std::exchange(tee->copySeconds, 0.0) : 0.0;
        ticks.push_back(std::chrono::duration<double>(Wall::now() - begin).count() - benchCopies);
        if (renderer && waits) {
            waits->push_back(renderer->stats().lastTapSeconds - benchCopies);
        }
        next += frame;
        std::this_thread::sleep_until(next);
    }
}

// Our recorder on the kept frames, as fast as it takes them; frames a second.
double OurThroughput(const std::vector<std::vector<std::uint8_t>>& frames, int total,
                     const Mp4RecorderSettings& base, const std::string& path) {
    Mp4RecorderSettings settings = base;
    settings.sampleRate = 0;
    auto recorder = Mp4Recorder::Create(settings, path);
    const auto start = Wall::now();
    for (int i = 0; i < total; ++i) {
        const auto& frame = frames[static_cast<std::size_t>(i) % frames.size()];
        // Wait for room instead of dropping: this measures the encoder, not the queue.
        for (;;) {
            const auto stats = recorder->stats();
            if (stats.framesCommitted - stats.framesEncoded + 1 <
                static_cast<std::uint64_t>(settings.queuedFrames)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        recorder->CommitFrame(frame.data(), kWidth, kHeight, kWidth * 4, i / 30.0);
    }
    Waiter waiter;
    recorder->FinishWriting(waiter.Callback());
    waiter.Wait();
    return total / std::chrono::duration<double>(Wall::now() - start).count();
}

// The ffmpeg command line on the same frames, read from memory: the distinct frames are staged
// (untimed) in one raw file on a memory file system (/dev/shm; the temporary folder where there is
// none) and ffmpeg loops over it until `total` frames, so no pipe or writer paces it. Frames a
// second, or -1.
double FfmpegThroughput(const std::vector<std::vector<std::uint8_t>>& frames, int total,
                        const Mp4RecorderSettings& s, const std::string& path) {
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    const fs::path staged = (fs::is_directory(shm, ec) ? shm : fs::temp_directory_path()) /
                            ("lumora-record-bench-" + std::to_string(getpid()) + ".rgba");
    {
        std::ofstream out(staged, std::ios::binary);
        for (const auto& frame : frames) {
            out.write(reinterpret_cast<const char*>(frame.data()),
                      static_cast<std::streamsize>(frame.size()));
        }
        if (!out) {
            fs::remove(staged, ec);
            return -1.0;
        }
    }
    const int loops =
        (total + static_cast<int>(frames.size()) - 1) / static_cast<int>(frames.size());
    const std::vector<std::string> args{"ffmpeg",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-stream_loop",
                                        std::to_string(loops - 1),
                                        "-f",
                                        "rawvideo",
                                        "-pix_fmt",
                                        "rgba",
                                        "-s",
                                        std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                        "-r",
                                        "30",
                                        "-i",
                                        staged.string(),
                                        "-frames:v",
                                        std::to_string(total),
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        s.preset,
                                        "-threads",
                                        std::to_string(s.encoderThreads),
                                        "-b:v",
                                        std::to_string(s.videoBitRate),
                                        "-g",
                                        std::to_string(s.keyFrameIntervalSeconds * s.frameRate),
                                        "-bf",
                                        "0",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-movflags",
                                        "+faststart",
                                        path};
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Wall::now();
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    int status = 0;
    if (rc == 0) {
        waitpid(pid, &status, 0);
    }
    const double seconds = std::chrono::duration<double>(Wall::now() - start).count();
    fs::remove(staged, ec);
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    return total / seconds;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"record_bench"};
    double seconds = 20.0;
    cli.add_option("--seconds", seconds, "Length of the recording")->capture_default_str();
    int throughputFrames = 240;
    cli.add_option("--frames", throughputFrames, "Frames for the throughput comparison")
        ->capture_default_str();
    CLI11_PARSE(cli, argc, argv);
    lumora::bench::PrintMachine("record");

    setenv("EGL_PLATFORM", "surfaceless", 0);
    std::string error;
    auto renderer = Renderer::CreateHeadless(&error);
    if (!renderer) {
        std::cerr << "record_bench: no headless OpenGL: " << error << "\n";
        return 1;
    }
    const fs::path folder =
        fs::temp_directory_path() / ("record_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    RealClock clock;
    int status = 0;
    {
        Runtime runtime(clock,
                        RuntimeOptions{(folder / "data").string(), (folder / "cache").string()});
        Screen::SetSize(kWidth, kHeight);
        renderer->Attach(runtime);
        MovingCamera camera;
        renderer->SetARSource(&camera);
        auto audio = AudioSystem::Open({"none", {}}, runtime, &error);
        auto& cameraObject = GameObject::Create("ARCamera");
        cameraObject.tag = "MainCamera";
        cameraObject.AddComponent<Camera>();
        cameraObject.AddComponent<AudioListener>();
        // The app's sound: a steady tone.
        auto clip = AudioClip::Create("tone", 48000, 1, 48000);
        for (int i = 0; i < 48000; ++i) {
            clip->data[static_cast<std::size_t>(i)] =
                0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000));
        }
        auto& source = GameObject::Create("Sound").AddComponent<AudioSource>();
        source.clip = clip;
        source.loop = true;
        source.Play();

        // The frame loop alone, then the same loop while recording.
        double cpu = ProcessCpu();
        std::vector<double> aloneTicks;
        RunLoop(runtime, camera, seconds, aloneTicks);
        const double baseCpu = ProcessCpu() - cpu;

        CaptureSources::Set(renderer.get(), audio.get());
        Mp4RecorderSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.sampleRate = audio->sampleRate();
        settings.channels = audio->channels();
        auto recorder = std::shared_ptr<Mp4Recorder>(
            Mp4Recorder::Create(settings, (folder / "recording.mp4").string(), &error));
        if (!recorder) {
            std::cerr << "record_bench: " << error << "\n";
            return 1;
        }
        auto recordingClock = std::make_shared<RealtimeClock>();
        Waiter waiter;
        {
            CameraInput input(recorder, recordingClock);
            Tee tee(input, 60);
            renderer->SetFrameTap(&tee);
            auto sound = AudioInput::FromMix(recorder, *audio);
            cpu = ProcessCpu();
            std::vector<double> waits;
            std::vector<double> recordTicks;
            RunLoop(runtime, camera, seconds, recordTicks, renderer.get(), &waits, &tee);
            const double recordCpu = ProcessCpu() - cpu;
            renderer->SetFrameTap(nullptr);
            sound->Dispose();
            recorder->FinishWriting(waiter.Callback());
            const auto result = waiter.Wait();
            if (!result.error.empty()) {
                std::cerr << "record_bench: " << result.error << "\n";
                status = 1;
            }
            Emit("recorded_seconds", result.seconds, "s");
            Emit("frames_encoded", static_cast<double>(result.stats.framesEncoded), "frames");
            Emit("frames_dropped", static_cast<double>(result.stats.framesDropped), "frames");
            Emit("readback_skipped", static_cast<double>(renderer->stats().tapSkipped), "frames");
            Emit("sound_peak", result.stats.soundPeak, "ratio");
            Emit("cores_used_by_recording", (recordCpu - baseCpu) / seconds, "cores");
            // The first frame may wait for its read-back buffers, made on the renderer's upload
            // thread since the tap was set; the steady state follows.
            Emit("frame_loop_first_wait", waits.empty() ? 0.0 : waits.front() * 1000.0, "ms");
            std::vector<double> steady(waits.begin() + std::min<std::size_t>(waits.size(), 3),
                                       waits.end());
            std::sort(steady.begin(), steady.end());
            Emit("frame_loop_longest_wait", steady.empty() ? 0.0 : steady.back() * 1000.0, "ms");
            Emit("frame_loop_p99_wait",
                 steady.empty() ? 0.0 : steady[steady.size() * 99 / 100] * 1000.0, "ms");
            Emit("frame_loop_median_wait",
                 steady.empty() ? 0.0 : steady[steady.size() / 2] * 1000.0, "ms");
            Emit("frame_loop_frames", static_cast<double>(waits.size()), "frames");
            // The whole frame alone and while recording: on a software rasteriser the read-back
            // is where the frame's drawing is finished, so the wait above holds drawing too.
            auto median = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v.empty() ? 0.0 : v[v.size() / 2] * 1000.0;
            };
            Emit("frame_time_alone_median", median(aloneTicks), "ms");
            Emit("frame_time_recording_median", median(recordTicks), "ms");
            Emit("frame_time_ratio",
                 median(aloneTicks) > 0 ? median(recordTicks) / median(aloneTicks) : 0.0, "ratio");

            cpu = ProcessCpu();
            const double ours =
                OurThroughput(tee.kept, throughputFrames, settings, (folder / "ours.mp4").string());
            // Processor time per second of 30 fps video: the cores encoding in real time takes.
            Emit("encoder_cores_at_30fps", (ProcessCpu() - cpu) / (throughputFrames / 30.0),
                 "cores");
            const double theirs = FfmpegThroughput(tee.kept, throughputFrames, settings,
                                                   (folder / "ffmpeg.mp4").string());
            Emit("recorder_throughput", ours, "frames/s");
            Emit("ffmpeg_throughput", theirs, "frames/s");
            Emit("throughput_ratio", theirs > 0 ? ours / theirs : 0.0, "ratio");
        }
        CaptureSources::Set(nullptr, nullptr);
        renderer->SetARSource(nullptr);
        renderer->Detach();
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    lumora::bench::PrintMachine("record", "end");
    return status;
}
