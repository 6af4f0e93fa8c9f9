#pragma once

#include <string>

#include "platform/engine/ClassValue.h"

namespace lumora {

// What a button did when nothing else on screen answers it: a screenshot or recording saved to
// the gallery or not, a file shared, a page handed to the browser, and why one of them failed.
// Said on the main screen's status line for a few seconds (in English as written here; the
// status line shows the language table's Thai in Thai mode) and traced as action_notice.
class ActionNotice {
public:
    static constexpr double kShowSeconds = 5.0;

    static void Say(const std::string& text, bool failed);
    // The notice the status line shows now: empty once kShowSeconds have passed.
    static std::string Shown();
    static bool failed() { return failed_.get(); }
    static void Clear() { text_ = std::string(); }

private:
    static inline ClassValue<std::string> text_{std::string{}};
    static inline ClassValue<bool> failed_{false};
    static inline ClassValue<double> saidAt_{0.0};
};

} // namespace lumora
