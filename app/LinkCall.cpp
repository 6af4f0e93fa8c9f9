/*
 * Settles what a link call comes to before a viewer starts: an exit status ends the process, an
 * empty optional lets it go on as the viewer.
 */
#include "LinkCall.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "ViewerOptions.h"
#include "platform/device/DeepLinks.h"

namespace lumora::app {

std::optional<int> PrepareLinks(const std::string& link, std::string& socketPath) {
    std::error_code ignored;
    // With an error code passed in, a path that cannot be resolved does not throw: it comes back
    // empty and goes on to the folder check.
    socketPath = std::filesystem::absolute(socketPath, ignored).lexically_normal().string();
    std::string why;
    if (!DeepLinkSocket::CheckFolder(socketPath, why)) {
        std::fprintf(stderr, "lumora: --link-socket %s: %s\n", socketPath.c_str(), why.c_str());
        return kExitBadInput;
    }
    if (link.empty()) {
        return std::nullopt;
    }
    switch (DeepLinkSocket::Send(socketPath, link, why)) {
    case DeepLinkSocket::SendResult::Taken:
        std::printf("lumora: the running viewer took the link\n");
        return kExitCompleted;
    case DeepLinkSocket::SendResult::NoViewer:
        std::printf("lumora: no viewer runs; this one opens the link\n");
        return std::nullopt;
    case DeepLinkSocket::SendResult::Failed:
        break;
    }
    std::fprintf(stderr, "lumora: %s\n", why.c_str());
    // A link over the size limit counts as bad input; other failures to send count as a failed
    // run.
    return link.size() > DeepLinkSocket::kMaxLinkBytes ? kExitBadInput : kExitRunFailed;
}

std::string LinkRunSteps(bool headless, double seconds) {
    if (!headless) {
        return "[]";
    }
    // For example, 20 stays 20, 300 is cut to 60, and 0 or less gives 60.
    const double timeout = seconds > 0.0 ? std::min(seconds, 60.0) : 60.0;
    char steps[160];
    std::snprintf(steps, sizeof steps,
                  R"([{"until": "content_locked", "since": "start", "timeout": %.3f}])", timeout);
    return steps;
}

} // namespace lumora::app
