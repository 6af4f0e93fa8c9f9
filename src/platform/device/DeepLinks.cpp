/*
 * Carries links from other processes of the same user into the running viewer over a Unix socket.
 * Send connects, writes one link, closes its writing side and waits for a short answer. On the
 * other side Listen takes a lock file, binds the socket and starts a thread on Run, which gathers
 * bytes per client and passes finished links to Deliver. Deliver leaves the link in a mailbox
 * shared with a callback posted to the main thread's queue; that callback calls
 * DeepLinkService::Activate, which tells the listeners or keeps the link pending. Stop joins the
 * thread before it closes the descriptors.
 */
#include "platform/device/DeepLinks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/device/LinkQuery.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/Debug.h"

namespace lumora {
namespace {

struct LinkState {
    Event<const std::string&, const std::string&> activated;
    // The last link that arrived while nobody listened; a newer one replaces it.
    std::string pending;
};

ClassValue<std::shared_ptr<LinkState>> gLinks{std::shared_ptr<LinkState>{}};

// Makes the state at first use, without a lock: the socket thread does not come here itself but
// leaves that to the callback it posts.
LinkState& Links() {
    if (!gLinks.get()) {
        gLinks = std::make_shared<LinkState>();
    }
    return *gLinks.get();
}

// Sent without its closing zero, so three bytes; Send compares the whole answer with it.
const char kAccepted[] = "ok\n";

using SteadyClock = std::chrono::steady_clock;

bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A length equal to the array's size is refused as well, because the closing zero copied below
    // needs a byte.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// "/a/b" gives "/a"; "/a" and a name without a slash give "/". The result is not empty, so walks
// up the tree end at "/".
std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A real folder (not a link to one) of this user's that nobody else can enter.
bool IsPrivateFolder(const std::string& folder) {
    struct stat info {};
    // lstat looks at the entry itself, so a link to a folder fails S_ISDIR. Mode 0700 passes; 0750
    // leaves 050 under the mask and fails.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Makes `folder` and any missing folders above it, each private to this user.
void MakeFolders(const std::string& folder) {
    // Recursion stops at the first entry that exists, whose mode is left alone. The result of
    // mkdir is not looked at, since CheckFolder examines the finished folder afterwards.
    struct stat info {};
    if (folder == "/" || ::lstat(folder.c_str(), &info) == 0) {
        return;
    }
    MakeFolders(Parent(folder));
    ::mkdir(folder.c_str(), 0700);
}

// Nobody but this user and root may rename or replace what a folder holds: it belongs to one
// of them, and if others may write in it, the sticky bit keeps them to their own entries.
bool OthersCanChange(const struct stat& info) {
    if (info.st_uid != ::getuid() && info.st_uid != 0) {
        return true;
    }
    // A root-owned folder of mode 1777, as /tmp usually is, gives false thanks to the sticky bit;
    // mode 0775 without it gives true.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
}

// Takes XDG_RUNTIME_DIR if it is absolute and private, else a per-user name under the temporary
// folder, such as /tmp/lumora-1000 for user 1000.
std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) {
        return runtime;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
    return base + "/lumora-" + std::to_string(::getuid());
}

} // namespace

// One link arriving on its own connection.
struct DeepLinkSocket::Client {
    // Closed by Run wherever it drops the client; the struct has no destructor to do so.
    int fd = -1;
    std::string link;
    // Set once when the connection is accepted and not moved by arriving bytes, so sending slowly
    // does not hold a place longer.
    SteadyClock::time_point deadline;
};

// The latest link not yet taken by the main thread; at most one drain is queued at a time.
struct DeepLinkSocket::Mailbox {
    std::mutex mutex;
    // Empty when no link is waiting. The socket thread writes it and the posted callback takes it,
    // both under the mutex.
    std::string latest;
    std::int64_t superseded = 0;
    bool queued = false;
};

void DeepLinkService::Activate(const std::string& url) {
    LinkState& links = Links();
    Debug::Log("Deep link: " + url);
    if (links.activated.GetListenerCount() == 0) {
        // A listener added later is not told of this link; it has to be fetched with
        // TakePendingLink.
        links.pending = url;
        return;
    }
    links.activated.Invoke(url, LinkQuery(url));
}

Event<const std::string&, const std::string&>& DeepLinkService::onDeepLinkActivated() {
    return Links().activated;
}

std::string DeepLinkService::TakePendingLink() {
    std::string link = std::move(Links().pending);
    // A moved-from string has no promised content, so it is cleared to make a second call return
    // an empty link.
    Links().pending.clear();
    return link;
}

std::string DeepLinkSocket::DefaultPath() {
    return RuntimeFolder() + "/lumora/link.sock";
}

bool DeepLinkSocket::CheckFolder(const std::string& path, std::string& error) {
    if (path.empty() || path[0] != '/') {
        error = "the link socket path must be absolute: " + path;
        return false;
    }
    // Checked before MakeFolders, so a path too long for a socket leaves no new folders behind.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "the link socket path is longer than the " +
                std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes a socket's may be";
        return false;
    }
    const std::string folder = Parent(path);
    MakeFolders(folder);
    if (!IsPrivateFolder(folder)) {
        error = "the link socket's folder " + folder +
                " is not a private folder of this user (it must be yours and only yours to "
                "enter: mode 0700)";
        return false;
    }
    // The folders above, as they really are (a link among them is followed).
    char* real = ::realpath(Parent(folder).c_str(), nullptr);
    if (!real) {
        error = "cannot read " + Parent(folder) + ": " + std::strerror(errno);
        return false;
    }
    std::string above = real;
    std::free(real);
    // Climbs from the folder's parent to "/" and stops at the first folder that others can change.
    // For /tmp/lumora-1000/lumora/link.sock it looks at /tmp/lumora-1000, /tmp and "/"; the
    // innermost folder passed the stricter test above.
    for (;;) {
        struct stat info {};
        if (::stat(above.c_str(), &info) != 0) {
            error = "cannot read " + above + ": " + std::strerror(errno);
            return false;
        }
        if (OthersCanChange(info)) {
            error = "the link socket's folder " + folder + " sits in " + above +
                    ", which other users can change";
            return false;
        }
        if (above == "/") {
            return true;
        }
        above = Parent(above);
    }
}

