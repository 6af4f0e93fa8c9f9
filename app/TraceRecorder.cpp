/*
 * Turns trace events into text for two readers: a JSON line for the trace file and a shortened
 * line for the console. The recorder puts an event in memory before it tries the file, so the list
 * stays complete when there is no file or a write fails.
 */
#include "TraceRecorder.h"

#include "TraceText.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

#include "platform/engine/Debug.h"

namespace lumora::app {

JsonValue TraceValueToJson(const TraceValue& value) {
    return std::visit([](const auto& v) { return JsonValue(v); }, value);
}

std::string ReadableTraceLine(const TraceEvent& event) {
    char head[64];
    std::snprintf(head, sizeof head, "  [frame %5lld %7.2f s] ",
                  static_cast<long long>(event.frame), event.time);
    std::string line = std::string(head) + event.name;
    for (const auto& [key, value] : event.fields) {
        line += " " + key + "=";
        std::visit(
            [&line](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    // Texts over 80 bytes keep 77 and gain three dots, so 81 bytes print as 80.
                    // Escaping comes after the cut, so no escape sequence is split.
                    line += OneLineText(v.size() > 80 ? v.substr(0, 77) + "..." : v);
                } else if constexpr (std::is_same_v<V, bool>) {
                    line += v ? "true" : "false";
                } else {
                    line += std::to_string(v);
                }
            },
            value);
    }
    return line;
}

TraceRecorder::TraceRecorder(const std::string& path) : path_(path) {
    // An empty path leaves out_ unopened, which Record takes as memory only.
    if (!path_.empty() && !out_.Open(path_)) {
        throw TraceFileError(out_.error());
    }
}

std::string TraceRecorder::ToJsonLine(const TraceEvent& event) {
    JsonValue line = JsonValue::object();
    line["frame"] = event.frame;
    // Rounded to whole milliseconds: 1.23456 is written as 1.235.
    line["time"] = std::round(event.time * 1000.0) / 1000.0;
    line["event"] = event.name;
    for (const auto& [key, value] : event.fields) {
        line[key] = TraceValueToJson(value);
    }
    return OneLineJson(Json::Write(line));
}

void TraceRecorder::Record(const TraceEvent& event) {
    events_.push_back(event);
    if (out_.isOpen() && out_.error().empty() && !out_.Write(ToJsonLine(event) + '\n')) {
        // Only the engine log: a trace event about the trace would come straight back here.
        Debug::LogError(out_.error());
    }
}

bool TraceRecorder::Finish() {
    return out_.Close();
}

} // namespace lumora::app
