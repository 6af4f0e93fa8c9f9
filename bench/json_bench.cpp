// Parse time of the JSON reader (size and nesting limits, one integer kind) against the JSON
// library's own reader without any limits, on the same texts in the same run.
//
//   json_bench [--runs 5]
//
// Prints one JSON object per line: {"bench": ..., "metric": ..., "value": ..., "unit": ...}.
// Texts: an array of small objects just under the reader's size cap, and a 400,000-element one
// of about 1.2 MB, the shape of a long list answer. Per-element times at both sizes show the
// reader's time growing with the text; the callback reader's ratio for twice the elements shows
// what it replaced (about 4: quadratic).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "BenchMachine.h"
#include "platform/json/Json.h"

namespace {

using Clock = std::chrono::steady_clock;

void Report(const std::string& metric, double value, const std::string& unit) {
    std::printf("{\"bench\": \"json_parse\", \"metric\": \"%s\", \"value\": %.6g, \"unit\": "
                "\"%s\"}\n",
                metric.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

// An array of small objects, as long as fits in `bytes`.
std::string SmallObjects(std::size_t bytes, std::size_t maxElements) {
    std::string text = "[";
    for (std::size_t i = 0; i < maxElements; ++i) {
        const std::string element = (i ? "," : "") + std::string("{}");
        if (text.size() + element.size() + 1 > bytes) {
            break;
        }
        text += element;
    }
    text += "]";
    return text;
}

// Best wall time of `runs` calls, in seconds.
double Best(int runs, const std::function<std::size_t()>& parse, std::size_t& elements) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        elements = parse();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void Measure(const std::string& name, const std::string& text, int runs) {
    std::size_t ours = 0;
    std::size_t theirs = 0;
    const double reader = Best(
        runs, [&] { return lumora::Json::Parse(text).size(); }, ours);
    const double library = Best(
        runs, [&] { return lumora::JsonValue::parse(text).size(); }, theirs);
    if (ours != theirs) {
        std::fprintf(stderr, "json_bench: the readers disagree on %s\n", name.c_str());
        std::exit(1);
    }
    Report(name + "_bytes", static_cast<double>(text.size()), "bytes");
    Report(name + "_elements", static_cast<double>(ours), "count");
    Report(name + "_reader_time", reader, "s");
    Report(name + "_library_time", library, "s");
    Report(name + "_reader_throughput", static_cast<double>(text.size()) / reader / 1e6, "MB/s");
    Report(name + "_reader_ns_per_element", reader / static_cast<double>(ours) * 1e9, "ns");
    Report(name + "_reader_vs_library", reader / library, "ratio");
}

// The library's reader with a parser callback, the way depth used to be limited: each closing
// object rescans its parent, so time grows with the square of the element count.
void MeasureCallbackReader(int runs) {
    const auto keep = [](int, lumora::JsonValue::parse_event_t, lumora::JsonValue&) {
        return true;
    };
    double times[2] = {};
    const std::size_t counts[2] = {25'000, 50'000};
    for (int i = 0; i < 2; ++i) {
        const std::string text = SmallObjects(lumora::Json::kMaxTextBytes, counts[i]);
        std::size_t elements = 0;
        times[i] = Best(
            runs, [&] { return lumora::JsonValue::parse(text, keep).size(); }, elements);
        Report("callback_reader_" + std::to_string(counts[i] / 1000) + "k_time", times[i], "s");
    }
    Report("callback_reader_time_ratio_for_twice_the_elements", times[1] / times[0], "ratio");
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"JSON reader benchmark"};
    int runs = 5;
    cli.add_option("--runs", runs, "Runs per text; the best is reported")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    CLI11_PARSE(cli, argc, argv);
    lumora::bench::PrintMachine("json");

    Measure("small_objects_at_cap", SmallObjects(lumora::Json::kMaxTextBytes, 100'000'000), runs);
    Measure("small_objects_400k", SmallObjects(lumora::Json::kMaxTextBytes, 400'000), runs);
    MeasureCallbackReader(std::min(runs, 2));
    return 0;
}
