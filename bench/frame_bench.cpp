// The viewer's frame, taken apart: the viewer's main loop in vision mode, headless, paced at
// 60 Hz, on the embedded development backend with the sample content. The synthetic camera holds
// the "poster" picture still; once its video plays on it, each frame is measured in its parts:
// app logic (engine and application areas), the camera frame (drawn by the simulated camera),
// tracking, rendering, the read-back of the frame, and what other threads spend while the main
// thread waits for the next frame; wall and processor time of each, and the cores the whole
// process uses.
//
// Each configuration (OpenCV threads, rasteriser threads) runs in its own process, since the
// rasteriser reads its thread count once; the configurations alternate over several rounds, and
// the figures printed are the median of the rounds with their min and max (the machine may be
// shared, so single runs are noisy). One JSON line per figure. Each run also measures its floor
// in the same process before the viewer starts: a bare clear and read-back of a framebuffer of
// the same size on the same rasteriser threads.
//
// Every frame from "content_shown" to "video_started" is timed too (the count, mean, 99th
// percentile, longest and the count over 20 ms), and the longest of them taken apart as above
// (and less the simulated camera's drawing, which a device's camera does not cost).
//
// With --download-mb N the camera films the robot print instead, whose model bundle on the
// development backend is made N MB long (a stored entry of zeros that the bundle never reads),
// and every frame of the viewer is timed from the main state until a second after the model was
// shown, in a fresh data folder each run: the same figures for all of them and for the frames
// while the bundle downloads (from "download_started" to "download_finished", the tracker
// following the print all along), and those less the simulated camera's drawing; and the
// processor time each part of the process spent while the bundle downloaded.
//
// The development backend runs as its own process (the `lumora-backend` program), as a viewer's
// backend is another machine: `--backend-cpus 8` pins it to processors of its own, away from the
// viewer's. `--backend in-process` serves from a thread of the viewer's process instead (how the
// bench measured before: the server then shares the viewer's processors at the viewer's
// priority), and `--backend both` alternates the two in each round.
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppRegistration.h"
#include "AudioSetup.h"
#include "BenchMachine.h"
#include "DevBackend.h"
#include "TrackerSetup.h"
#include "ViewerDisplay.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "platform/render/Renderer.h"
#include "scenes/ImageTargets.h"

extern char** environ;

using namespace lumora;
namespace fs = std::filesystem;
using Wall = std::chrono::steady_clock;

namespace {

double Cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Now() {
    return std::chrono::duration<double>(Wall::now().time_since_epoch()).count();
}

// A point in time on both clocks.
struct Mark {
    double wall = 0;
    double cpu = 0;
    static Mark Take() { return {Now(), Cpu()}; }
};

// Sums of one part of the frame over the measured frames, in seconds.
struct Part {
    double wall = 0;
    double cpu = 0;
    void Add(const Mark& from, const Mark& to) {
        wall += to.wall - from.wall;
        cpu += to.cpu - from.cpu;
    }
    void Add(double w, double c) {
        wall += w;
        cpu += c;
    }
};

struct Config {
    int opencvThreads = 1;
    int rasterThreads = Renderer::kDefaultSoftwareRasterThreads;
    std::string Name() const {
        return "opencv" + std::to_string(opencvThreads) + "_raster" + std::to_string(rasterThreads);
    }
};

// A bare clear and read-back of a `width` x `height` framebuffer on the headless renderer, in
// milliseconds a frame: what any frame of that size costs at least.
double FloorMs(int width, int height, int frames) {
    std::string error;
    auto renderer = Renderer::CreateHeadless(&error);
    if (!renderer) {
        return -1;
    }
    VirtualClock clock;
    Runtime runtime(clock);
    Screen::SetSize(width, height);
    renderer->Attach(runtime);
    Texture2D target(width, height, TextureFormat::RGBA32);
    const Rect whole{0, 0, static_cast<float>(width), static_cast<float>(height)};
    Wall::time_point start;
    for (int i = -10; i < frames; ++i) {
        if (i == 0) {
            start = Wall::now();
        }
        clock.Advance(1.0 / 60.0);
        runtime.Tick(1.0 / 60.0);
        renderer->Finish();
        renderer->ReadPixels(target, whole, 0, 0);
    }
    const double ms = std::chrono::duration<double, std::milli>(Wall::now() - start).count();
    renderer->Detach();
    return ms / frames;
}

// Every frame's time of one phase of a run.
struct FrameTimes {
    std::vector<double> ms;
    void Write(std::ostream& out, const std::string& name) const {
        if (ms.empty()) {
            out << name << "_frames 0\n";
            return;
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double m : sorted) {
            sum += m;
        }
        const size_t p99 = std::min(sorted.size() - 1, static_cast<size_t>(0.99 * sorted.size()));
        out << name << "_frames " << sorted.size() << "\n";
        out << name << "_mean_ms " << sum / sorted.size() << "\n";
        out << name << "_median_ms " << sorted[sorted.size() / 2] << "\n";
        out << name << "_p99_ms " << sorted[p99] << "\n";
        out << name << "_longest_ms " << sorted.back() << "\n";
        out << name << "_over_20ms "
            << sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), 20.0) << "\n";
    }
};

