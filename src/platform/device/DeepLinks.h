#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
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

// Links handed to a running viewer over a Unix socket. Only the same user may connect: the
// socket's folder is this user's and private (0700), no other user can change a folder above
// it, the socket is 0600, and the peer's uid is checked. One link per connection, at most
// kMaxLinkBytes, within kReadTimeoutMs; clients are served side by side, so one that connects
// and stays silent holds nobody else up. The listening thread keeps only the latest link for
// the main thread (a later one replaces one not yet taken) and hands it over through a queue
// bound to the viewer's owner object, so a flood of links costs a frame at most one delivery.
class DeepLinkSocket {
public:
    static constexpr std::size_t kMaxLinkBytes = 4096;
    static constexpr int kReadTimeoutMs = 2000;
    static constexpr std::size_t kMaxClients = 16; // past it the longest-waiting one goes

    // <runtime folder>/lumora/link.sock. The runtime folder is XDG_RUNTIME_DIR when that is a
    // private folder of this user's, else lumora-UID under TMPDIR (or /tmp), made private.
    static std::string DefaultPath();
    // Makes the socket's folder when it is missing (mode 0700) and checks that the folder and
    // every folder above it are safe, as above. False with the reason, naming the folder.
    static bool CheckFolder(const std::string& path, std::string& error);

    DeepLinkSocket() = default;
    ~DeepLinkSocket();
    DeepLinkSocket(const DeepLinkSocket&) = delete;
    DeepLinkSocket& operator=(const DeepLinkSocket&) = delete;

    // Starts listening at `path`; each accepted link reaches the main thread through `queue` as
    // DeepLinkService::Activate. False with the reason when the folder is not safe (CheckFolder)
    // or another viewer already listens there (it holds the socket's lock file).
    bool Listen(const std::string& path, MainThreadQueue queue, std::string& error);
    void Stop();
    bool listening() const { return fd_ >= 0; }

    enum class SendResult {
        Taken,    // the running viewer took the link
        NoViewer, // nobody listens at the path
        Failed,   // a bad link, or a viewer that did not take it (`error` says which)
    };
    // The client side (`lumora --link`): hands `url` to the viewer listening at `path`.
    static SendResult Send(const std::string& path, const std::string& url, std::string& error);

private:
    struct Client;
    struct Mailbox;
    void Run(MainThreadQueue queue);
    void Deliver(Client& client, const MainThreadQueue& queue);

    int fd_ = -1;
    int lockFd_ = -1; // held while listening: one viewer per socket
    int wakeFd_[2] = {-1, -1};
    std::string path_;
    std::shared_ptr<Mailbox> mailbox_;
    std::thread thread_;
};

} // namespace lumora