DeepLinkSocket::~DeepLinkSocket() {
    Stop();
}

bool DeepLinkSocket::Listen(const std::string& path, MainThreadQueue queue, std::string& error) {
    // Ends an earlier listening first, so a second call replaces it; if a later step fails,
    // nothing is listening.
    Stop();
    if (!CheckFolder(path, error)) {
        return false;
    }
    sockaddr_un address{};
    if (!MakeAddress(path, address, error)) {
        return false;
    }
    // The viewer holding the lock owns the socket; a socket left by one that crashed goes.
    const std::string lockPath = path + ".lock";
    // O_CLOEXEC matters because a flock lasts as long as a copy of the descriptor is open: a
    // program started by the viewer would otherwise hold the lock after the viewer ends.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        error = "cannot open " + lockPath + ": " + std::strerror(errno);
        return false;
    }
    // Must come before the unlink below, which would otherwise take away the socket of a viewer
    // that is still running.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        error = "another viewer already listens at " + path;
        ::close(lock);
        return false;
    }
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        ::close(lock);
        return false;
    }
    // bind creates the socket file with the umask applied, so others have no access even before
    // chmod runs. The umask belongs to the whole process and is put back at once.
    const mode_t old = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
        error = "cannot listen at " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::close(lock);
        return false;
    }
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        ::close(lock);
        return false;
    }
    // Set after the last step that can return an error, because Stop takes fd_ >= 0 to mean that
    // there is a thread to join. The members must be in place before the thread starts, as Run
    // reads them.
    fd_ = fd;
    lockFd_ = lock;
    path_ = path;
    mailbox_ = std::make_shared<Mailbox>();
    thread_ = std::thread([this, queue = std::move(queue)] { Run(queue); });
    return true;
}