// Processor time of each thread of the process so far, in milliseconds, by the thread's part:
// the main thread, the web requests' network and disk threads, the rasteriser's threads, and
// the rest (the development backend's server among them).
std::map<std::string, double> ThreadMs() {
    std::map<std::string, double> out;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::ifstream stat(entry.path() / "schedstat");
        std::string name;
        double ns = 0;
        if (!std::getline(comm, name) || !(stat >> ns)) {
            continue; // the thread ended meanwhile
        }
        const std::string part = entry.path().filename() == self ? "main"
                                 : name == "lumora-net"          ? "network"
                                 : name == "lumora-disk"         ? "disk"
                                 : name.starts_with("llvmpipe")  ? "rasteriser"
                                                                 : "other";
        out[part] += ns / 1e6;
    }
    return out;
}

// One run of the viewer; writes "name value" lines of per-frame figures (milliseconds, cores)
// to `resultFile`. Returns the process's exit status.
// With `downloadMode` every frame from the main state on is timed instead, by phase.
// With `backendUrl` empty the development backend is served from this process.
int RunViewer(const Config& config, int frames, const std::string& dataDir,
              const std::string& resultFile, const std::string& contentDir, bool downloadMode,
              const std::string& backendUrl) {
    Renderer::SetSoftwareRasterThreads(config.rasterThreads);
    const double floorMs = FloorMs(720, 1280, 120);
    tools::DevBackendOptions backendOptions;
    backendOptions.contentDir = contentDir;
    backendOptions.log = [](const std::string&) {};
    tools::DevBackend backend(backendOptions);
    if (backendUrl.empty() && !backend.Start()) {
        return 1;
    }
    RealClock clock;
    std::map<std::string, Part> parts;
    int trackedFrames = 0;
    int measured = 0;
    double slowestMs = 0;
    std::string failure;
    FrameTimes downloadFrames, downloadFramesNoCamera, shownFrames, allFrames;
    // The render phase of the frames while downloading, and of those before it with the print
    // tracked and no download (before the content is shown): its wall time, and the processor
    // time of the rasteriser's threads in the frame (with two threads, a render phase whose wall
    // time nears that sum ran them one after the other, not side by side).
    FrameTimes downloadRender, trackingRender, downloadRasterCpu, trackingRasterCpu;
    double shownLongestMs = -1;
    std::map<std::string, double> shownParts; // of the longest frame from shown to started
    double downloadLongestMs = -1;
    std::map<std::string, double> downloadParts; // of the longest frame while downloading
    double downloadStart = -1, downloadEnd = -1;
    std::map<std::string, double> threadsAtStart, threadsDuringDownload;
    int64_t downloadedBytes = 0;
    {
        Runtime runtime(clock, RuntimeOptions{dataDir, {}});
        Debug::SetLogFile(Application::persistentDataPath() + "/lumora.log");
        bool mainState = false;
        bool playing = false;
        // Phases of the frame being run: set by the events the frame emits, so that the frame
        // that starts or ends a phase counts in it.
        bool downloading = false, downloadTouched = false;
        bool shownWindow = false, shownTouched = false, shownSeen = false;
        int sinceShown = -1;
        Trace::SetSink([&](const TraceEvent& event) {
            if (event.name == "download_started") {
                threadsAtStart = ThreadMs();
                downloading = downloadTouched = true;
                downloadStart = Now();
            } else if (event.name == "download_finished" || event.name == "download_failed") {
                downloading = false;
                downloadTouched = true;
                downloadEnd = Now();
                for (const auto& [part, ms] : ThreadMs()) {
                    threadsDuringDownload[part] = ms - threadsAtStart[part];
                }
                for (const auto& [key, value] : event.fields) {
                    if (key == "bytes" && std::get_if<std::int64_t>(&value)) {
                        downloadedBytes = std::get<std::int64_t>(value);
                    }
                }
            } else if (event.name == "content_shown") {
                shownWindow = shownTouched = shownSeen = true;
            } else if (event.name == "video_started") {
                shownWindow = false;
                shownTouched = true;
            }
            if (event.name == "state_started" && !event.fields.empty() &&
                std::get_if<std::string>(&event.fields.front().second) &&
                std::get<std::string>(event.fields.front().second) == "MainState") {
                mainState = true;
            }
            if (event.name == "video_started") {
                playing = true;
            }
        });
        const std::string baseUrl = backendUrl.empty() ? backend.baseUrl() : backendUrl;
        BackendSettings::backendBaseUrl = baseUrl;
        InternetChecker::connectivityProbeUrl = baseUrl + "/connectivity";

        // Marks around the tracking and render phases: hooks run in the order they were added,
        // so these bracket the tracker manager's and the renderer's own hooks.
        Mark trackingStart, trackingEnd, renderStart, renderEnd;
        runtime.AddFrameHook(FramePhase::Tracking, [&] { trackingStart = Mark::Take(); });
        runtime.AddFrameHook(FramePhase::Render, [&] { renderStart = Mark::Take(); });
        DisplayOptions display;
        display.headless = true;
        display.rasterThreads = config.rasterThreads;
        auto viewer = ViewerDisplay::Open(display, runtime);
        Renderer* renderer = viewer->renderer();
        if (!renderer) {
            std::fprintf(stderr, "frame_bench: no headless OpenGL\n");
            return 1;
        }
        runtime.AddFrameHook(FramePhase::Render, [&] {
            renderer->Finish(); // the rasteriser's work belongs to the frame that asked for it
            renderEnd = Mark::Take();
        });
        app::TrackerOptions trackerOptions;
        trackerOptions.tracker = "vision";
        trackerOptions.camera = "synthetic";
        trackerOptions.opencvThreads = config.opencvThreads;
        std::optional<app::TrackerSetup> tracker;
        try {
            tracker.emplace(trackerOptions, LUMORA_SAMPLE_CONTENT_DIR,
                            Application::persistentDataPath(), renderer);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "frame_bench: %s\n", error.what());
            return 1;
        }
        runtime.AddFrameHook(FramePhase::Tracking, [&] { trackingEnd = Mark::Take(); });
        AudioOptions audioOptions;
        audioOptions.device = "none";
        app::AudioSetup audio(audioOptions, runtime);
        app::PackagedTargetsFolder = std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/targets";
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());

        Texture2D frame(Screen::width(), Screen::height(), TextureFormat::RGBA32);
        const Rect whole{0, 0, static_cast<float>(Screen::width()),
                         static_cast<float>(Screen::height())};
        const auto period = std::chrono::microseconds(16667);
        const int warmup = 60;
        int sinceVideo = -1;
        bool shown = false;
        Mark lastEnd = Mark::Take();
        Mark firstStart;
        auto next = Wall::now();
        while (downloadMode ? sinceShown < 60 : measured < frames) {
            if (clock.Now() > (downloadMode ? 180 : 60)) {
                failure = mainState ? (playing ? "stopped" : "the video never started")
                                    : "the main state never started";
                break;
            }
            if (mainState && !shown) {
                std::string error;
                if (!tracker->vision()->ShowTarget(downloadMode ? "robot" : "poster",
                                                   CameraMotion::Still, error)) {
                    failure = error;
                    break;
                }
                shown = true;
            }
            sinceVideo += (playing || sinceVideo >= 0) ? 1 : 0;
            const bool measuring = sinceVideo >= warmup;
            // The rasteriser's processor time in this frame, read outside the timed span.
            const double rasterBefore = downloadMode ? ThreadMs()["rasteriser"] : 0;
            viewer->BeginFrame();
            const Mark start = Mark::Take();
            runtime.TickFromClock();
            const Mark ticked = Mark::Take();
            renderer->ReadPixels(frame, whole, 0, 0);
            const Mark readBack = Mark::Take();
            const double rasterCpuMs = downloadMode ? ThreadMs()["rasteriser"] - rasterBefore : 0;
            if (mainState) {
                const double ms = (readBack.wall - start.wall) * 1000;
                if (downloadMode) {
                    allFrames.ms.push_back(ms);
                    slowestMs = std::max(slowestMs, ms);
                }
                // What the frame spent its time on.
                const auto frameParts = [&] {
                    Part tracking, render;
                    tracking.Add(trackingStart, trackingEnd);
                    render.Add(renderStart, renderEnd);
                    const double cameraMs = tracker->vision()->lastCameraSeconds() * 1000;
                    return std::map<std::string, double>{
                        {"camera", cameraMs},
                        {"tracking", tracking.wall * 1000 - cameraMs},
                        {"render", render.wall * 1000},
                        {"app_logic",
                         (ticked.wall - start.wall - tracking.wall - render.wall) * 1000},
                        {"readback", (readBack.wall - ticked.wall) * 1000}};
                };
                const double renderMs = (renderEnd.wall - renderStart.wall) * 1000;
                if (downloading || downloadTouched) {
                    downloadRender.ms.push_back(renderMs);
                    downloadRasterCpu.ms.push_back(rasterCpuMs);
                } else if (!shownSeen) {
                    trackingRender.ms.push_back(renderMs);
                    trackingRasterCpu.ms.push_back(rasterCpuMs);
                }
                if (downloading || downloadTouched) {
                    if (ms >= downloadLongestMs) {
                        downloadLongestMs = ms;
                        downloadParts = frameParts();
                    }
                    downloadFrames.ms.push_back(ms);
                    // Less the simulated camera's drawing, which a device's camera does not cost.
                    downloadFramesNoCamera.ms.push_back(
                        ms - tracker->vision()->lastCameraSeconds() * 1000);
                }
                if (shownWindow || shownTouched) {
                    shownFrames.ms.push_back(ms);
                    // What the frame spent its time on, for the longest of them.
                    if (ms >= shownLongestMs) {
                        shownLongestMs = ms;
                        shownParts = frameParts();
                    }
                }
            }
            sinceShown += (shownSeen || sinceShown >= 0) ? 1 : 0;
            downloadTouched = shownTouched = false;
            if (measuring && !downloadMode) {
                if (measured == 0) {
                    firstStart = start;
                } else {
                    parts["between"].Add(lastEnd, start);
                }
                VisionTrackerDriver& vision = *tracker->vision();
                const double cameraWall = vision.lastCameraSeconds();
                const double cameraCpu = vision.lastCameraCpuSeconds();
                Part tracking;
                tracking.Add(trackingStart, trackingEnd);
                tracking.wall -= cameraWall;
                tracking.cpu -= cameraCpu;
                Part render;
                render.Add(renderStart, renderEnd);
                Part whole;
                whole.Add(start, ticked);
                parts["camera"].Add(cameraWall, cameraCpu);
                parts["tracking"].Add(tracking.wall, tracking.cpu);
                parts["render"].Add(render.wall, render.cpu);
                parts["app_logic"].Add(whole.wall - tracking.wall - cameraWall - render.wall,
                                       whole.cpu - tracking.cpu - cameraCpu - render.cpu);
                parts["readback"].Add(ticked, readBack);
                parts["frame"].Add(start, readBack);
                slowestMs = std::max(slowestMs, (readBack.wall - start.wall) * 1000);
                const auto& targets = vision.lastResult().targets;
                trackedFrames += !targets.empty() && targets[0].status == TrackingStatus::Tracked;
                ++measured;
            }
            lastEnd = readBack;
            next += period;
            std::this_thread::sleep_until(next);
        }
        if (measured > 1) {
            const Mark end = Mark::Take();
            parts["whole"].Add(firstStart, end);
        }
        Trace::SetSink({});
        runtime.Quit();
    }
    if (backendUrl.empty()) {
        backend.Stop();
    }
    if (downloadMode) {
        if (!failure.empty() || downloadEnd < 0) {
            std::fprintf(stderr, "frame_bench %s: %s\n", config.Name().c_str(),
                         failure.empty() ? "no download" : failure.c_str());
            return 1;
        }
        std::ofstream out(resultFile);
        downloadFrames.Write(out, "download");
        downloadFramesNoCamera.Write(out, "download_without_camera");
        allFrames.Write(out, "all");
        downloadRender.Write(out, "download_render");
        trackingRender.Write(out, "before_download_render");
        downloadRasterCpu.Write(out, "download_rasteriser_cpu");
        trackingRasterCpu.Write(out, "before_download_rasteriser_cpu");
        for (const auto& [name, ms] : downloadParts) {
            out << "download_longest_" << name << "_ms " << ms << "\n";
        }
        out << "download_seconds " << downloadEnd - downloadStart << "\n";
        for (const auto& [part, ms] : threadsDuringDownload) {
            out << "download_cpu_" << part << "_ms " << ms << "\n";
        }
        out << "download_mb " << downloadedBytes / 1e6 << "\n";
        out << "floor_ms " << floorMs << "\n";
        return 0;
    }
    if (!failure.empty() || measured < frames) {
        std::fprintf(stderr, "frame_bench %s: %s\n", config.Name().c_str(), failure.c_str());
        return 1;
    }
    std::ofstream out(resultFile);
    for (const auto& [name, part] : parts) {
        if (name == "whole") {
            continue;
        }
        const double n = name == "between" ? frames - 1 : frames;
        out << name << "_ms " << part.wall * 1000 / n << "\n";
        out << name << "_cpu_ms " << part.cpu * 1000 / n << "\n";
    }
    const Part& whole = parts["whole"];
    out << "cores " << whole.cpu / whole.wall << "\n";
    // The machine may not keep 60 frames a second: the processor time of one frame, at 60 of
    // them a second, is what the viewer would use there; without the simulated camera, the
    // viewer alone (a device's frames cost the process nothing to draw).
    const double perFrameCpu = whole.cpu / (frames - 1);
    out << "cores_at_60fps " << perFrameCpu * 60 << "\n";
    out << "cores_at_60fps_without_camera " << (perFrameCpu - parts["camera"].cpu / frames) * 60
        << "\n";
    out << "fps " << (frames - 1) / whole.wall << "\n";
    out << "slowest_frame_ms " << slowestMs << "\n";
    out << "tracked_share " << static_cast<double>(trackedFrames) / frames << "\n";
    out << "floor_ms " << floorMs << "\n";
    shownFrames.Write(out, "shown_to_video");
    for (const auto& [name, ms] : shownParts) {
        out << "shown_to_video_longest_" << name << "_ms " << ms << "\n";
    }
    // Less the simulated camera's drawing, which a device's camera costs the process nothing.
    if (!shownParts.empty()) {
        out << "shown_to_video_longest_without_camera_ms " << shownLongestMs - shownParts["camera"]
            << "\n";
    }
    const double frameMs = parts["frame"].wall * 1000 / frames;
    out << "fps_vs_clear_readback " << floorMs / frameMs << "\n";
    return 0;
}

