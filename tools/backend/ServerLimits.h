#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace lumora::tools {

// What one client may cost the server. Every request must arrive whole within these bounds
// before a worker sees it.
struct ServerLimits {
    std::size_t maxHeaderBytes = 16 * 1024; // request line and headers together
    std::size_t maxHeaderCount = 100;
    std::size_t maxBodyBytes = 64 * 1024; // the form posts are small
    // Paths (exact, without the query) whose bodies may be larger: a camera frame for the cloud
    // recognition service. Such a request holds its body in the reception while it arrives.
    std::vector<std::pair<std::string, std::size_t>> largerBodies;
    // From a request's first byte to its last; a client that trickles bytes is cut off here.
    std::chrono::milliseconds requestTimeout{10000};
    // A kept-alive connection with no request under way.
    std::chrono::milliseconds idleTimeout{5000};
    // An answer whose client takes no byte for this long is abandoned.
    std::chrono::milliseconds writeTimeout{10000};
    std::size_t workers = 32;
    std::size_t maxConnections = 1000; // open connections, waiting or served; more get 503
    std::size_t maxRequestsPerConnection = 100;
    std::size_t maxRanges = 8; // byte ranges in one file request; more get 416
};

} // namespace lumora::tools