void DeepLinkSocket::Stop() {
    if (fd_ < 0) {
        return;
    }
    const char byte = 0;
    // Wakes poll in Run, which may be waiting without a timeout.
    [[maybe_unused]] const auto written = ::write(wakeFd_[1], &byte, 1);
    // The thread uses the descriptors and the mailbox, so they go after it has ended. The socket
    // file is then removed while the lock is still held; the other way round, it could be the next
    // viewer's socket that is removed.
    thread_.join();
    ::close(fd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
    ::unlink(path_.c_str());
    ::close(lockFd_); // the next viewer may take over
    fd_ = -1;
    lockFd_ = -1;
    wakeFd_[0] = wakeFd_[1] = -1;
    // A callback still in the queue keeps its own reference to the mailbox.
    mailbox_.reset();
}

void DeepLinkSocket::Run(MainThreadQueue queue) {
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = SteadyClock::now();
        int timeout = -1;
        // Slot 0 is the listening socket, slot 1 the wake pipe, and client i sits in slot i + 2.
        // The client loop relies on this order.
        fds.assign({{fd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}});
        for (const Client& client : clients) {
            fds.push_back({client.fd, POLLIN, 0});
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(client.deadline - now)
                    .count();
            // The cast cuts off part milliseconds: 0.4 ms left becomes 0, and poll would return at
            // once again and again until the deadline. The added 1 makes it sleep past it.
            const int wait = static_cast<int>(std::max<std::int64_t>(left, 0) + 1);
            // The nearest deadline decides; without clients the timeout stays -1 and poll waits
            // for a descriptor.
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        // After EINTR the revents are still zero, so the pass merely checks deadlines and goes
        // round again.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents != 0) {
            break; // the viewer is going
        }
        // Read what each client sent; a finished link is delivered, a broken client dropped.
        const auto after = SteadyClock::now();
        std::vector<Client> waiting;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            bool done = false;
            bool keep = true;
            if (fds[i + 2].revents != 0) {
                char buffer[1024];
                for (;;) {
                    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0) {
                        client.link.append(buffer, static_cast<std::size_t>(n));
                        if (client.link.size() > kMaxLinkBytes) {
                            keep = false;
                            break;
                        }
                        continue;
                    }
                    if (n == 0) {
                        // The end of the stream marks the end of the link, so a sender must shut
                        // down its writing side, as Send does.
                        done = true; // the client finished its one link
                    } else if (errno == EINTR) {
                        continue;
                    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                        keep = false;
                    }
                    break;
                }
            }
            // Looked at before the deadline, so a link completed in this pass is delivered even if
            // its time has just run out.
            if (keep && done) {
                Deliver(client, queue);
                keep = false;
            } else if (keep && after >= client.deadline) {
                keep = false; // a silent or slow client
            }
            if (keep) {
                waiting.push_back(std::move(client));
            } else {
                ::close(client.fd);
            }
        }
        clients = std::move(waiting);
        if (fds[0].revents == 0) {
            continue;
        }
        // New clients are taken in after the loop above, since they have no slot in fds yet. The
        // listening socket does not block, so accept4 fails once nobody is waiting and ends the
        // loop.
        for (;;) {
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                break;
            }
            ucred peer{};
            socklen_t length = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
                peer.uid != ::getuid()) {
                ::close(fd); // another user's process: not a word to it
                continue;
            }
            // Clients are appended and keep their order, so the front one is the oldest; it makes
            // way for the newcomer.
            if (clients.size() >= kMaxClients) {
                ::close(clients.front().fd);
                clients.erase(clients.begin());
            }
            clients.push_back(
                {fd, {}, SteadyClock::now() + std::chrono::milliseconds(kReadTimeoutMs)});
        }
    }
    for (const Client& client : clients) {
        ::close(client.fd);
    }
}

