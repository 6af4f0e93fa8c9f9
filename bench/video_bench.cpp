// Decoding speed of the video player against the ffmpeg command-line decoder on the same file
// in the same run: a 1280x720 30 fps H.264 clip with AAC sound, pictures delivered into the
// player's texture (as their planes; the renderer makes their colour) and sound into an audio
// output, the engine stepped on a virtual clock one
// picture period per frame as fast as the decoder allows. Prints one JSON object per line.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "BenchMachine.h"
#include "platform/engine/Clock.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"
#include "platform/video/AudioOutput.h"
#include "platform/video/FFmpegMediaPlayer.h"

// Takes a given clip or has ffmpeg generate one, then in each round runs the ffmpeg command twice
// as a child process, once plainly and once converting to RGBA, and plays the same file through
// the player inside this process. Child runs yield an exit status, wall time and peak memory,
// while the frame count comes from a progress report that the plain run leaves in the work
// directory. The rounds feed two kinds of figure: rates from the fastest runs, and ratios paired
// within a round. Results go to standard output and errors to standard error, and a failed decode
// or playback ends the run with exit code 1.
extern char** environ;

namespace {

using namespace lumora;

// The status stays -1 when the child cannot be started or waited for, so callers only need to
// compare it with 0.
struct ChildResult {
    int status = -1;
    double seconds = 0.0;
    double peakRssMiB = 0.0;
};

// Runs a command (no shell), timing it and taking its peak memory.
ChildResult RunChild(const std::vector<std::string>& args) {
    // These pointers refer into the strings of args, which must outlive the spawn call; the list
    // has to end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ChildResult result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return result;
    }
    int status = 0;
    rusage usage{};
    // Reaps the child and returns the usage of that child alone, so the peak of an earlier, larger
    // run cannot leak into this one.
    if (wait4(pid, &status, 0, &usage) < 0) {
        return result;
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal has no exit code and is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB.
    result.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return result;
}

bool HasEncoder(const std::string& name) {
    FILE* pipe = popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r");
    if (!pipe) {
        return false;
    }
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        text += buffer;
    }
    pclose(pipe);
    // The spaces on both sides make this a whole-word match: "libx264" is not found in
    // "libx264rgb". Without ffmpeg the text is empty and the answer is false.
    return text.find(" " + name + " ") != std::string::npos;
}

// The strings are written unescaped, so they must hold no quotes or backslashes.
void Emit(const std::string& metric, double value, const std::string& unit) {
    std::cout << "{\"bench\": \"video_decode\", \"metric\": \"" << metric
              << "\", \"value\": " << value << ", \"unit\": \"" << unit << "\"}" << std::endl;
}

void EmitText(const std::string& metric, const std::string& value) {
    std::cout << "{\"bench\": \"video_decode\", \"metric\": \"" << metric << "\", \"value\": \""
              << value << "\", \"unit\": \"\"}" << std::endl;
}

// The ffmpeg decoder's frame count, from its progress report.
long ReadProgressFrames(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    long frames = -1;
    while (std::getline(in, line)) {
        if (line.rfind("frame=", 0) == 0) {
            frames = std::stol(line.substr(6));
        }
    }
    return frames;
}

struct PlayerResult {
    bool ok = false;
    std::int64_t frames = 0;
    double seconds = 0.0;
};

