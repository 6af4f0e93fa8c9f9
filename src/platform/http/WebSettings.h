#pragma once

#include <cstdint>

#include "platform/engine/ClassValue.h"

namespace lumora {

// Limits every web request runs under, so that no server can hold a request or fill memory for
// ever. Class-wide settings whose defaults suit a phone on a poor network; tests shorten them.
class WebSettings {
public:
    // Longest wait for a connection to be made.
    static inline ClassValue<double> connectTimeoutSeconds{15.0};
    // A transfer that moves fewer than this many bytes per second for `lowSpeedSeconds` in a
    // row ends as a connection error: a server that accepts and then sends nothing, or a
    // trickle, cannot hold a request for ever.
    static inline ClassValue<long> lowSpeedBytesPerSecond{512};
    static inline ClassValue<long> lowSpeedSeconds{30};
    // Largest body a request keeps in memory when it sets no maximum of its own.
    static inline ClassValue<std::uint64_t> maxMemoryBodyBytes{16u * 1024u * 1024u};
};

} // namespace lumora
