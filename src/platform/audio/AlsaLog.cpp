/*
 * Turns the messages that ALSA hands to its error handler into single lines of the engine log,
 * with the error text and source position added when given.
 */
#include "platform/audio/AlsaLog.h"

#include "platform/engine/Debug.h"

#include <alsa/asoundlib.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace lumora {
namespace {

// Called on whichever thread the library is working on; the engine log is safe there.
void LogAlsaMessage(const char* file, int line, const char* function, int err, const char* fmt,
                    ...) {
    std::array<char, 512> text{};
    va_list args;
    va_start(args, fmt);
    // Longer messages are cut to 511 characters and stay terminated.
    std::vsnprintf(text.data(), text.size(), fmt, args);
    va_end(args);
    std::string message = "sound driver: ";
    message += text.data();
    if (err != 0) {
        message += std::string(" (") + snd_strerror(err) + ")";
    }
    if (function && *function) {
        message += std::string(" [") + function + " " + (file ? file : "") + ":" +
                   std::to_string(line) + "]";
    }
    Debug::Log(message);
}

} // namespace

void RouteAlsaMessagesToLog() {
    static std::once_flag once;
    // The handler is set for the whole process, so repeated or simultaneous calls install it just
    // once.
    std::call_once(once, [] { snd_lib_error_set_handler(&LogAlsaMessage); });
}

} // namespace lumora