PlayerResult RunPlayer(const std::string& file, int threads, const std::string& dataDir) {
    PlayerResult result;
    VirtualClock clock;
    Runtime runtime(clock, {dataDir + "/data", dataDir + "/cache"});
    GameObject& object = GameObject::Create("Bench video");
    auto& player = object.AddComponent<FFmpegMediaPlayer>();
    // Opening is left to the explicit call below, so it falls inside the timed part and happens
    // after the thread count is set and the audio output is connected.
    player.autoOpen = false;
    player.decoderThreads = threads;
    auto& output = object.AddComponent<AudioOutput>();
    output.ChangeMediaPlayer(&player);

    const auto start = std::chrono::steady_clock::now();
    if (!player.OpenMedia(file, true)) {
        return result;
    }
    // Used until the player reports a frame rate; a 25 fps file then changes the step to 0.04 s.
    double step = 1.0 / 30.0;
    // The bound ends the loop even if the player never finishes, in which case ok stays false.
    for (long frame = 0; frame < 1'000'000 && !player.IsFinished(); ++frame) {
        if (player.HasMediaInfo() && player.videoFrameRate() > 0) {
            step = 1.0 / player.videoFrameRate();
        }
        // Waiting before the clock moves lets the decoder, not real time, set the pace.
        if (!player.WaitForDecoder(step, 60.0) || player.lastError() != VideoErrorCode::None) {
            return result;
        }
        clock.Advance(step);
        runtime.Tick(step);
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.frames = player.presentedFrameCount();
    // Reaching the end is not enough: a run whose audio output wrote no samples counts as failed.
    result.ok = player.IsFinished() && output.samplesWritten() > 0;
    return result;
}

// This is the high-water mark of the whole process, so it covers all rounds together and leaves
// out the ffmpeg children.
double SelfPeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Video player decoding benchmark"};
    // hardware_concurrency may return 0, which becomes 1, and 16 cores become 4. A value given
    // with --threads is not clamped.
    int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
    int seconds = 20;
    int rounds = 3;
    std::string file;
    app.add_option("--threads", threads, "decoder threads, for both decoders");
    app.add_option("--seconds", seconds, "length of the generated clip");
    app.add_option("--rounds", rounds, "runs of each decoder; the fastest counts");
    app.add_option("--file", file, "decode this file instead of generating one");
    CLI11_PARSE(app, argc, argv);
    lumora::bench::PrintMachine("video");

    const auto work =
        std::filesystem::temp_directory_path() / ("lumora-video-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    std::string codec = "libx264";
    if (file.empty()) {
        file = (work / "bench-720p30.mp4").string();
        if (!HasEncoder("libx264")) {
            codec = "mpeg4";
        }
        // Both generated sources are endless, so -t sets the length: 20 seconds at 30 fps is 600
        // frames.
        const ChildResult made = RunChild({"ffmpeg",    "-v",
                                           "error",     "-y",
                                           "-f",        "lavfi",
                                           "-i",        "testsrc2=size=1280x720:rate=30",
                                           "-f",        "lavfi",
                                           "-i",        "sine=frequency=440:sample_rate=48000",
                                           "-t",        std::to_string(seconds),
                                           "-c:v",      codec,
                                           "-pix_fmt",  "yuv420p",
                                           "-g",        "60",
                                           "-b:v",      "4M",
                                           "-c:a",      "aac",
                                           "-b:a",      "128k",
                                           "-movflags", "+faststart",
                                           file});
        if (made.status != 0) {
            std::cerr << "could not generate the clip with ffmpeg\n";
            return 1;
        }
    } else {
        codec = "given";
    }
    EmitText("file_video_encoder", codec);
    Emit("threads", threads, "threads");

    double bestCli = 1e30;
    double cliRss = 0.0;
    long cliFrames = -1;
    double bestPlayer = 1e30;
    std::int64_t playerFrames = 0;
    // Each round's ratios against that round's ffmpeg runs: decoding alone, and decoding with
    // the conversion to RGBA pictures (what the player does for pictures it cannot hand on as
    // planes, and did for all before the renderer made their colour).
    std::vector<double> ratios, sameWorkRatios;
    const std::string progress = (work / "progress.txt").string();
    for (int round = 0; round < rounds; ++round) {
        const ChildResult cli =
            RunChild({"ffmpeg", "-v", "error", "-nostdin", "-threads", std::to_string(threads),
                      "-i", file, "-f", "null", "-progress", progress, "-"});
        if (cli.status != 0) {
            std::cerr << "ffmpeg failed to decode the clip\n";
            return 1;
        }
        bestCli = std::min(bestCli, cli.seconds);
        cliRss = std::max(cliRss, cli.peakRssMiB);
        // Read before the next round, whose plain run writes to the same path.
        cliFrames = ReadProgressFrames(progress);
        const ChildResult rgba =
            RunChild({"ffmpeg", "-v", "error", "-nostdin", "-threads", std::to_string(threads),
                      "-i", file, "-pix_fmt", "rgba", "-f", "null", "-"});
        if (rgba.status != 0) {
            std::cerr << "ffmpeg failed to decode the clip into RGBA\n";
            return 1;
        }

        const PlayerResult player = RunPlayer(file, threads, work.string());
        if (!player.ok) {
            std::cerr << "the player failed to play the clip through\n";
            return 1;
        }
        bestPlayer = std::min(bestPlayer, player.seconds);
        playerFrames = player.frames;
        const double playerRate = static_cast<double>(player.frames) / player.seconds;
        // With 600 frames, a player time of 2.5 s is 240 fps; against 2 s for plain ffmpeg (300
        // fps) the ratio is 0.8, and against 4 s for the RGBA run (150 fps) it is 1.6. The RGBA
        // run reuses the plain run's frame count.
        ratios.push_back(playerRate / (static_cast<double>(cliFrames) / cli.seconds));
        sameWorkRatios.push_back(playerRate / (static_cast<double>(cliFrames) / rgba.seconds));
    }

    const double cliFps = static_cast<double>(cliFrames) / bestCli;
    const double playerFps = static_cast<double>(playerFrames) / bestPlayer;
    Emit("frames_ffmpeg_cli", static_cast<double>(cliFrames), "frames");
    Emit("frames_player", static_cast<double>(playerFrames), "frames");
    Emit("ffmpeg_cli_fps", cliFps, "frames/s");
    Emit("player_fps", playerFps, "frames/s");
    Emit("player_to_cli_fps_ratio", playerFps / cliFps, "ratio (best runs)");
    // The pairs hold pointers, so sorting works on the vectors themselves. With 3 rounds the
    // median is element 1; with 4 it is element 2, the upper of the middle two.
    for (auto [name, values] :
         {std::pair{"player_to_cli_fps_ratio_paired", &ratios},
          std::pair{"player_to_cli_rgba_fps_ratio_paired", &sameWorkRatios}}) {
        std::sort(values->begin(), values->end());
        Emit(std::string(name) + "_median", (*values)[values->size() / 2], "ratio");
        Emit(std::string(name) + "_min", values->front(), "ratio");
        Emit(std::string(name) + "_max", values->back(), "ratio");
    }
    Emit("player_peak_rss", SelfPeakRssMiB(), "MiB");
    Emit("ffmpeg_cli_peak_rss", cliRss, "MiB");

    // The error_code overload keeps a failed clean-up from throwing after the figures are out.
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return 0;
}
