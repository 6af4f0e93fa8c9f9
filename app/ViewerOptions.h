#pragma once

#include <CLI/CLI.hpp>

namespace lumora::app {

// Checks of the viewer's command-line values, refused with a reason before anything starts.
// --seconds: a finite number of seconds, 0 or more (0: no limit).
CLI::Validator RunSeconds();
// --backend: an http or https address with a host.
CLI::Validator WebAddress();

// The viewer's exit statuses.
enum ExitStatus : int {
    kExitCompleted = 0,
    kExitBackendFailed = 1, // the embedded backend could not start
    kExitBadInput = 2,      // command line, scenario or trace file refused
    kExitRunFailed = 3,     // a scenario step failed or the run reached its time limit
    kExitOutputFailed = 4,  // a file the run writes (trace, screenshot, cache) failed
};

} // namespace lumora::app