// "8" or "6-7,9" as a processor set; false when the text is not one.
bool ParseCpus(const std::string& text, cpu_set_t& set) {
    CPU_ZERO(&set);
    std::istringstream in(text);
    std::string part;
    bool any = false;
    while (std::getline(in, part, ',')) {
        int first = -1, last = -1;
        char dash = 0;
        std::istringstream range(part);
        if (!(range >> first) || first < 0 || first >= CPU_SETSIZE) {
            return false;
        }
        last = first;
        if (range >> dash &&
            (dash != '-' || !(range >> last) || last < first || last >= CPU_SETSIZE)) {
            return false;
        }
        for (int cpu = first; cpu <= last; ++cpu) {
            CPU_SET(cpu, &set);
        }
        any = true;
    }
    return any;
}

// The development backend as its own process, the `lumora-backend` program serving the content
// folder on a free loopback port, pinned to `cpus` when given (else on the bench's processors).
class BackendProcess {
public:
    bool Start(const std::string& contentDir, const cpu_set_t* cpus) {
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        std::string exe = LUMORA_BACKEND_EXE;
        std::vector<std::string> args = {exe, "--content", contentDir, "--port", "0"};
        std::vector<char*> argp;
        for (auto& a : args) {
            argp.push_back(a.data());
        }
        argp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // It ends with the bench, should the bench be stopped.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Pinned before it starts any thread, so its server threads inherit the set.
            if (cpus) {
                sched_setaffinity(0, sizeof(*cpus), cpus);
            }
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execv(exe.c_str(), argp.data());
            _exit(127);
        }
        close(out[1]);
        if (pid_ < 0) {
            close(out[0]);
            return false;
        }
        // Its first line: "listening on http://HOST:PORT".
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        // Kept open until it stops: what else it prints must not meet a closed pipe.
        output_ = out[0];
        const std::string prefix = "listening on ";
        if (!line.starts_with(prefix)) {
            Stop();
            return false;
        }
        url_ = line.substr(prefix.size());
        return true;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (output_ >= 0) {
            close(output_);
            output_ = -1;
        }
    }
    ~BackendProcess() { Stop(); }
    const std::string& url() const { return url_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string url_;
};

