// The engine's mixer against the ffmpeg command line's amix filter on the same inputs in the
// same run: 32 streaming sources at 48 kHz stereo (each fed a frame at a time, as a video
// player feeds its audio output), mixed into the null sink. Prints processor time per second
// of sound for each, and their ratio, as JSON lines.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "BenchMachine.h"
#include "platform/audio/AudioClipLoader.h"
#include "platform/audio/AudioSystem.h"
#include "platform/engine/Clock.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"
#include "platform/video/AudioOutput.h"

// Makes one WAV file per source, plays them all through the engine on a virtual clock, then hands
// the same files to a single ffmpeg process. The engine's cost comes from the mixer's own
// statistics and from this thread's processor time around each tick; ffmpeg's comes from the usage
// of the finished process. The mixer's statistics are read before the audio system is destroyed,
// and that happens before ffmpeg is timed.
extern char** environ;

namespace {

using namespace lumora;

// Metric and unit go into the JSON unescaped, so neither may hold a quote or a backslash.
void Emit(const std::string& metric, double value, const std::string& unit) {
    std::cout << "{\"bench\": \"audio_mix\", \"metric\": \"" << metric << "\", \"value\": " << value
              << ", \"unit\": \"" << unit << "\"}" << std::endl;
}

// Runs a command (no shell); its processor time (user and system), or -1 when it failed.
double RunChild(const std::vector<std::string>& args) {
    // The pointers lead into the strings of args itself, which must stay unchanged until the spawn
    // returns; the null added last ends the list.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1.0;
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so the processes that made the inputs do not add
    // to amix's figure. Death by a signal counts as failure, like a non-zero exit code.
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts the calling thread only; the value has a meaning just as the difference of two calls.
double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Mixing speed of the engine's mixer and of the ffmpeg command line's amix"};
    int sources = 32;
    double seconds = 20.0;
    cli.add_option("--sources", sources, "Streaming sources mixed")->capture_default_str();
    cli.add_option("--seconds", seconds, "Seconds of sound per source")->capture_default_str();
    CLI11_PARSE(cli, argc, argv);
    lumora::bench::PrintMachine("audio");

    std::random_device rd;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("lumora-audio-bench-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(folder);
    // Declared before the runtime and the audio system, so it is destroyed after them; the early
    // returns below clean up through it too.
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{folder};

    // The inputs: a tone of its own for each source, at the mix's format.
    std::vector<std::string> inputs;
    for (int i = 0; i < sources; ++i) {
        const std::string path = (folder / ("in" + std::to_string(i) + ".wav")).string();
        const std::string tone = "sine=frequency=" + std::to_string(110 + 37 * i) +
                                 ":sample_rate=48000:duration=" + std::to_string(seconds);
        if (RunChild({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", tone, "-ac",
                      "2", path}) < 0) {
            std::cerr << "could not make the inputs with ffmpeg\n";
            return 1;
        }
        inputs.push_back(path);
    }

    // The engine: each input streamed into an audio output a frame at a time, as a player does.
    VirtualClock clock;
    Runtime runtime(clock, RuntimeOptions{(folder / "data").string(), (folder / "cache").string()});
    std::string error;
    auto audio = AudioSystem::Open({"none", ""}, runtime, &error);
    if (!audio) {
        std::cerr << error << "\n";
        return 1;
    }
    std::vector<std::shared_ptr<AudioClip>> clips;
    std::vector<AudioOutput*> outputs;
    for (int i = 0; i < sources; ++i) {
        auto clip = AudioClipLoader::Decode(inputs[static_cast<std::size_t>(i)], &error);
        // The feeding loop steps two samples per frame and passes 48000 as the rate, so a clip of
        // another format would be misread there.
        if (!clip || clip->channels != 2 || clip->frequency != 48000) {
            std::cerr << "could not decode input " << i << ": " << error << "\n";
            return 1;
        }
        clips.push_back(clip);
        auto& output =
            GameObject::Create("Source " + std::to_string(i)).AddComponent<AudioOutput>();
        output.OnPlaybackChanged(true, false);
        outputs.push_back(&output);
    }
    constexpr double kFrame = 1.0 / 60.0;
    // Cut to whole frames: 0.51 seconds are 30.6 periods and give 30 frames.
    const int frames = static_cast<int>(seconds / kFrame);
    std::size_t fed = 0;
    double bridgeCpu = 0.0;
    for (int f = 1; f <= frames; ++f) {
        // Rounded from the running total, so rounding errors do not add up: frame 1 ends at 800,
        // frame 2 at 1600, and Write gets the difference.
        const auto until = static_cast<std::size_t>(std::llround(f * kFrame * 48000));
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            // Samples are interleaved in pairs, so the offset is doubled while the length stays in
            // frames: with fed at 800, reading starts at sample 1600.
            outputs[i]->Write(clips[i]->data.data() + fed * 2, until - fed, 2, 48000, 1.0f);
        }
        fed = until;
        clock.Advance(kFrame);
        // Only the tick is timed; the writes before it and the Sync after it stay out of the
        // hand-over figure.
        const double before = ThreadCpu();
        runtime.Tick(kFrame);
        bridgeCpu += ThreadCpu() - before;
        audio->Sync(); // one hand-over per frame, as in a run at the real clock
    }
    const MixerStats stats = audio->stats();
    const double mixed = static_cast<double>(stats.framesMixed) / 48000.0;
    const double mixerPerSecond = stats.cpuSeconds / mixed;
    const double bridgePerSecond = bridgeCpu / mixed;
    audio.reset();

    std::vector<std::string> args{"ffmpeg", "-v", "error", "-nostdin", "-threads", "1"};
    for (const std::string& input : inputs) {
        args.insert(args.end(), {"-i", input});
    }
    // normalize=0 adds the inputs without scaling them down, and the null output discards the
    // result. The whole process is measured, so ffmpeg's start-up and file reading count too.
    args.insert(args.end(),
                {"-filter_complex", "amix=inputs=" + std::to_string(sources) + ":normalize=0", "-f",
                 "null", "-"});
    const double amixCpu = RunChild(args);
    if (amixCpu < 0) {
        std::cerr << "ffmpeg's amix failed\n";
        return 1;
    }
    const double amixPerSecond = amixCpu / seconds;

    Emit("sources", sources, "streams");
    Emit("sound_seconds", mixed, "s");
    Emit("mixer_cpu_per_sound_second", mixerPerSecond * 1000.0, "ms/s");
    Emit("mixer_core_share", mixerPerSecond * 100.0, "% of one core");
    Emit("frame_handover_cpu_per_sound_second", bridgePerSecond * 1000.0, "ms/s");
    Emit("stream_gaps", static_cast<double>(stats.streamGaps), "frames");
    Emit("amix_cli_cpu_per_sound_second", amixPerSecond * 1000.0, "ms/s");
    // Below 1 means the engine's mixer used less processor time than ffmpeg.
    Emit("mixer_to_amix_cpu_ratio", mixerPerSecond / amixPerSecond, "ratio");
    Emit("mixer_and_handover_to_amix_cpu_ratio", (mixerPerSecond + bridgePerSecond) / amixPerSecond,
         "ratio");
    return 0;
}
