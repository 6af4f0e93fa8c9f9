// Download throughput of the content downloader against the curl command-line client, on the
// same file from the same loopback server in the same run, and the cost of a cache hit. The
// downloader is measured twice: the marker loader from its call to its callback (connectivity
// probe included) and one web request to a file from its Send to the frame that sees it done.
//
//   cache_bench [--size-mb 5 --size-mb 50 --size-mb 400] [--runs 3] [--frame-hz 0 --frame-hz 60]
//
// Prints one JSON object per line: {"bench": ..., "metric": ..., "value": ..., "unit": ...}.
// Every size runs twice: once with the frame loop in a tight loop and once with its frames paced
// at 60 Hz as a display paces them (the engine's clock is virtual either way; the tight loop
// yields the processor between frames to threads ready to run); the transfer
// itself runs on the network thread, the frames only take its progress and its outcome. The
// longest frame is the frame's own work (the pacing sleep left out), over every run.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "BenchMachine.h"
#include "TestHttpServer.h"
#include "backend/InternetChecker.h"
#include "cache/AssetDirectory.h"
#include "cache/MarkerLoader.h"
#include "context/AppSettings.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"
#include "platform/http/WebRequest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumora::test::TestHttpServer;
using lumora::test::TestReply;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string gBench = "cache_download";

void Report(const std::string& metric, double value, const std::string& unit) {
    std::printf("{\"bench\": \"%s\", \"metric\": \"%s\", \"value\": %.6g, \"unit\": "
                "\"%s\"}\n",
                gBench.c_str(), metric.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

void WriteRandomFile(const fs::path& path, std::size_t bytes) {
    std::mt19937_64 generator(42);
    std::vector<std::uint64_t> block(64 * 1024 / 8);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < bytes;) {
        for (auto& word : block) {
            word = generator();
        }
        const std::size_t n = std::min(bytes - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Whether two files hold the same bytes (a download must be the served file, not only as long).
bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::vector<char> bx(1 << 20);
    std::vector<char> by(1 << 20);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() ||
            !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) {
            return false;
        }
    }
    return x.eof() && y.eof();
}

struct CurlRun {
    double wallSeconds = 0.0;     // from start to exit, the process's start-up included
    double transferSeconds = 0.0; // curl's own time_total
};

// One run of the curl client, the file checked afterwards.
CurlRun RunCurl(const std::string& url, const fs::path& output, const fs::path& timing,
                std::uintmax_t expected) {
    std::error_code ignored;
    fs::remove(output, ignored);
    const std::string out = output.string();
    std::vector<std::string> args = {"curl", "--silent",    "--show-error",  "--fail", "--output",
                                     out,    "--write-out", "%{time_total}", url};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, timing.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start curl (is it installed?)");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    CurlRun run;
    run.wallSeconds = Seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(output) != expected) {
        throw std::runtime_error("curl did not download the whole file");
    }
    std::ifstream in(timing);
    in >> run.transferSeconds;
    if (!in || run.transferSeconds <= 0.0) {
        throw std::runtime_error("curl reported no transfer time");
    }
    return run;
}

class Host : public lumora::Component {};

struct LoaderRun {
    double seconds = 0.0;
    std::uint64_t frames = 0;
    double longestFrameSeconds = 0.0; // the frame's own work, the pacing sleep left out
    double inPlaceSeconds = 0.0;      // until the whole file was at its path
};

