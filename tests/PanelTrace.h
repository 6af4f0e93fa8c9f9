#pragma once

#include <cstdlib>
#include <string>

#include "platform/engine/Debug.h"

namespace lumora::test {

// Routes the development log panel's lines to the engine log while it lives, so a test can
// read the trace and error lines the code writes.
class PanelTrace {
public:
    PanelTrace() {
        setenv("LUMORA_DEBUG_LOG", "1", 1);
        Debug::ClearHistory();
    }
    ~PanelTrace() { unsetenv("LUMORA_DEBUG_LOG"); }
    PanelTrace(const PanelTrace&) = delete;
    PanelTrace& operator=(const PanelTrace&) = delete;

    static bool Has(const std::string& line) { return Debug::HistoryContains("[panel] " + line); }
    static bool HasError(const std::string& line) {
        return Debug::HistoryContains("[panel error] " + line);
    }
};

} // namespace lumora::test
