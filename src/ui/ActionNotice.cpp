/*
 * Keeps one notice and the time it was said, so a newer one replaces it, and Shown compares that
 * time with the clock instead of running a timer.
 */
#include "ui/ActionNotice.h"

#include "platform/engine/Debug.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"

namespace lumora {

void ActionNotice::Say(const std::string& text, bool failed) {
    text_ = text;
    failed_ = failed;
    saidAt_ = Time::timeAsDouble();
    if (failed) {
        Debug::LogWarning(text);
    }
    Trace::Emit("action_notice", {{"text", text}, {"failed", failed}});
}

std::string ActionNotice::Shown() {
    // The comparison is strict, so a notice exactly 5.0 seconds old still shows.
    if (text_.get().empty() || Time::timeAsDouble() - saidAt_.get() > kShowSeconds) {
        return {};
    }
    return text_.get();
}

} // namespace lumora
