// Content bundles on the software rasteriser. Loading: the sample bench model (a sphere
// skinned to two joints that spin and sway, whose four noise pictures give the bundle its size;
// the viewer decodes and draws all four, as tinygltf decodes them) is loaded through the bundle
// facility on the frame loop (the file read, unzipped, parsed and decoded on the loading
// thread, the uploads spread over frames) and, in the same run, its .glb alone by tinygltf
// (parse and picture decoding); the longest frame while loading is set beside the longest frame
// of the same loop with nothing loading. The loop runs back to back on a virtual clock and paced
// at 60 Hz on the real clock. Drawing: the model over the camera background, whose picture
// changes every frame as a camera's does, with a video plane that gets a new picture every frame
// and the main screen's UI at 1280x720, beside the same frame without the model, with the processor
// time each frame costs; and the frames from the one that shows the model until its maps are
// all up, beside the frames that load it before (where its mesh programs are warmed). Runs in a
// child process on four rasteriser threads (the rasteriser reads
// its thread count once). Prints one JSON line per figure.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "ArScene.h"
#include "BenchMachine.h"
#include "GltfBuilder.h"
#include "SampleModels.h"
#include "platform/bundle/BundleWriter.h"
#include "platform/bundle/ContentBundle.h"
#include "platform/engine/Animator.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/ContentBundle.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Runtime.h"
#include "platform/render/MaterialShaders.h"
#include "platform/render/Renderer.h"

extern char** environ;

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;
using Wall = std::chrono::steady_clock;

