// Cloud recognition benchmark. Prints one JSON line per figure:
// {"bench": ..., "metric": ..., "value": ..., "unit": ...}.
//   - the recognition endpoint (POST /v1/cloud/recognize of the development backend on
//     127.0.0.1) among N cloud targets,
//     with the process on one core and on four, beside the same recognition called in process
//     on the decoded frame (their ratio is what HTTP and the JPEG cost) and the service's own
//     entry point (JPEG decode and recognition, no HTTP);
//   - the index: build time and memory per target;
//   - the viewer's frame time while a recognition is in flight, beside frames with scanning off
//     (the same vision tracking work, no request).
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchMachine.h"
#include "CloudService.h"
#include "DevBackend.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/ar/cloud/CloudRecognitionClient.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/ar/vision/PlanarAligner.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/ar/vision/TargetRecognizer.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"

using namespace lumora;
using WallClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

void Emit(const std::string& metric, double value, const std::string& unit) {
    std::printf("{\"bench\": \"cloud\", \"metric\": \"%s\", \"value\": %.4g, \"unit\": \"%s\"}\n",
                metric.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

double Seconds(WallClock::time_point since) {
    return std::chrono::duration<double>(WallClock::now() - since).count();
}

// `cores` of the processors this process may use, skipping the first `skip`.
cpu_set_t Cores(int cores, int skip) {
    static const cpu_set_t all = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        return allowed;
    }();
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    int skipped = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c) {
        if (CPU_ISSET(c, &all) && skipped++ >= skip) {
            CPU_SET(c, &chosen);
            ++taken;
        }
    }
    return chosen;
}

// Every thread of the process (the backend's included) on those cores; threads started later
// take the mask of the thread that starts them.
void UseCores(int cores, int skip = 0) {
    const cpu_set_t chosen = Cores(cores, skip);
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        sched_setaffinity(std::stoi(task.path().filename().string()), sizeof chosen, &chosen);
    }
}

// Only the calling thread (and what it starts from now on).
void UseCoresHere(int cores, int skip = 0) {
    const cpu_set_t chosen = Cores(cores, skip);
    sched_setaffinity(0, sizeof chosen, &chosen);
}

struct Frame {
    std::string jpeg;
    cv::Mat gray;
    std::string expected; // empty: no target in view
};

// Phone frames as the client sends them (960x720 JPEG, quality 80): a random target at
// 0.3-0.8 of the frame width, turned up to 40 degrees; every fourth frame only the desk.
std::vector<Frame> Frames(const std::vector<std::pair<std::string, cv::Mat>>& pictures, int count) {
    SyntheticCameraOptions options;
    options.width = 960;
    options.height = 720;
    options.seed = 77;
    SyntheticCamera camera(options);
    for (const auto& [name, image] : pictures) {
        camera.AddPicture(name, image, 0.3);
    }
    cv::RNG rng(77);
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        Frame f;
        if (i % 4 == 3) {
            camera.Hide();
        } else {
            ViewPlacement p;
            p.scale = rng.uniform(0.3, 0.8);
            const double room = 0.45 * (1 - p.scale);
            p.centre = {rng.uniform(0.5 - room, 0.5 + room), rng.uniform(0.42, 0.58)};
            p.tiltX = rng.uniform(-40.0, 40.0);
            p.roll = rng.uniform(-20.0, 20.0);
            const int index = rng.uniform(0, static_cast<int>(pictures.size()));
            camera.ShowAt(index, p);
            f.expected = pictures[index].first;
        }
        CameraFrame frame;
        camera.Read(frame, PixelFormat::RGB24);
        cv::Mat bgr;
        cv::cvtColor(frame.pixels, bgr, cv::COLOR_RGB2BGR);
        std::vector<uchar> bytes;
        cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 80});
        f.jpeg.assign(bytes.begin(), bytes.end());
        f.gray = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
        frames.push_back(std::move(f));
    }
    return frames;
}

