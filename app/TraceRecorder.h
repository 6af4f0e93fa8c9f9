#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "platform/engine/Trace.h"
#include "platform/json/Json.h"

namespace lumora::app {

// A trace file that cannot be made: names the file and the reason.
class TraceFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The trace of a run: one JSON object per line, each with the frame and time, written as the
// events happen. Keeps the events in memory too, for `until` steps and the summary. A failed
// write (a full disk) is kept in writeError() and logged once; nothing more is written then, so
// the file ends where the failure struck and the run's outcome says so.
class TraceRecorder {
public:
    // Throws TraceFileError with the reason when the file cannot be made; an empty path keeps
    // the events in memory only.
    explicit TraceRecorder(const std::string& path);
    void Record(const TraceEvent& event);
    // Closes the file; false when anything failed (then writeError() says what).
    bool Finish();
    const std::vector<TraceEvent>& events() const { return events_; }
    const std::string& path() const { return path_; }
    const std::string& writeError() const { return out_.error(); }
    static std::string ToJsonLine(const TraceEvent& event);

private:
    std::string path_;
    OutputFile out_;
    std::vector<TraceEvent> events_;
};

// A trace field's value as JSON, as the trace file writes it.
JsonValue TraceValueToJson(const TraceValue& value);

// One event as the console shows it: frame, time, name and fields, long texts cut.
std::string ReadableTraceLine(const TraceEvent& event);

} // namespace lumora::app