// Ticks frames until `done`, as fast as the machine allows.
// With `frameHz` above 0 the frames are paced as a display would pace them.
template <class Pred>
LoaderRun Tick(lumora::VirtualClock& clock, lumora::Runtime& runtime, double frameHz, Pred done) {
    LoaderRun run;
    const auto start = Clock::now();
    const auto limit = start + std::chrono::minutes(2);
    auto next = start;
    while (!done()) {
        if (Clock::now() > limit) {
            throw std::runtime_error("the downloader did not finish within two minutes");
        }
        if (frameHz > 0.0) {
            next += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / frameHz));
            std::this_thread::sleep_until(next);
        } else {
            // Back to back, but a thread that is ready to run (the transfer's, the disk's, the
            // server's) goes first: on a few pinned cores a frame loop that never lets go takes
            // a core from the very download it waits for.
            std::this_thread::yield();
        }
        const auto frameStart = Clock::now();
        clock.Advance(1.0 / 60.0);
        runtime.Tick(1.0 / 60.0);
        run.longestFrameSeconds =
            std::max(run.longestFrameSeconds, Seconds(Clock::now() - frameStart));
        ++run.frames;
    }
    run.seconds = Seconds(Clock::now() - start);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Content downloader throughput against the curl client"};
    std::vector<double> sizesMb = {5.0, 50.0, 400.0};
    int runs = 3;
    std::vector<double> rates = {0.0, 60.0};
    app.add_option("--size-mb", sizesMb, "size of the served file in MB (10^6 bytes); repeatable");
    app.add_option("--runs", runs, "runs of each client; the best one counts")
        ->check(CLI::PositiveNumber);
    app.add_option("--frame-hz", rates,
                   "pace the frames at this rate (0: a tight loop, as fast as possible); "
                   "repeatable");
    CLI11_PARSE(app, argc, argv);
    lumora::bench::PrintMachine("cache_download");

    char pattern[] = "/tmp/lumora-cache-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::fprintf(stderr, "cache_bench: cannot make a temporary folder\n");
        return 1;
    }
    const fs::path root = pattern;
    int status = 0;
    try {
        const fs::path served = root / "served";
        fs::create_directories(served);
        std::size_t bytes = 0;

        TestHttpServer server;
        server.ServeFolder(served);
        server.Serve("/probe", TestReply::Body(""));
        const std::string url = server.Url("/castle_Android.lmb");

        lumora::Debug::SetEchoToStderr(std::getenv("BENCH_ECHO") != nullptr);
        lumora::VirtualClock clock;
        lumora::Runtime runtime(
            clock, lumora::RuntimeOptions{(root / "data").string(), (root / "cache").string()});
        lumora::UserData::UserSettings = std::make_shared<lumora::AppSettings>();
        lumora::InternetChecker::connectivityProbeUrl = server.Url("/probe");
        lumora::MarkerLoader* loader = nullptr;
        {
            lumora::BuildScope scope;
            loader = &lumora::GameObject::Create("loader").AddComponent<lumora::MarkerLoader>();
        }
        loader->Initialize();

        for (const double sizeMb : sizesMb) {
            bytes = static_cast<std::size_t>(sizeMb * 1e6);
            WriteRandomFile(served / "castle_Android.lmb", bytes);
            for (const double frameHz : rates) {
                char name[96];
                std::snprintf(
                    name, sizeof(name), "cache_download_%gMB_%s", sizeMb,
                    frameHz > 0
                        ? ("paced" + std::to_string(static_cast<int>(frameHz)) + "hz").c_str()
                        : "tight");
                gBench = name;
                auto makeCurrent = [&] {
                    auto record = std::make_shared<lumora::MarkerData>();
                    record->MarkerName = "Castle";
                    record->MarkerType = "3dmodel";
                    record->BundleFileName = "castle";
                    record->GetAssetURL = url;
                    // What the pipeline does before a record becomes current.
                    lumora::AssetDirectory::SetupPathData(*record);
                    lumora::UserData::PublishCurrentMarker(record);
                    return record;
                };
                // `watched`: a path that appears (by a rename, whole) when the download is in
                // place; a bench thread waits for the rename's file event in its folder.
                auto load = [&](const std::string& watched) {
                    bool done = false;
                    bool failed = false;
                    std::atomic<bool> stop{false};
                    std::atomic<double> inPlace{0.0};
                    std::thread watcher;
                    const int events = watched.empty() ? -1 : inotify_init1(IN_CLOEXEC);
                    if (events >= 0) {
                        const fs::path path = watched;
                        inotify_add_watch(events, path.parent_path().c_str(), IN_MOVED_TO);
                    }
                    const auto start = Clock::now();
                    if (events >= 0) {
                        watcher = std::thread([&, events] {
                            const std::string name = fs::path(watched).filename().string();
                            alignas(inotify_event) char buffer[4096];
                            while (!stop.load()) {
                                pollfd ready{events, POLLIN, 0};
                                if (poll(&ready, 1, 20) <= 0) {
                                    continue;
                                }
                                const ssize_t n = read(events, buffer, sizeof buffer);
                                const auto now = Clock::now();
                                for (ssize_t at = 0; at < n;) {
                                    const auto* event =
                                        reinterpret_cast<const inotify_event*>(buffer + at);
                                    if (event->len > 0 && name == event->name) {
                                        inPlace = Seconds(now - start);
                                        return;
                                    }
                                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                                }
                            }
                        });
                    }
                    lumora::ContentFiles model; // a model's files: ready with its bundle
                    model.readyAfter = lumora::ContentFiles::ReadyAfter::Bundle;
                    model.needsBundle = true;
                    loader->LoadMarkerContentsFromBackend([&done] { done = true; },
                                                          [&failed] { failed = true; }, model);
                    LoaderRun run = Tick(clock, runtime, frameHz, [&] { return done || failed; });
                    stop = true;
                    if (watcher.joinable()) {
                        watcher.join();
                    }
                    if (events >= 0) {
                        close(events);
                    }
                    run.inPlaceSeconds = inPlace.load();
                    if (failed) {
                        throw std::runtime_error("the connectivity probe failed");
                    }
                    return run;
                };

                // The download alone: one request to a file, from Send to the frame that sees it
                // done.
                auto fetch = [&] {
                    const fs::path target = root / "request.out";
                    std::error_code ignored;
                    fs::remove(target, ignored);
                    lumora::WebRequest request = lumora::WebRequest::Get(url);
                    request.SetDownloadPath(target.string()).Send();
                    LoaderRun run = Tick(clock, runtime, frameHz, [&] { return request.isDone(); });
                    run.inPlaceSeconds = request.transferSeconds();
                    if (request.result() != lumora::WebRequestResult::Success ||
                        !SameBytes(target, served / "castle_Android.lmb")) {
                        throw std::runtime_error("the request did not download the whole file: " +
                                                 request.error());
                    }
                    return run;
                };

                CurlRun bestCurl{1e300, 1e300};
                LoaderRun bestLoader{1e300, 0, 0.0};
                LoaderRun bestRequest{1e300, 0, 0.0};
                double longestFrame = 0.0;
                // Each round's ratios against that round's curl run: on a loaded machine the pairs
                // share their conditions, the best runs of each need not.
                std::vector<double> loaderRatios;
                std::vector<double> requestRatios;
                // The same until the file was in place, before the frame learnt it.
                std::vector<double> loaderInPlaceRatios;
                std::vector<double> requestInPlaceRatios;
                for (int i = 0; i < runs; ++i) {
                    const CurlRun curl = RunCurl(url, root / "curl.out", root / "curl.time", bytes);
                    bestCurl.wallSeconds = std::min(bestCurl.wallSeconds, curl.wallSeconds);
                    bestCurl.transferSeconds =
                        std::min(bestCurl.transferSeconds, curl.transferSeconds);

                    auto record = makeCurrent();
                    std::error_code ignored;
                    fs::remove(record->BundleFilePath, ignored);
                    const LoaderRun run = load(record->BundleFilePath);
                    if (!SameBytes(record->BundleFilePath, served / "castle_Android.lmb")) {
                        throw std::runtime_error("the downloader did not write the whole file");
                    }
                    longestFrame = std::max(longestFrame, run.longestFrameSeconds);
                    if (run.seconds < bestLoader.seconds) {
                        bestLoader = run;
                    }
                    const LoaderRun alone = fetch();
                    longestFrame = std::max(longestFrame, alone.longestFrameSeconds);
                    if (alone.seconds < bestRequest.seconds) {
                        bestRequest = alone;
                    }
                    loaderRatios.push_back(curl.transferSeconds / run.seconds);
                    requestRatios.push_back(curl.transferSeconds / alone.seconds);
                    if (run.inPlaceSeconds > 0) {
                        loaderInPlaceRatios.push_back(curl.transferSeconds / run.inPlaceSeconds);
                    }
                    if (alone.inPlaceSeconds > 0) {
                        requestInPlaceRatios.push_back(curl.transferSeconds / alone.inPlaceSeconds);
                    }
                }

                // The loader's time runs from the request to the callback, the connectivity probe
                // and its frames included; the request's from its Send to the frame that sees it
                // done. Curl's own transfer time is the stricter yardstick.
                const double mb = static_cast<double>(bytes) / 1e6;
                const double curlRate = mb / bestCurl.transferSeconds;
                const double curlWallRate = mb / bestCurl.wallSeconds;
                const double loaderRate = mb / bestLoader.seconds;
                Report("file_size", mb, "MB");
                Report("frame_hz", frameHz, "Hz (0: tight loop)");
                Report("curl_cli_throughput", curlRate, "MB/s");
                Report("curl_cli_wall_throughput", curlWallRate, "MB/s");
                Report("marker_loader_throughput", loaderRate, "MB/s");
                Report("throughput_ratio", loaderRate / curlRate, "ratio");
                Report("throughput_ratio_wall", loaderRate / curlWallRate, "ratio");
                const double requestRate = mb / bestRequest.seconds;
                Report("request_throughput", requestRate, "MB/s");
                Report("request_throughput_ratio", requestRate / curlRate, "ratio");
                Report("request_frames_per_download", static_cast<double>(bestRequest.frames),
                       "frames");
                for (auto [name, ratios] :
                     {std::pair{"throughput_ratio_paired", &loaderRatios},
                      std::pair{"request_throughput_ratio_paired", &requestRatios},
                      std::pair{"in_place_throughput_ratio_paired", &loaderInPlaceRatios},
                      std::pair{"request_in_place_throughput_ratio_paired",
                                &requestInPlaceRatios}}) {
                    if (ratios->empty()) {
                        continue;
                    }
                    std::sort(ratios->begin(), ratios->end());
                    Report(std::string(name) + "_min", ratios->front(), "ratio");
                    Report(std::string(name) + "_median", ratios->at(ratios->size() / 2), "ratio");
                    Report(std::string(name) + "_max", ratios->back(), "ratio");
                }
                Report("marker_loader_frames_per_download", static_cast<double>(bestLoader.frames),
                       "frames");
                Report("longest_frame_while_downloading", longestFrame * 1e3, "ms (every run)");

                // The file is cached with the server's length: the size check keeps it.
                makeCurrent();
                const auto sentBefore = server.bodyBytesSent();
                const LoaderRun hit = load({});
                Report("cache_hit_time", hit.seconds * 1e3, "ms");
                Report("cache_hit_frames", static_cast<double>(hit.frames), "frames");
                Report("cache_hit_body_bytes",
                       static_cast<double>(server.bodyBytesSent() - sentBefore), "bytes");
            }
        }
        gBench = "cache_download";
        lumora::bench::PrintMachine(gBench, "end");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cache_bench: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