// Runs `work(thread, i)` on `threads` threads for about `seconds`; answers calls per second.
template <class Work> double Rate(int threads, double seconds, Work work) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    const auto start = WallClock::now();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (long i = t; !stop; i += threads) {
                work(t, i);
                ++done;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : pool) {
        th.join();
    }
    return done / Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Cloud recognition benchmark"};
    int targetCount = 1000;
    double seconds = 5;
    bool quick = false;
    cli.add_option("--targets", targetCount, "Cloud targets in the index")->capture_default_str();
    cli.add_option("--seconds", seconds, "Seconds per measurement")->capture_default_str();
    cli.add_flag("--quick", quick, "200 targets, 2 s per measurement");
    CLI11_PARSE(cli, argc, argv);
    lumora::bench::PrintMachine("cloud");
    if (quick) {
        targetCount = 200;
        seconds = 2;
    }
    Debug::SetEchoToStderr(false);

    // The cloud pictures, written as the backend's content folder would hold them.
    const fs::path folder = fs::temp_directory_path() /
                            ("lumora-cloud-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder / "cloud");
    std::vector<std::pair<std::string, cv::Mat>> pictures(targetCount);
    cv::parallel_for_(cv::Range(0, targetCount), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            pictures[i] = {"poster" + std::to_string(i),
                           PictureGenerator::Picture(20000 + i, {480, 360})};
            cv::imwrite((folder / "cloud" / (pictures[i].first + ".jpg")).string(),
                        pictures[i].second, {cv::IMWRITE_JPEG_QUALITY, 92});
        }
    });

    // The development backend as it serves, its cloud pictures indexed as it starts.
    tools::DevBackendOptions options;
    options.contentDir = folder.string();
    tools::DevBackend backend(options);
    auto built = WallClock::now();
    if (!backend.Start()) {
        return 1;
    }
    tools::CloudService& service = backend.cloud();
    Emit("index_build_seconds_" + std::to_string(targetCount) + "_targets", Seconds(built), "s");
    Emit("index_memory_per_target", double(service.indexMemoryBytes()) / service.targetCount(),
         "bytes");
    const auto database = service.database();

    const std::vector<Frame> frames = Frames(pictures, 48);
    int correct = 0;
    for (const Frame& f : frames) {
        const auto answer = service.Recognize(f.jpeg);
        correct += answer.match ? answer.match->name == f.expected : f.expected.empty();
    }
    Emit("answers_right", double(correct) / frames.size(), "ratio");

    const std::string host = "127.0.0.1";
    for (int cores : {1, 4}) {
        UseCores(cores);
        const std::string suffix = "_" + std::to_string(cores) + (cores == 1 ? "_core" : "_cores");
        std::vector<std::unique_ptr<httplib::Client>> clients;
        for (int t = 0; t < cores; ++t) {
            clients.push_back(std::make_unique<httplib::Client>(host, backend.port()));
            clients.back()->set_keep_alive(true);
            clients.back()->set_tcp_nodelay(true); // as the viewer's client does
        }
        const double http = Rate(cores, seconds, [&](int t, long i) {
            const Frame& f = frames[i % frames.size()];
            auto result = clients[t]->Post("/v1/cloud/recognize", f.jpeg, "image/jpeg");
            if (!result || result->status != 200) {
                std::fprintf(stderr, "cloud_bench: a request failed\n");
            }
        });

        const double entry = Rate(cores, seconds, [&](int, long i) {
            service.Recognize(frames[i % frames.size()].jpeg);
        });
        auto references = std::make_shared<ReferenceCache>(*database, AlignerParams{});
        std::vector<std::unique_ptr<TargetRecognizer>> recognizers;
        for (int t = 0; t < cores; ++t) {
            recognizers.push_back(std::make_unique<TargetRecognizer>(*database, references));
        }
        const double inProcess = Rate(cores, seconds, [&](int t, long i) {
            recognizers[t]->Recognize(frames[i % frames.size()].gray, {}, 1);
        });
        Emit("endpoint_recognitions_per_second" + suffix, http, "1/s");
        Emit("service_call_recognitions_per_second" + suffix, entry, "1/s");
        Emit("in_process_recognitions_per_second" + suffix, inProcess, "1/s");
        Emit("endpoint_to_in_process" + suffix, http / inProcess, "ratio");
    }
    // The viewer: frames of the vision tracker on the synthetic camera, with the client of the
    // service scanning (a request in flight) or not. Nothing is in view, so it keeps asking. The
    // backend runs on cores of its own, as it would on another machine.
    {
        UseCores(4, 4);
        UseCoresHere(4);
        const int port = backend.port();
        VirtualClock clock;
        Runtime runtime(clock,
                        RuntimeOptions{(folder / "data").string(), (folder / "cache").string()});
        TargetSource packaged{"packaged", PictureGenerator::Picture(7, {320, 240}), 0.2, {}};
        auto packagedDb = std::make_shared<const TargetDatabase>(TargetDatabase::Build({packaged}));
        VisionTrackerDriverOptions driverOptions;
        driverOptions.synthetic.width = 1280;
        driverOptions.synthetic.height = 720;
        auto camera = std::make_unique<SyntheticCamera>(driverOptions.synthetic);
        auto driver =
            std::make_shared<VisionTrackerDriver>(std::move(camera), packagedDb, driverOptions);
        TrackerManager::Instance().SetDriver(driver);
        CloudRecognitionOptions clientOptions;
        clientOptions.serviceUrl = "http://127.0.0.1:" + std::to_string(port);
        clientOptions.storeFolder = (folder / "data" / "CloudTargets").string();
        clientOptions.requestsPerSecond = 60; // one after another
        auto client = std::make_shared<CloudRecognitionClient>(driver, clientOptions);
        auto& cloud = GameObject::Create("Cloud").AddComponent<CloudRecognizer>();
        cloud.AttachService(client);

        // Wall time, and the main thread's own CPU time: a frame that waited for the request
        // would show it in the first only.
        auto threadSeconds = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return t.tv_sec + t.tv_nsec * 1e-9;
        };
        std::vector<double> idleCpu;
        std::vector<double> busyCpu;
        auto measure = [&](bool scanning, int frames, std::vector<double>& times) {
            cloud.SetScanning(scanning);
            for (int i = 0; i < frames; ++i) {
                const bool inFlight = client->busy();
                const auto start = WallClock::now();
                const double cpu = threadSeconds();
                clock.Advance(1.0 / 60);
                runtime.Tick(1.0 / 60);
                if (inFlight == scanning) {
                    times.push_back(Seconds(start) * 1000);
                    (scanning ? busyCpu : idleCpu).push_back((threadSeconds() - cpu) * 1000);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        const int frames = quick ? 300 : 900;
        std::vector<double> idle;
        std::vector<double> busy;
        measure(false, 30, idle);
        idle.clear();
        idleCpu.clear();
        measure(false, frames, idle);
        measure(true, frames, busy);
        cloud.SetScanning(false);
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        auto p95 = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
        };
        Emit("frame_ms_median_scanning_off", median(idle), "ms");
        Emit("frame_ms_median_recognition_in_flight", median(busy), "ms");
        Emit("frame_ms_p95_scanning_off", p95(idle), "ms");
        Emit("frame_ms_p95_recognition_in_flight", p95(busy), "ms");
        Emit("frame_ms_in_flight_to_off", median(busy) / std::max(1e-9, median(idle)), "ratio");
        Emit("frame_main_thread_cpu_ms_median_scanning_off", median(idleCpu), "ms");
        Emit("frame_main_thread_cpu_ms_median_recognition_in_flight", median(busyCpu), "ms");
        Emit("requests_during_frames", client->requestsSent(), "requests");
        TrackerManager::Instance().SetDriver(nullptr);
    }
    backend.Stop();
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}
