// The longest frame while a marker record of the largest allowed size arrives: the answer to a
// scan's post read into a record on the poster's worker, against the textbook way of reading it
// inside the frame (the same reader on the main thread, which is what one frame would hold).
//
//   record_answer_bench [--runs 3] [--items 0]
//
// The record is a playlist of empty items, as many as fit under the JSON reader's cap (or
// --items of them). Prints one JSON object per line:
// {"bench": ..., "metric": ..., "value": ..., "unit": ...}. Goal: the longest frame <= 20 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "TestHttpServer.h"
#include "backend/BackendSettings.h"
#include "backend/MarkerDataPoster.h"
#include "data/MarkerData.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"
#include "platform/json/Json.h"

namespace {

namespace fs = std::filesystem;
using lumora::test::TestHttpServer;
using lumora::test::TestReply;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void Report(const std::string& metric, double value, const std::string& unit) {
    std::printf("{\"bench\": \"record_answer\", \"metric\": \"%s\", \"value\": %.6g, \"unit\": "
                "\"%s\"}\n",
                metric.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

// A success answer whose playlist holds `items` empty entries, or as many as fit under the cap.
std::string LargestRecord(std::size_t items) {
    const std::string head = R"({"msg": "success", "marker_data": {"id": 7, "marker_name": "Big",)"
                             R"( "type": "video_mp4", "marker_video_playlist": [{"id": 1,)"
                             R"( "video_item": [)";
    const std::string tail = "]}]}}";
    const std::size_t room = lumora::Json::kMaxTextBytes - head.size() - tail.size();
    const std::size_t count = items > 0 ? items : (room + 1) / 3; // "{}," per item
    std::string body;
    body.reserve(head.size() + count * 3 + tail.size());
    body += head;
    for (std::size_t i = 0; i < count; ++i) {
        body += i ? ",{}" : "{}";
    }
    body += tail;
    return body;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Longest frame while the largest marker record arrives"};
    int runs = 3;
    std::size_t items = 0;
    app.add_option("--runs", runs, "Runs of each")->check(CLI::Range(1, 20));
    app.add_option("--items", items, "Playlist items (0: as many as the reader takes)");
    CLI11_PARSE(app, argc, argv);

    try {
        const std::string body = LargestRecord(items);
        if (body.size() > lumora::Json::kMaxTextBytes) {
            throw std::runtime_error("the record is larger than the reader takes");
        }
        Report("record_bytes", static_cast<double>(body.size()), "bytes");

        // The textbook way: the answer read inside the frame.
        double inlineLongest = 0.0;
        for (int run = 0; run < runs; ++run) {
            const auto start = Clock::now();
            const lumora::MarkerAnswer answer = lumora::ReadMarkerAnswer(body, "BIG");
            inlineLongest = std::max(inlineLongest, Seconds(Clock::now() - start));
            if (!answer.record) {
                throw std::runtime_error("the record was not read: " + answer.failure);
            }
        }

        // The poster: the same answer from a loopback server, read on its worker.
        TestHttpServer server;
        server.Serve("/v2/api/mobile_add_log_by_marker", TestReply::Body(body, "application/json"));
        const fs::path root = fs::temp_directory_path() / "lumora-record-answer-bench";
        fs::remove_all(root);
        lumora::Debug::SetEchoToStderr(false);
        double longest = 0.0;
        double answerSeconds = 0.0;
        for (int run = 0; run < runs; ++run) {
            lumora::VirtualClock clock;
            lumora::Runtime runtime(
                clock, lumora::RuntimeOptions{(root / "data").string(), (root / "cache").string()});
            lumora::BackendSettings::backendBaseUrl = server.Url("");
            lumora::MarkerDataPoster* poster = nullptr;
            {
                lumora::BuildScope scope;
                poster =
                    &lumora::GameObject::Create("Poster").AddComponent<lumora::MarkerDataPoster>();
            }
            bool received = false;
            poster->PostOnlineMarkerData(
                "big", "scanning",
                [&received](std::shared_ptr<lumora::MarkerData> record) {
                    received = record != nullptr;
                },
                [] { throw std::runtime_error("the post failed"); });
            const auto start = Clock::now();
            const auto limit = start + std::chrono::minutes(1);
            while (!received) {
                if (Clock::now() > limit) {
                    throw std::runtime_error("no record within a minute");
                }
                // Paced as a display would: 60 frames a second, the frame's own work measured.
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
                const auto frameStart = Clock::now();
                clock.Advance(1.0 / 60.0);
                runtime.Tick(1.0 / 60.0);
                longest = std::max(longest, Seconds(Clock::now() - frameStart));
            }
            answerSeconds = std::max(answerSeconds, Seconds(Clock::now() - start));
        }
        fs::remove_all(root);
        Report("longest_frame", longest * 1000.0, "ms");
        Report("longest_frame_goal", 20.0, "ms");
        Report("read_inside_one_frame", inlineLongest * 1000.0, "ms");
        Report("longest_frame_over_read_inside_one_frame", longest / inlineLongest, "ratio");
        Report("answer_to_record", answerSeconds, "s");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "record_answer_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