namespace {

constexpr int kRasteriserThreads = 4;
constexpr double kFrameGoalMs = 8.0;
constexpr double kLoadRatioGoal = 1.3;
constexpr double kFpsGoal = 60.0;
constexpr double kShownGoalMs = 20.0; // each frame from the model's first until its maps are up

struct Options {
    int triangles = 50000;
    int texture = 2600;
    int runs = 5;
    int frames = 240;
    std::string only; // "load", "draw" or "teardown": that part alone
};

double Ms(Wall::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double Max(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// The value `q` of the way up the sorted values (nearest rank).
double Percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::min(v.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// The frame loop: the clock moves one frame period, the runtime ticks, the renderer finishes
// the frame. Back to back on the virtual clock, or paced at 60 Hz on the real one.
class FrameLoop {
public:
    FrameLoop(Clock& clock, Renderer& renderer, bool paced)
        : runtime(clock), renderer_(renderer), paced_(paced) {
        Screen::SetSize(kWidth, kHeight);
        renderer_.Attach(runtime);
        // The frame's work runs ahead of the frame's drawing, as the viewer's tasks do (they
        // resume after Update, before the render): what it queues for the GPU goes up in the
        // same frame, and what it makes is drawn in it.
        runtime.AddFrameHook(FramePhase::Tracking, [this] {
            if (work_) {
                work_();
            }
        });
    }
    ~FrameLoop() { renderer_.Detach(); }

    // One frame with `work` run inside it (before the frame is drawn, as a task's step would);
    // returns the frame's time in ms, not counting the wait for the next period.
    template <typename Work> double Frame(VirtualClock* virtualClock, Work&& work) {
        if (paced_) {
            std::this_thread::sleep_until(next_);
        }
        const auto start = Wall::now();
        work_ = std::forward<Work>(work);
        if (virtualClock) {
            virtualClock->Advance(1.0 / 60.0);
            runtime.Tick(1.0 / 60.0);
        } else {
            runtime.TickFromClock();
        }
        work_ = nullptr;
        renderer_.Finish();
        const auto end = Wall::now();
        next_ = std::max(next_ + std::chrono::microseconds(16667), end);
        return Ms(end - start);
    }

    Runtime runtime;

private:
    Renderer& renderer_;
    bool paced_;
    std::function<void()> work_;
    Wall::time_point next_ = Wall::now();
};

std::vector<std::uint8_t> EntryBytes(const std::vector<BundleWriter::Entry>& entries,
                                     const std::string& suffix) {
    for (const auto& [path, bytes] : entries) {
        if (path.size() >= suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return bytes;
        }
    }
    return {};
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// tinygltf alone on the .glb file: read, parsed, its picture decoded.
double LoadWithTinyGltf(const std::string& glb, std::string* error) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string err;
    std::string warn;
    const auto start = Wall::now();
    const bool ok = loader.LoadBinaryFromFile(&model, &err, &warn, glb);
    const double ms = Ms(Wall::now() - start);
    if (!ok || model.images.empty() || model.images[0].image.empty()) {
        *error = "tinygltf did not load the model: " + err;
        return -1;
    }
    return ms;
}

struct FacilityLoad {
    double loadMs = -1;
    double bundleReadyMs = -1; // the file read and its catalogue and manifest checked
    double modelReadMs = -1;   // the model parsed and decoded on the loading thread
    double residentMs = -1;    // the secondary maps on the GPU too, the model drawn meanwhile
    double longestFrameMs = 0;
    // The frames after it, the model drawn (its first draws) while its secondary maps go up.
    double longestFrameAfterMs = 0;
    int frames = 0;
    int framesOverGoal = 0;
    std::size_t triangles = 0;
    std::string error;
};

// The bundle and its asset through the asynchronous requests, polled once a frame as the
// viewer does, up to the moment the model is made into scene objects (the load time; the frames
// before that one counted); then on, the model drawn from that frame, until its secondary maps
// are on the GPU too.
FacilityLoad LoadWithFacility(FrameLoop& loop, VirtualClock* clock, const std::string& path) {
    FacilityLoad r;
    std::shared_ptr<BundleLoadRequest> bundleRequest;
    std::shared_ptr<ContentBundle> bundle;
    std::shared_ptr<AssetLoadRequest> assetRequest;
    GameObject* model = nullptr;
    const auto start = Wall::now();
    bool finished = false;
    while (!finished) {
        const double ms = loop.Frame(clock, [&] {
            if (model) {
                if (assetRequest->isResident()) {
                    r.residentMs = Ms(Wall::now() - start);
                    finished = true;
                }
            } else if (!bundleRequest) {
                bundleRequest = ContentBundle::LoadFromFileAsync(path);
            } else if (!bundle) {
                if (bundleRequest->isDone()) {
                    bundle = bundleRequest->assetBundle();
                    if (!bundle) {
                        r.error = bundleRequest->error();
                        finished = true;
                        return;
                    }
                    assetRequest = bundle->LoadAssetAsync("bench");
                    r.bundleReadyMs = Ms(Wall::now() - start);
                }
            } else if (assetRequest->isDone()) {
                if (r.modelReadMs < 0) {
                    r.modelReadMs = Ms(Wall::now() - start);
                }
                auto asset = assetRequest->asset();
                if (!asset) {
                    r.error = assetRequest->error();
                    finished = true;
                } else {
                    model = &asset->Instantiate();
                    // Where the drawing part shows it: in front of the camera, not round it.
                    model->transform().setPosition({-0.25f, -0.1f, 1.4f});
                    r.loadMs = Ms(Wall::now() - start); // made, to be drawn in this frame
                    r.triangles = asset->data().TriangleCount();
                }
            } else if (r.modelReadMs < 0 && assetRequest->progress() >= 0.9f) {
                r.modelReadMs = Ms(Wall::now() - start); // the uploads start
            }
        });
        if (r.loadMs >= 0) {
            // Its first draws, this frame's included.
            r.longestFrameAfterMs = std::max(r.longestFrameAfterMs, ms);
            continue;
        }
        r.longestFrameMs = std::max(r.longestFrameMs, ms);
        r.framesOverGoal += ms > kFrameGoalMs ? 1 : 0;
        ++r.frames;
    }
    if (model) {
        GameObject::Destroy(*model);
    }
    bundle.reset();
    loop.Frame(clock, [] {}); // the destruction
    return r;
}

int RunLoading(const Options& o, Renderer& renderer, const std::string& bundlePath,
               const std::string& glbPath) {
    const std::string suffix = "_" + std::to_string(o.triangles) + "tris_llvmpipe_threads" +
                               std::to_string(kRasteriserThreads);
    for (const bool paced : {false, true}) {
        const std::string bench =
            std::string("bundle_load_") + (paced ? "paced60hz" : "backtoback") + suffix;
        VirtualClock virtualClock;
        RealClock realClock;
        Clock& clock = paced ? static_cast<Clock&>(realClock) : virtualClock;
        VirtualClock* ticked = paced ? nullptr : &virtualClock;
        FrameLoop loop(clock, renderer, paced);
        auto& cameraGo = GameObject::Create("AR Camera");
        cameraGo.tag = "MainCamera";
        cameraGo.AddComponent<Camera>().nearClipPlane = 0.05f;
        std::vector<double> facility;
        std::vector<double> peer;
        std::vector<double> longest;
        std::vector<double> idleLongest;
        std::vector<double> frames;
        std::vector<double> overGoal;
        std::vector<double> idleOverGoal;
        std::vector<double> bundleReady;
        std::vector<double> modelRead;
        std::vector<double> resident;
        std::vector<double> longestAfter;
        for (int run = 0; run <= o.runs; ++run) {
            std::string error;
            const double tiny = LoadWithTinyGltf(glbPath, &error);
            const FacilityLoad load = LoadWithFacility(loop, ticked, bundlePath);
            if (!load.error.empty() || tiny < 0) {
                std::fprintf(stderr, "%s\n",
                             load.error.empty() ? error.c_str() : load.error.c_str());
                return 1;
            }
            // The same loop with nothing loading, as many frames.
            double idle = 0;
            int idleOver = 0;
            for (int i = 0; i < load.frames; ++i) {
                const double ms = loop.Frame(ticked, [] {});
                idle = std::max(idle, ms);
                idleOver += ms > kFrameGoalMs ? 1 : 0;
            }
            if (run == 0) {
                continue; // warm-up: caches, the rasteriser's shaders
            }
            facility.push_back(load.loadMs);
            peer.push_back(tiny);
            longest.push_back(load.longestFrameMs);
            idleLongest.push_back(idle);
            frames.push_back(load.frames);
            overGoal.push_back(load.framesOverGoal);
            idleOverGoal.push_back(idleOver);
            bundleReady.push_back(load.bundleReadyMs);
            modelRead.push_back(load.modelReadMs);
            resident.push_back(load.residentMs);
            longestAfter.push_back(load.longestFrameAfterMs);
        }
        const double ratio = Median(facility) / Median(peer);
        Print(bench, "bundle_bytes", static_cast<double>(fs::file_size(bundlePath)), "bytes");
        Print(bench, "facility_load_median", Median(facility), "ms");
        Print(bench, "tinygltf_glb_load_median", Median(peer), "ms");
        Print(bench, "load_ratio_facility_to_tinygltf", ratio, "x");
        Print(bench, "load_ratio_goal", kLoadRatioGoal, "x");
        Print(bench, "load_ratio_met", ratio <= kLoadRatioGoal ? 1 : 0, "bool");
        Print(bench, "facility_bundle_ready_median", Median(bundleReady), "ms");
        Print(bench, "facility_model_read_median", Median(modelRead), "ms");
        Print(bench, "facility_all_maps_resident_median", Median(resident), "ms");
        Print(bench, "frames_while_loading_median", Median(frames), "frames");
        Print(bench, "longest_frame_while_loading_median", Median(longest), "ms");
        Print(bench, "longest_frame_while_loading_worst", Max(longest), "ms");
        Print(bench, "longest_frame_idle_median", Median(idleLongest), "ms");
        Print(bench, "longest_frame_drawn_until_maps_resident_median", Median(longestAfter), "ms");
        Print(bench, "frames_over_goal_while_loading_median", Median(overGoal), "frames");
        Print(bench, "frames_over_goal_idle_median", Median(idleOverGoal), "frames");
        Print(bench, "longest_frame_goal", kFrameGoalMs, "ms");
        Print(bench, "longest_frame_met", Max(longest) <= kFrameGoalMs ? 1 : 0, "bool");
    }
    return 0;
}

struct Timing {
    double fps = 0;
    double frameMs = 0;
    // Processor time of the whole process (the main thread and the rasteriser's) per frame:
    // what the frame costs, which other programs on the machine change less than its wall time.
    double cpuMs = 0;
};

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Frames of the AR view: a new video picture, the frame, the read-back.
// The camera picture, like the video's, changes every frame, as a camera's does.
struct Feeds {
    Texture2D* camera;
    const std::vector<std::uint8_t>* cameraPictures; // two
    Texture2D* video;
    const std::vector<std::uint8_t>* videoPictures; // two
};

// One frame of the AR view (the `i`th: the pictures alternate), with `work` inside it; its time
// in ms, the read-back included.
template <typename Work>
double ArFrame(FrameLoop& loop, VirtualClock& clock, Texture2D& target, const Feeds& feeds, int i,
               Work&& work) {
    const auto start = Wall::now();
    for (const auto& [texture, pictures] :
         {std::pair{feeds.camera, feeds.cameraPictures}, {feeds.video, feeds.videoPictures}}) {
        const auto& next = pictures[i % 2];
        std::memcpy(texture->pixels().data(), next.data(), next.size());
        texture->Apply();
    }
    loop.Frame(&clock, work);
    target.ReadPixels(Rect{0, 0, kWidth, kHeight}, 0, 0);
    return Ms(Wall::now() - start);
}

Timing Measure(FrameLoop& loop, VirtualClock& clock, Texture2D& target, const Feeds& feeds,
               int frames) {
    const auto start = Wall::now();
    const double cpuStart = ProcessCpuMs();
    for (int i = 0; i < frames; ++i) {
        ArFrame(loop, clock, target, feeds, i, [] {});
    }
    Timing t;
    t.cpuMs = (ProcessCpuMs() - cpuStart) / frames;
    t.frameMs = Ms(Wall::now() - start) / frames;
    t.fps = 1000.0 / t.frameMs;
    return t;
}

struct Shown {
    std::vector<double> frames;  // from the frame that makes the model until its maps are resident
    std::vector<double> loading; // the frames before it, while the model loads and warms
    double residentMs = 0;       // from the frame that makes it
    std::uint64_t programsBuilt = 0; // mesh programs built in `frames` (warmed ones are not)
    std::string error;
};

// Loads the bench model in the AR view (frames until it is made), makes it, starts its animation
// and times every frame until all its maps are on the GPU. The model is left in the scene.
Shown ShowModel(FrameLoop& loop, VirtualClock& clock, Texture2D& target, const Feeds& feeds,
                const Renderer& renderer, const std::string& bundlePath,
                std::shared_ptr<ModelAsset>* asset, GameObject** model) {
    Shown s;
    auto bundle = ContentBundle::LoadFromFile(bundlePath);
    auto request = bundle->LoadAssetAsync("bench");
    int i = 0;
    while (!request->isDone()) {
        s.loading.push_back(ArFrame(loop, clock, target, feeds, i++, [] {}));
    }
    *asset = request->asset();
    if (!*asset) {
        s.error = request->error();
        return s;
    }
    const auto start = Wall::now();
    const std::uint64_t programs = renderer.stats().meshPrograms;
    s.frames.push_back(ArFrame(loop, clock, target, feeds, i++, [&] {
        *model = &(*asset)->Instantiate();
        (*model)->transform().setPosition({-0.25f, -0.1f, 1.4f});
        // Content starts its model's animator when it is shown.
        if (auto* animator = (*model)->GetComponent<Animator>()) {
            animator->setEnabled(true);
        }
    }));
    while (!request->isResident()) {
        s.frames.push_back(ArFrame(loop, clock, target, feeds, i++, [] {}));
    }
    s.residentMs = Ms(Wall::now() - start);
    s.programsBuilt = renderer.stats().meshPrograms - programs;
    // A few frames more: what follows the last map's arrival.
    for (int k = 0; k < 5; ++k) {
        s.frames.push_back(ArFrame(loop, clock, target, feeds, i++, [] {}));
    }
    if (std::getenv("LUMORA_BENCH_TRACE")) {
        for (const double ms : s.frames) {
            std::fprintf(stderr, "%.1f ", ms);
        }
        std::fprintf(stderr, "\n");
    }
    return s;
}

int RunDrawing(const Options& o, Renderer& renderer, const std::string& bundlePath) {
    const std::string bench = "bundle_model_ar_frame_" + std::to_string(o.triangles) +
                              "tris_1280x720_llvmpipe_threads" + std::to_string(kRasteriserThreads);
    VirtualClock clock;
    FrameLoop loop(clock, renderer, false);
    StillCamera camera;
    camera.picture = Picture(1);
    const std::vector<std::uint8_t> cameraPictures[2] = {Picture(1)->pixels(),
                                                         Picture(5)->pixels()};
    renderer.SetARSource(&camera);
    auto& cameraGo = GameObject::Create("AR Camera");
    cameraGo.tag = "MainCamera";
    cameraGo.AddComponent<Camera>().nearClipPlane = 0.05f;
    auto video = Picture(2, TextureFormat::RGBA32); // as the video player's frames come
    const std::vector<std::uint8_t> pictures[2] = {Picture(3, TextureFormat::RGBA32)->pixels(),
                                                   Picture(4, TextureFormat::RGBA32)->pixels()};
    auto material = std::make_shared<Material>(shaders::kUnlitTexture);
    material->setMainTexture(video);
    auto& plane = GameObject::Create("Video plane");
    plane.AddComponent<MeshFilter>().mesh = Mesh::Quad();
    plane.AddComponent<MeshRenderer>().setMaterial(material);
    plane.transform().setPosition({0.45f, 0.1f, 2.2f});
    plane.transform().setLocalScale({16.0f / 9.0f * 0.5f, 0.5f, 1});
    MainScreen();
    Texture2D target(kWidth, kHeight, TextureFormat::RGBA32);
    const Feeds feeds{camera.picture.get(), cameraPictures, video.get(), pictures};

    // The same frame without the model first: the floor the model adds to.
    Measure(loop, clock, target, feeds, 10);
    std::vector<double> floorFps;
    std::vector<double> floorCpu;
    for (int run = 0; run < o.runs; ++run) {
        const Timing t = Measure(loop, clock, target, feeds, o.frames);
        floorFps.push_back(t.fps);
        floorCpu.push_back(t.cpuMs);
    }

    // The model shown as the viewer shows it, in the same view: its frames from the one that
    // makes it until all its maps are on the GPU, each load a fresh one; the first in the
    // process (its programs built, the rasteriser's first touch of everything) apart.
    std::vector<double> shownLongest;
    std::vector<double> shownOver;
    std::vector<double> shownFrames;
    std::vector<double> shownResident;
    std::vector<double> allShown;
    std::vector<double> loadingLongest;
    double programsBuilt = 0;
    Shown first;
    std::shared_ptr<ModelAsset> asset;
    GameObject* shown = nullptr;
    for (int run = 0; run <= o.runs; ++run) {
        if (shown) {
            GameObject::Destroy(*shown);
            ArFrame(loop, clock, target, feeds, 0, [] {});
        }
        Shown s = ShowModel(loop, clock, target, feeds, renderer, bundlePath, &asset, &shown);
        if (!s.error.empty()) {
            std::fprintf(stderr, "%s\n", s.error.c_str());
            return 1;
        }
        programsBuilt += static_cast<double>(s.programsBuilt);
        if (run == 0) {
            first = s;
            continue;
        }
        loadingLongest.push_back(Max(s.loading));
        shownLongest.push_back(Max(s.frames));
        shownOver.push_back(static_cast<double>(std::count_if(
            s.frames.begin(), s.frames.end(), [](double ms) { return ms > kShownGoalMs; })));
        shownFrames.push_back(static_cast<double>(s.frames.size()));
        shownResident.push_back(s.residentMs);
        allShown.insert(allShown.end(), s.frames.begin(), s.frames.end());
    }
    GameObject& model = *shown;
    auto* animator = model.GetComponent<Animator>();
    if (!animator) {
        std::fprintf(stderr, "the bench model has no animator\n");
        return 1;
    }
    Measure(loop, clock, target, feeds, 10);
    const Transform* hips = model.transform().Find("Bench/Hips");
    if (!hips || !model.GetComponentInChildren<SkinnedMeshRenderer>()) {
        std::fprintf(stderr, "the bench model has no skinned mesh on its hips\n");
        return 1;
    }
    const Transform& ball = *hips;
    const Quaternion before = ball.localRotation();
    loop.Frame(&clock, [] {});
    if (ball.localRotation() == before) {
        std::fprintf(stderr,
                     "the model does not move: its animation is not playing (clip %s at %.3f "
                     "s, rotation %.4f %.4f %.4f %.4f)\n",
                     animator->currentStateName().c_str(), animator->currentTime(), before.w,
                     before.x, before.y, before.z);
        return 1;
    }
    std::vector<double> fps;
    std::vector<double> frameMs;
    std::vector<double> cpu;
    for (int run = 0; run < o.runs; ++run) {
        const Timing t = Measure(loop, clock, target, feeds, o.frames);
        fps.push_back(t.fps);
        frameMs.push_back(t.frameMs);
        cpu.push_back(t.cpuMs);
    }
    const char* snapshot = std::getenv("LUMORA_BENCH_SNAPSHOT");
    if (snapshot && *snapshot) {
        WriteFile(snapshot, ImageCodec::EncodeToPNG(target));
    }
    Print(bench, "model_triangles", static_cast<double>(asset->data().TriangleCount()),
          "triangles");
    Print(bench, "fps_median", Median(fps), "frames/s");
    Print(bench, "frame_median", Median(frameMs), "ms");
    Print(bench, "fps_without_model_median", Median(floorFps), "frames/s");
    Print(bench, "fps_ratio_with_to_without_model", Median(fps) / Median(floorFps), "x");
    Print(bench, "cpu_per_frame_median", Median(cpu), "ms");
    Print(bench, "cpu_per_frame_without_model_median", Median(floorCpu), "ms");
    Print(bench, "fps_goal", kFpsGoal, "frames/s");
    Print(bench, "shown_frames_until_maps_resident_median", Median(shownFrames), "frames");
    Print(bench, "shown_maps_resident_after_median", Median(shownResident), "ms");
    Print(bench, "shown_longest_frame_median", Median(shownLongest), "ms");
    Print(bench, "shown_longest_frame_worst", Max(shownLongest), "ms");
    Print(bench, "shown_frame_p99", Percentile(allShown, 0.99), "ms");
    Print(bench, "shown_frames_over_20ms_median", Median(shownOver), "frames");
    Print(bench, "shown_frames_over_20ms_total",
          std::accumulate(shownOver.begin(), shownOver.end(), 0.0), "frames");
    Print(bench, "shown_first_in_process_longest_frame", Max(first.frames), "ms");
    Print(bench, "shown_first_in_process_frames_over_20ms",
          static_cast<double>(std::count_if(first.frames.begin(), first.frames.end(),
                                            [](double ms) { return ms > kShownGoalMs; })),
          "frames");
    // What readying the model costs before it shows: its loading frames (the uploads and the
    // warm-ups of its mesh programs), and the programs still built once it is shown.
    Print(bench, "shown_loading_longest_frame_median", Median(loadingLongest), "ms");
    Print(bench, "shown_first_in_process_loading_longest_frame", Max(first.loading), "ms");
    Print(bench, "shown_first_in_process_loading_frames", static_cast<double>(first.loading.size()),
          "frames");
    Print(bench, "shown_mesh_programs_built_total", programsBuilt, "programs");
    Print(bench, "shown_longest_frame_goal", kShownGoalMs, "ms");
    Print(bench, "shown_longest_frame_met",
          std::max(Max(shownLongest), Max(first.frames)) <= kShownGoalMs ? 1 : 0, "bool");
    Print(bench, "fps_met", Median(fps) >= kFpsGoal ? 1 : 0, "bool");
    GameObject::Destroy(model);
    renderer.SetARSource(nullptr);
    return 0;
}

// The teardown of a model as large as a model may be (20,000 nodes, every other branch with a
// mesh): the frame that destroys it, beside the one that makes it (Instantiate) on the same
// model.
int RunTeardown(const Options& o, Renderer& renderer, const fs::path& dir) {
    const std::string bench = "bundle_model_teardown_20000nodes";
    tools::GltfBuilder b;
    tools::GltfBuilder::MaterialDesc m;
    const int quad = b.AddMesh(tools::GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m)));
    const int root = b.AddNode("root", -1);
    for (int i = 0; b.model().nodes.size() + 5 <= 20000; ++i) {
        int parent = b.AddNode("wide", root, nullptr, nullptr, nullptr, i % 2 ? quad : -1);
        for (int d = 0; d < 4; ++d) {
            parent = b.AddNode("branch", parent);
        }
    }
    const std::string manifest = R"({"format": 1, "assets": [{"name": "big", "model": "b.glb"}]})";
    const std::string path = (dir / ("big" + std::string(kContentBundleExtension))).string();
    BundleWriter::Write(path, {{BundleManifest::kPath, {manifest.begin(), manifest.end()}},
                               {"b.glb", b.WriteGlb()}});
    auto bundle = ContentBundle::LoadFromFile(path);
    auto asset =
        std::make_shared<ModelAsset>("big", std::make_shared<ModelData>(bundle->ReadAsset("big")));
    VirtualClock clock;
    FrameLoop loop(clock, renderer, false);
    std::vector<double> make;
    std::vector<double> teardown;
    for (int run = 0; run < o.runs; ++run) {
        GameObject* model = nullptr;
        make.push_back(loop.Frame(&clock, [&] { model = &asset->Instantiate(nullptr); }));
        loop.Frame(&clock, [] {});
        GameObject::Destroy(*model);
        teardown.push_back(loop.Frame(&clock, [] {})); // destroyed at the frame's end
    }
    Print(bench, "nodes", static_cast<double>(asset->data().nodes.size()), "nodes");
    Print(bench, "teardown_frame_median", Median(teardown), "ms");
    Print(bench, "instantiate_frame_median", Median(make), "ms");
    Print(bench, "teardown_ratio_to_instantiate", Median(teardown) / Median(make), "x");
    return 0;
}

int RunChild(const Options& o) {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path() / ("bundle_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto entries = tools::BenchBundle(o.triangles, o.texture);
    const std::string bundlePath =
        (dir / ("bench" + std::string(kContentBundleExtension))).string();
    const std::string glbPath = (dir / "bench.glb").string();
    int status = 1;
    try {
        BundleWriter::Write(bundlePath, entries);
        WriteFile(glbPath, EntryBytes(entries, ".glb"));
        std::string error;
        auto renderer = Renderer::CreateHeadless(&error);
        if (!renderer) {
            std::fprintf(stderr, "no headless OpenGL: %s\n", error.c_str());
        } else {
            bench::PrintMachine("bundle_bench");
            if (o.only == "teardown") {
                status = RunTeardown(o, *renderer, dir);
            } else {
                status = o.only == "draw" ? 0 : RunLoading(o, *renderer, bundlePath, glbPath);
                if (status == 0 && o.only != "load") {
                    status = RunDrawing(o, *renderer, bundlePath);
                }
                if (status == 0 && o.only.empty()) {
                    status = RunTeardown(o, *renderer, dir);
                }
            }
            bench::PrintMachine("bundle_bench", "end");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bundle_bench: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(dir, ec);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--child") == 0) {
            child = true;
        } else if (hasValue && std::strcmp(argv[i], "--triangles") == 0) {
            o.triangles = std::max(100, std::atoi(argv[++i]));
        } else if (hasValue && std::strcmp(argv[i], "--texture") == 0) {
            o.texture = std::max(16, std::atoi(argv[++i]));
        } else if (hasValue && std::strcmp(argv[i], "--runs") == 0) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (hasValue && std::strcmp(argv[i], "--frames") == 0) {
            o.frames = std::max(10, std::atoi(argv[++i]));
        } else if (hasValue && std::strcmp(argv[i], "--only") == 0 &&
                   (std::strcmp(argv[i + 1], "load") == 0 ||
                    std::strcmp(argv[i + 1], "draw") == 0 ||
                    std::strcmp(argv[i + 1], "teardown") == 0)) {
            o.only = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bundle_bench [--triangles 50000] [--texture 2600] [--runs 5] "
                         "[--frames 240] [--only load|draw|teardown]\n");
            return 2;
        }
    }
    if (child) {
        return RunChild(o);
    }
    // The measurement in a child process, with the rasteriser's settings in its environment.
    setenv("LP_NUM_THREADS", std::to_string(kRasteriserThreads).c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    std::vector<std::string> args(argv, argv + argc);
    args.emplace_back("--child");
    std::vector<char*> childArgs;
    for (auto& a : args) {
        childArgs.push_back(a.data());
    }
    childArgs.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, childArgs.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start the benchmark process\n");
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
