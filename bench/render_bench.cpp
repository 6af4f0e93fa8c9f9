// Frame rate of the AR view on the software rasteriser: a 1280x720 frame with a camera
// background that gets a new camera picture every frame, a video plane that gets a new 1280x720
// picture every frame (as the player's YCbCr planes, and beside it as RGBA pictures) and the main
// screen's UI with text, drawn and read back; beside it, in the
// same run, a bare clear and read-back of the same framebuffer (the floor). Each rasteriser thread
// count runs in its own process, since the rasteriser reads its thread count once. Prints one JSON
// line per figure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ArScene.h"
#include "BenchMachine.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Runtime.h"
#include "platform/render/MaterialShaders.h"
#include "platform/render/Renderer.h"

extern char** environ;

using namespace lumora;
using namespace lumora::bench;
using Wall = std::chrono::steady_clock;

namespace {

double Ms(Wall::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Timing {
    double fps = 0;
    double frameMs = 0;
    double readbackMs = 0;
};

// Runs frames of the current scene: optional new video picture, the frame, the read-back.
Timing Measure(Runtime& runtime, VirtualClock& clock, Renderer& renderer, Texture2D& target,
               std::shared_ptr<Texture2D> video, Texture2D* camera,
               const std::vector<std::uint8_t>* pictures, const std::vector<std::uint8_t>* seen,
               int frames) {
    Timing t;
    double readback = 0;
    const auto start = Wall::now();
    for (int i = 0; i < frames; ++i) {
        if (video) {
            // A new video picture and a new camera picture every frame, as the viewer has.
            const auto& next = pictures[i % 2];
            std::memcpy(video->pixels().data(), next.data(), next.size());
            video->Apply();
            if (camera) {
                const auto& shot = seen[(i + 1) % 2];
                std::memcpy(camera->pixels().data(), shot.data(), shot.size());
                camera->Apply();
            }
        }
        clock.Advance(1.0 / 60.0);
        runtime.Tick(1.0 / 60.0);
        renderer.Finish();
        const auto r0 = Wall::now();
        target.ReadPixels(Rect{0, 0, kWidth, kHeight}, 0, 0);
        readback += Ms(Wall::now() - r0);
    }
    const double total = Ms(Wall::now() - start);
    t.frameMs = total / frames;
    t.fps = 1000.0 / t.frameMs;
    t.readbackMs = readback / frames;
    return t;
}

int RunConfiguration(int threads, int frames) {
    const std::string suffix = "_1280x720_llvmpipe_threads" + std::to_string(threads);
    std::string error;
    VirtualClock clock;
    auto renderer = Renderer::CreateHeadless(&error);
    if (!renderer) {
        std::fprintf(stderr, "no headless OpenGL: %s\n", error.c_str());
        return 1;
    }
    Texture2D target(kWidth, kHeight, TextureFormat::RGBA32);
    Timing floor;
    {
        // The floor: an empty scene is a clear and a read-back.
        Runtime runtime(clock);
        Screen::SetSize(kWidth, kHeight);
        renderer->Attach(runtime);
        Measure(runtime, clock, *renderer, target, nullptr, nullptr, nullptr, nullptr, 10);
        floor =
            Measure(runtime, clock, *renderer, target, nullptr, nullptr, nullptr, nullptr, frames);
        Print("clear_readback" + suffix, "fps", floor.fps, "frames/s");
        Print("clear_readback" + suffix, "readback", floor.readbackMs, "ms");
        renderer->Detach();
    }
    // The AR frame with the video plane's pictures as the player gives them (YCbCr planes made
    // colour as they are drawn), and as RGBA pictures (what it gave before, and what it gives for
    // pictures it converts), in the same process.
    double fpsByFormat[2] = {0, 0};
    for (const TextureFormat videoFormat : {TextureFormat::RGBA32, TextureFormat::YCbCr}) {
        const bool planes = videoFormat == TextureFormat::YCbCr;
        const std::string name = planes ? "ar_frame" : "ar_frame_rgba_video";
        Runtime runtime(clock);
        Screen::SetSize(kWidth, kHeight);
        renderer->Attach(runtime);
        StillCamera camera;
        camera.picture = Picture(1);
        renderer->SetARSource(&camera);
        auto& cameraGo = GameObject::Create("AR Camera");
        cameraGo.tag = "MainCamera";
        cameraGo.AddComponent<Camera>().nearClipPlane = 0.05f;
        auto video = Picture(2, videoFormat);
        const std::vector<std::uint8_t> pictures[2] = {Picture(3, videoFormat)->pixels(),
                                                       Picture(4, videoFormat)->pixels()};
        // The camera's pictures are RGB whatever the video's.
        const std::vector<std::uint8_t> seen[2] = {Picture(3)->pixels(), Picture(4)->pixels()};
        auto material = std::make_shared<Material>(shaders::kUnlitTexture);
        material->setMainTexture(video);
        auto& plane = GameObject::Create("Video plane");
        plane.AddComponent<MeshFilter>().mesh = Mesh::Quad();
        plane.AddComponent<MeshRenderer>().setMaterial(material);
        plane.transform().setPosition({0, 0, 2});
        plane.transform().setLocalScale({16.0f / 9.0f * 0.8f, 0.8f, 1});
        MainScreen();
        Measure(runtime, clock, *renderer, target, video, camera.picture.get(), pictures, seen, 10);
        const Timing t = Measure(runtime, clock, *renderer, target, video, camera.picture.get(),
                                 pictures, seen, frames);
        Print(name + suffix, "fps", t.fps, "frames/s");
        Print(name + suffix, "frame", t.frameMs, "ms");
        Print(name + suffix, "readback", t.readbackMs, "ms");
        // Against the floor measured just before in this process: 1 would be a frame that costs
        // no more than clearing and reading back the framebuffer.
        Print(name + suffix, "fps_vs_clear_readback", t.fps / floor.fps, "ratio");
        Print(name + suffix, "frame_over_clear_readback", t.frameMs - floor.frameMs, "ms");
        fpsByFormat[planes ? 1 : 0] = t.fps;
        renderer->SetARSource(nullptr);
        renderer->Detach();
    }
    Print("ar_frame" + suffix, "fps_vs_rgba_video", fpsByFormat[1] / fpsByFormat[0], "ratio");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int frames = 240;
    int threads = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            threads = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--frames") == 0) {
            frames = std::max(10, std::atoi(argv[i + 1]));
        }
    }
    if (threads > 0) {
        return RunConfiguration(threads, frames);
    }
    PrintMachine("render");
    // One process per thread count, with the rasteriser's settings in its environment; the
    // counts alternate over the rounds and each figure printed is the median of the rounds,
    // with its min and max (a shared machine makes single runs noisy).
    const int rounds = 3;
    std::map<std::string, std::vector<double>> figures;
    std::vector<std::string> order;
    int failures = 0;
    const std::string output =
        (std::filesystem::temp_directory_path() / ("render_bench_" + std::to_string(getpid())))
            .string();
    for (int round = 0; round < rounds; ++round) {
        for (const int n : {1, 2, 3, 4}) {
            setenv("LP_NUM_THREADS", std::to_string(n).c_str(), 1);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            std::string count = std::to_string(n);
            std::string frameCount = std::to_string(frames);
            char threadsFlag[] = "--threads";
            char framesFlag[] = "--frames";
            char* child[] = {argv[0],    threadsFlag,       count.data(),
                             framesFlag, frameCount.data(), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            pid_t pid = 0;
            const int spawned =
                posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, child, environ);
            posix_spawn_file_actions_destroy(&actions);
            if (spawned != 0) {
                std::fprintf(stderr, "cannot start the benchmark process\n");
                return 1;
            }
            int status = 0;
            waitpid(pid, &status, 0);
            failures += (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
            std::ifstream in(output);
            std::string line;
            while (std::getline(in, line)) {
                char bench[128];
                char metric[64];
                char unit[32];
                double value = 0;
                if (std::sscanf(line.c_str(),
                                "{\"bench\": \"%127[^\"]\", \"metric\": \"%63[^\"]\", "
                                "\"value\": %lf, \"unit\": \"%31[^\"]\"}",
                                bench, metric, &value, unit) == 4) {
                    const std::string key = std::string(bench) + "\t" + metric + "\t" + unit;
                    if (!figures.count(key)) {
                        order.push_back(key);
                    }
                    figures[key].push_back(value);
                }
            }
        }
    }
    std::remove(output.c_str());
    for (const std::string& key : order) {
        auto& values = figures[key];
        std::sort(values.begin(), values.end());
        const auto tab1 = key.find('\t');
        const auto tab2 = key.find('\t', tab1 + 1);
        const std::string bench = key.substr(0, tab1);
        const std::string metric = key.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::string unit = key.substr(tab2 + 1);
        Print(bench, metric.c_str(), values[values.size() / 2], unit.c_str());
        Print(bench, (metric + "_min").c_str(), values.front(), unit.c_str());
        Print(bench, (metric + "_max").c_str(), values.back(), unit.c_str());
    }
    PrintMachine("render", "end");
    return failures == 0 ? 0 : 1;
}
