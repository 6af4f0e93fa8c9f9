#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumora {

using TraceValue = std::variant<std::string, std::int64_t, double, bool>;
using TraceFields = std::vector<std::pair<std::string, TraceValue>>;

struct TraceEvent {
    std::int64_t frame = 0;
    double time = 0.0;
    std::string name;
    TraceFields fields;
};

// What the app did, as named events with fields, for the viewer's scenario trace. Emitting is
// cheap and does nothing while no sink listens; the viewer installs one for a run.
class Trace {
public:
    static void Emit(const std::string& name, TraceFields fields = {});
    static bool Listening();
    // One sink at a time; an empty function removes it. Sinks run on the main thread.
    static void SetSink(std::function<void(const TraceEvent&)> sink);
};

} // namespace lumora
