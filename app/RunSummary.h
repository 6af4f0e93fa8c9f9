#pragma once

#include <string>
#include <vector>

#include "platform/engine/Trace.h"

namespace lumora::app {

// What a run ended with, for the few lines the viewer prints last.
struct RunFacts {
    std::string version;
    std::string failure; // empty: completed
    double seconds = 0.0;
    long long frames = 0;
    std::string backend;
    bool embedded = false;
    std::string tracker; // what found the markers, in words
    bool versionChecked = false;
    std::string versionCheckNote; // why it did not pass (the probe that got no answer), if known
    int exceptions = 0;
    int writeFailures = 0;
    std::string firstWriteFailure;
    std::string soundFile; // the WAV file of the mix, empty for none
    std::string tracePath;
    std::string logPath;
};

// The run's summary, as a person reads it at a glance: the outcome, where the markers came
// from, what was seen and shown (from the trace), the pictures saved and where the trace and
// the log are, and how the version check went. Lines that would only say all is well (no
// exceptions, no write failures) are left out.
std::string RunSummary(const RunFacts& facts, const std::vector<TraceEvent>& events);

} // namespace lumora::app