// Runs on the socket thread. A client whose link is turned away gets no answer, and Send reports
// that as a failure.
void DeepLinkSocket::Deliver(Client& client, const MainThreadQueue& queue) {
    std::string& link = client.link;
    while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) {
        link.pop_back();
    }
    if (link.empty() || link.find('\0') != std::string::npos ||
        link.find('\n') != std::string::npos) {
        return; // a probe (or garbage): nothing to deliver
    }
    const std::shared_ptr<Mailbox> mailbox = mailbox_;
    bool queue_drain = false;
    {
        std::lock_guard lock(mailbox->mutex);
        // A link is still waiting and is about to be overwritten. If three arrive before the
        // callback runs, the count reaches 2 and the third is activated.
        if (!mailbox->latest.empty()) {
            ++mailbox->superseded;
        }
        mailbox->latest = link;
        queue_drain = !mailbox->queued;
        mailbox->queued = true;
    }
    if (queue_drain) {
        // Releases the mailbox for the next drain even when the run drops this one unrun.
        struct Drain {
            std::shared_ptr<Mailbox> mailbox;
            bool ran = false;
            ~Drain() {
                if (!ran) {
                    std::lock_guard lock(mailbox->mutex);
                    mailbox->queued = false;
                }
            }
        };
        auto drain = std::make_shared<Drain>(Drain{mailbox});
        const bool posted = queue.Post([drain] {
            drain->ran = true;
            std::string latest;
            std::int64_t superseded = 0;
            {
                // The lock covers just the exchange; listeners run after it is released, so they
                // do not hold up the socket thread.
                std::lock_guard lock(drain->mailbox->mutex);
                latest = std::move(drain->mailbox->latest);
                drain->mailbox->latest.clear();
                superseded = drain->mailbox->superseded;
                drain->mailbox->superseded = 0;
                drain->mailbox->queued = false;
            }
            if (superseded > 0) {
                Debug::Log("Deep links: " + std::to_string(superseded) +
                           " gave way to a later one before the viewer took them");
            }
            if (!latest.empty()) {
                DeepLinkService::Activate(latest);
            }
        });
        if (!posted) {
            return; // the run has ended: the client hears nothing
        }
    }
    // Says that the link was handed over, not that a listener has dealt with it. MSG_NOSIGNAL
    // keeps a client that has already gone from raising SIGPIPE in the viewer.
    [[maybe_unused]] const auto sent =
        ::send(client.fd, kAccepted, sizeof kAccepted - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

DeepLinkSocket::SendResult DeepLinkSocket::Send(const std::string& path, const std::string& url,
                                                std::string& error) {
    if (url.empty()) {
        error = "an empty link";
        return SendResult::Failed;
    }
    if (url.size() > kMaxLinkBytes) {
        error = "the link is longer than " + std::to_string(kMaxLinkBytes) + " bytes";
        return SendResult::Failed;
    }
    sockaddr_un address{};
    if (!MakeAddress(path, address, error)) {
        return SendResult::Failed;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return SendResult::Failed;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Kept because close may change errno.
        const int why = errno;
        ::close(fd);
        // ENOENT means there is no socket file; ECONNREFUSED means the file is there but nobody
        // listens on it. Both give NoViewer, which callers can tell from a real failure.
        if (why == ENOENT || why == ECONNREFUSED) {
            error = "no viewer listens at " + path;
            return SendResult::NoViewer;
        }
        error = "cannot reach the viewer at " + path + ": " + std::strerror(why);
        return SendResult::Failed;
    }
    // A partly sent link counts as a failure, and the steps below then skip waiting for an answer.
    bool ok = ::send(fd, url.data(), url.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(url.size());
    ::shutdown(fd, SHUT_WR);
    // Zeroed and filled with at most 7 bytes, so strcmp finds an end.
    char answer[8] = {};
    pollfd pfd{fd, POLLIN, 0};
    // A viewer that closes without answering makes recv return 0, which is a failure like a
    // timeout.
    ok = ok && ::poll(&pfd, 1, kReadTimeoutMs) > 0 &&
         ::recv(fd, answer, sizeof answer - 1, 0) > 0 && std::strcmp(answer, kAccepted) == 0;
    ::close(fd);
    if (!ok) {
        error = "the viewer at " + path + " did not take the link";
        return SendResult::Failed;
    }
    return SendResult::Taken;
}

} // namespace lumora
