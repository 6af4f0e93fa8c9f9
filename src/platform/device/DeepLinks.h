#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "platform/engine/Event.h"
#include "platform/engine/MainThreadQueue.h"

namespace lumora {

// The deep-link service: reports each link the desktop hands to the viewer (its address and its
// query) on the main thread. A link that arrives while nobody listens (the one the viewer was
// started with) waits, and the first listener takes it.
class DeepLinkService {
public:
    // Delivers a link as the system would: to the listeners now, or kept for the first one.
    static void Activate(const std::string& url);
    static Event<const std::string&, const std::string&>& onDeepLinkActivated();
    // The link that arrived with no listener, taken once; empty when none waits.
    static std::string TakePendingLink();
};

// Links handed to a running viewer over a Unix socket in the user's runtime folder. Only the
// same user may connect (the folder is 0700, the socket 0600, and the peer's uid is checked);
// one link per connection, at most kMaxLinkBytes, read with a time-out. The listening thread
// hands each link to the main thread through a queue bound to the viewer's owner object.
class DeepLinkSocket {
public:
    static constexpr std::size_t kMaxLinkBytes = 4096;

    // <runtime folder>/lumora/link.sock, the runtime folder being XDG_RUNTIME_DIR (or, without
    // it, a folder of this user's under the temporary folder).
    static std::string DefaultPath();

    DeepLinkSocket() = default;
    ~DeepLinkSocket();
    DeepLinkSocket(const DeepLinkSocket&) = delete;
    DeepLinkSocket& operator=(const DeepLinkSocket&) = delete;

    // Starts listening at `path`; each accepted link is posted to `queue` as
    // DeepLinkService::Activate. False with the reason when the folder is not this user's
    // private one or another viewer already listens there (it holds the socket's lock file).
    bool Listen(const std::string& path, MainThreadQueue queue, std::string& error);
    void Stop();
    bool listening() const { return fd_ >= 0; }

    // The client side (`lumora --link`): hands `url` to the viewer listening at `path`. False
    // with the reason when none listens or it refused the link.
    static bool Send(const std::string& path, const std::string& url, std::string& error);

private:
    void Run(MainThreadQueue queue);
    void Serve(int client, const MainThreadQueue& queue);

    int fd_ = -1;
    int lockFd_ = -1; // held while listening: one viewer per socket
    int wakeFd_[2] = {-1, -1};
    std::string path_;
    std::thread thread_;
};

} // namespace lumora