const std::map<std::string, std::string> kUnits = {{"cores", "cores"},
                                                   {"cores_at_60fps", "cores"},
                                                   {"cores_at_60fps_without_camera", "cores"},
                                                   {"fps", "frames/s"},
                                                   {"tracked_share", "ratio"},
                                                   {"rounds", "runs"},
                                                   {"fps_vs_clear_readback", "ratio"},
                                                   {"download_seconds", "s"},
                                                   {"download_mb", "MB"}};

void Print(const std::string& bench, const std::string& metric, double value) {
    std::string base = metric;
    for (const char* suffix : {"_min", "_max"}) {
        if (base.ends_with(suffix)) {
            base.resize(base.size() - 4);
        }
    }
    const auto unit = kUnits.find(base);
    const bool counted = base.ends_with("_frames") || base.ends_with("_over_20ms");
    std::printf("{\"bench\": \"%s\", \"metric\": \"%s\", \"value\": %.4g, \"unit\": \"%s\"}\n",
                bench.c_str(), metric.c_str(), value,
                counted                 ? "frames"
                : unit != kUnits.end()  ? unit->second.c_str()
                : base.ends_with("_ms") ? "ms"
                                        : "ms/frame");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int frames = 600;
    int rounds = 3;
    Config child;
    bool isChild = false;
    std::string dataDir;
    std::string resultFile;
    std::vector<Config> configs;
    double downloadMb = 0;
    std::string contentDir = LUMORA_SAMPLE_CONTENT_DIR;
    std::string backendMode = "process";
    std::string backendUrl;
    std::string backendCpusText;
    cpu_set_t backendCpus;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--frames" && value) {
            frames = std::max(30, std::atoi(value));
        } else if (arg == "--rounds" && value) {
            rounds = std::max(1, std::atoi(value));
        } else if (arg == "--config" && value) {
            // OPENCV,RASTER: e.g. 1,2
            Config c;
            if (std::sscanf(value, "%d,%d", &c.opencvThreads, &c.rasterThreads) != 2) {
                std::fprintf(stderr, "--config wants OPENCV_THREADS,RASTER_THREADS\n");
                return 2;
            }
            configs.push_back(c);
        } else if (arg == "--child" && value) {
            isChild = true;
            std::sscanf(value, "%d,%d", &child.opencvThreads, &child.rasterThreads);
        } else if (arg == "--data" && value) {
            dataDir = value;
        } else if (arg == "--result" && value) {
            resultFile = value;
        } else if (arg == "--download-mb" && value) {
            downloadMb = std::max(0.0, std::atof(value));
        } else if (arg == "--content" && value) {
            contentDir = value;
        } else if (arg == "--backend" && value) {
            backendMode = value;
            if (backendMode != "process" && backendMode != "in-process" && backendMode != "both") {
                std::fprintf(stderr, "--backend wants process, in-process or both\n");
                return 2;
            }
        } else if (arg == "--backend-cpus" && value) {
            backendCpusText = value;
            if (!ParseCpus(backendCpusText, backendCpus)) {
                std::fprintf(stderr, "--backend-cpus wants processors such as 8 or 6-7,9\n");
                return 2;
            }
        } else if (arg == "--backend-url" && value) {
            backendUrl = value;
        } else {
            std::fprintf(stderr,
                         "usage: frame_bench [--frames 600] [--rounds 3] [--config OPENCV,RASTER]"
                         "... [--download-mb 200] [--backend process|in-process|both]"
                         " [--backend-cpus 8]\n");
            return 2;
        }
        ++i;
    }
    if (isChild) {
        return RunViewer(child, frames, dataDir, resultFile, contentDir, downloadMb > 0,
                         backendUrl);
    }
    bench::PrintMachine("frame");
    std::vector<bool> inProcessModes;
    if (backendMode != "in-process") {
        inProcessModes.push_back(false);
    }
    if (backendMode != "process") {
        inProcessModes.push_back(true);
    }
    const fs::path work = fs::temp_directory_path() / ("frame_bench_" + std::to_string(getpid()));
    fs::create_directories(work);
    if (downloadMb > 0) {
        // The sample content with the robot's bundle made `downloadMb` long.
        const fs::path content = work / "content";
        fs::copy(LUMORA_SAMPLE_CONTENT_DIR, content, fs::copy_options::recursive);
        const fs::path bundle = content / "files" / "bundles" / "robot_Android.lmb";
        const auto have = fs::file_size(bundle);
        const auto want = static_cast<std::uintmax_t>(downloadMb * 1e6);
        if (want > have + 1000) {
            int error = 0;
            zip_t* archive = zip_open(bundle.c_str(), 0, &error);
            const std::vector<char> zeros(want - have - 1000, 0);
            zip_source_t* source =
                archive ? zip_source_buffer(archive, zeros.data(), zeros.size(), 0) : nullptr;
            const zip_int64_t entry =
                source ? zip_file_add(archive, "padding.bin", source, ZIP_FL_OVERWRITE) : -1;
            if (entry < 0 || zip_set_file_compression(archive, entry, ZIP_CM_STORE, 0) != 0 ||
                zip_close(archive) != 0) {
                std::fprintf(stderr, "frame_bench: cannot pad %s\n", bundle.c_str());
                return 1;
            }
        }
        contentDir = content.string();
        if (configs.empty()) {
            configs = {{1, Renderer::kDefaultSoftwareRasterThreads}};
        }
    }
    if (configs.empty()) {
        // The defaults, then one more OpenCV thread count and the rasteriser's neighbours.
        configs = {{1, Renderer::kDefaultSoftwareRasterThreads},
                   {4, Renderer::kDefaultSoftwareRasterThreads},
                   {1, 1},
                   {1, 4}};
    }
    // One data folder for every run: the target database and the content download once (a
    // fresh one each run when the download is what is measured).
    std::map<std::string, std::map<std::string, std::vector<double>>> results;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Config& c : configs) {
            for (const bool inProcess : inProcessModes) {
                const std::string name = c.Name() + (inProcess ? "_inprocess_backend" : "");
                BackendProcess server;
                if (!inProcess &&
                    !server.Start(contentDir, backendCpusText.empty() ? nullptr : &backendCpus)) {
                    std::fprintf(stderr, "frame_bench: cannot start %s\n", LUMORA_BACKEND_EXE);
                    return 1;
                }
                const std::string result = (work / "result.txt").string();
                std::string configText =
                    std::to_string(c.opencvThreads) + "," + std::to_string(c.rasterThreads);
                std::string frameText = std::to_string(frames);
                std::string data = (work / "data").string();
                if (downloadMb > 0) {
                    fs::remove_all(data);
                }
                std::vector<std::string> args = {argv[0],
                                                 "--child",
                                                 configText,
                                                 "--frames",
                                                 frameText,
                                                 "--data",
                                                 data,
                                                 "--result",
                                                 result,
                                                 "--content",
                                                 contentDir,
                                                 "--download-mb",
                                                 std::to_string(downloadMb)};
                if (!inProcess) {
                    args.insert(args.end(), {"--backend-url", server.url()});
                }
                std::vector<char*> argp;
                for (auto& a : args) {
                    argp.push_back(a.data());
                }
                argp.push_back(nullptr);
                fs::remove(result);
                pid_t pid = 0;
                if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argp.data(), environ) !=
                    0) {
                    std::fprintf(stderr, "cannot start the benchmark process\n");
                    return 1;
                }
                int status = 0;
                waitpid(pid, &status, 0);
                std::ifstream in(result);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !in) {
                    std::fprintf(stderr, "frame_bench: the %s run failed (%s %d)\n", name.c_str(),
                                 WIFSIGNALED(status) ? "signal" : "exit status",
                                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
                    ++failures;
                    continue;
                }
                std::string metric;
                double value = 0;
                while (in >> metric >> value) {
                    results[name][metric].push_back(value);
                }
            }
        }
    }
    for (auto& [config, metrics] : results) {
        const std::string bench =
            (downloadMb > 0 ? "frame_download_720x1280_" : "frame_720x1280_") + config;
        for (auto& [metric, values] : metrics) {
            std::sort(values.begin(), values.end());
            Print(bench, metric, values[values.size() / 2]);
            if (values.size() > 1) {
                Print(bench, metric + "_min", values.front());
                Print(bench, metric + "_max", values.back());
            }
        }
        Print(bench, "rounds", static_cast<double>(metrics.begin()->second.size()));
        // Where the backend ran, beside the figures: its own process (on which processors), or
        // a thread of the viewer's process.
        const bool inProcess = config.ends_with("_inprocess_backend");
        cpu_set_t benchCpus;
        CPU_ZERO(&benchCpus);
        sched_getaffinity(0, sizeof(benchCpus), &benchCpus);
        const std::string where =
            inProcess ? "in the viewer's process"
                      : "own process on cpus " +
                            (backendCpusText.empty() ? bench::AllowedCpus() : backendCpusText);
        std::printf("{\"bench\": \"%s\", \"metric\": \"backend_processors\", \"value\": %d, "
                    "\"unit\": \"cpus, %s\"}\n",
                    bench.c_str(),
                    CPU_COUNT(inProcess || backendCpusText.empty() ? &benchCpus : &backendCpus),
                    where.c_str());
    }
    fs::remove_all(work);
    bench::PrintMachine("frame", "end");
    return failures == 0 ? 0 : 1;
}
