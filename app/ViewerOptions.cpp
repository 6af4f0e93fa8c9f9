/*
 * Builds the validators that refuse malformed durations and web addresses while the command line
 * is parsed, quoting the refused text in the error.
 */
#include "ViewerOptions.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/http/WebRequest.h"

namespace lumora::app {

CLI::Validator RunSeconds() {
    return CLI::Validator(
        [](std::string& text) {
            double value = 0.0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            // Each test catches something different: "abc" or 1e999 sets the error, "12s" stops
            // before the end, and "inf" or "nan" parses but is not finite.
            if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0.0) {
                return std::string("expected a finite number of seconds, 0 or more, not '") + text +
                       "'";
            }
            return std::string();
        },
        "SECONDS");
}

CLI::Validator WebAddress() {
    return CLI::Validator(
        [](std::string& text) {
            return WebRequest::IsWebAddress(text)
                       ? std::string()
                       : "expected an http or https address, not '" + text + "'";
        },
        "URL");
}

} // namespace lumora::app
