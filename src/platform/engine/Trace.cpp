/*
 * Passes named events to a single replaceable sink. Emit stamps each event with the current frame
 * and game time, and returns before building it when no sink is set, though the caller has made
 * the fields by then.
 */
#include "platform/engine/Trace.h"

#include "platform/engine/ClassValue.h"
#include "platform/engine/Time.h"

namespace lumora {
namespace {

ClassValue<std::function<void(const TraceEvent&)>> gSink{std::function<void(const TraceEvent&)>{}};

} // namespace

void Trace::Emit(const std::string& name, TraceFields fields) {
    if (!gSink.get()) {
        return;
    }
    TraceEvent event{Time::frameCount(), Time::timeAsDouble(), name, std::move(fields)};
    gSink.get()(event);
}

bool Trace::Listening() {
    return static_cast<bool>(gSink.get());
}

void Trace::SetSink(std::function<void(const TraceEvent&)> sink) {
    gSink = std::move(sink);
}

} // namespace lumora
