/*
 * Carries a link from a second process to the running viewer's listeners. Send writes the link to
 * a Unix socket and waits for a short answer; on the other side Run accepts the connection on its
 * own thread, and Serve checks the peer, reads the link and posts DeepLinkService::Activate to the
 * main-thread queue. Activate then invokes the listeners or keeps the link for TakePendingLink.
 * Listen takes a lock file before it touches the socket, and Stop undoes everything in an order
 * that keeps the lock until last.
 */
#include "platform/device/DeepLinks.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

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
    // Room for one link: a newer one that also finds no listener replaces it.
    std::string pending;
};

ClassValue<std::shared_ptr<LinkState>> gLinks{std::shared_ptr<LinkState>{}};

// Makes the state on first use, and again whenever the stored pointer is empty, so callers can use
// the reference without a null check.
LinkState& Links() {
    if (!gLinks.get()) {
        gLinks = std::make_shared<LinkState>();
    }
    return *gLinks.get();
}

constexpr int kReadTimeoutMs = 2000;
const char kAccepted[] = "ok\n";

bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below also needs room for the
    // terminating zero.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The socket's folder must be a real folder of this user's that nobody else can enter.
bool PrivateFolder(const std::string& folder, bool create, std::string& error) {
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below
    // instead of being judged by its target.
    if (::lstat(folder.c_str(), &info) != 0) {
        error = "cannot read " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The mask 077 covers the group's and others' bits: mode 0700 leaves 0 and passes, while 0755
    // leaves 055 and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        error = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

// "/run/x/link.sock" gives "/run/x", and "/x" gives "/" rather than an empty string.
std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

void DeepLinkService::Activate(const std::string& url) {
    LinkState& links = Links();
    Debug::Log("Deep link: " + url);
    // Registering a listener later does not replay the link; it has to be fetched with
    // TakePendingLink.
    if (links.activated.GetListenerCount() == 0) {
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
    // A moved-from string has no guaranteed content, so it is cleared to make sure the next call
    // finds nothing.
    Links().pending.clear();
    return link;
}

std::string DeepLinkSocket::DefaultPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder =
        runtime && *runtime ? std::string(runtime) : "/tmp/lumora-" + std::to_string(::getuid());
    return folder + "/lumora/link.sock";
}

DeepLinkSocket::~DeepLinkSocket() {
    Stop();
}

bool DeepLinkSocket::Listen(const std::string& path, MainThreadQueue queue, std::string& error) {
    Stop();
    // Two levels are checked: the folder that holds the socket and the one above it. For
    // "/run/x/lumora/link.sock" these are "/run/x/lumora" and "/run/x", and the outer one comes
    // first because the inner one may have to be made inside it.
    const std::string folder = Parent(path);
    // The runtime folder itself (made by the session, or by us under the temporary folder).
    if (!PrivateFolder(Parent(folder), !std::getenv("XDG_RUNTIME_DIR"), error) ||
        !PrivateFolder(folder, true, error)) {
        return false;
    }
    sockaddr_un address{};
    if (!MakeAddress(path, address, error)) {
        return false;
    }
    // The viewer holding the lock owns the socket; a socket left by one that crashed goes.
    const std::string lockPath = path + ".lock";
    // O_CLOEXEC matters for the lock: a program started by the viewer would otherwise inherit the
    // descriptor and keep the lock held after the viewer has gone.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        error = "cannot open " + lockPath + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB fails at once instead of waiting for the other viewer. The kernel drops the lock
    // when its holder dies, so a crash does not block the next start. Only after this succeeds may
    // the old socket file be removed; earlier, it could belong to a live viewer.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        error = "another viewer already listens at " + path;
        ::close(lock);
        return false;
    }
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        ::close(lock);
        return false;
    }
    // bind creates the socket file with the umask applied, so it is closed to other users from the
    // first moment; chmod then takes 0700 down to 0600. The umask belongs to the whole process and
    // is put back right after bind.
    const mode_t old = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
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
    // The members are set only once every step has succeeded, because Stop takes fd_ >= 0 to mean
    // there is a thread to join and files to close. The thread starts last, since Run reads fd_
    // and wakeFd_.
    fd_ = fd;
    lockFd_ = lock;
    path_ = path;
    thread_ = std::thread([this, queue = std::move(queue)] { Run(queue); });
    return true;
}

// Does nothing when not listening, so Listen and the destructor can call it freely. The thread is
// joined before its descriptors are closed, and the socket file is removed while the lock is still
// held, so that a successor's new socket cannot be deleted by mistake.
void DeepLinkSocket::Stop() {
    if (fd_ < 0) {
        return;
    }
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(wakeFd_[1], &byte, 1);
    thread_.join();
    ::close(fd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
    ::unlink(path_.c_str());
    ::close(lockFd_); // the next viewer may take over
    fd_ = -1;
    lockFd_ = -1;
    wakeFd_[0] = wakeFd_[1] = -1;
}

void DeepLinkSocket::Run(MainThreadQueue queue) {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake byte is never read out, so the pipe stays readable: if Serve sees it first and
        // returns, the next poll here sees it too and ends the thread.
        if (fds[1].revents != 0) {
            return;
        }
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        Serve(client, queue);
        ::close(client);
    }
}

void DeepLinkSocket::Serve(int client, const MainThreadQueue& queue) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::getuid()) {
        return; // another user's process: not a word to it
    }
    std::string link;
    char buffer[1024];
    // The whole link within the time-out, however slowly it trickles in.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    for (;;) {
        // The remaining time is worked out anew on each pass. If 1500 ms have gone by, the next
        // poll waits at most 500 ms, so single bytes cannot extend the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd fds[2] = {{client, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        const int ready = left > 0 ? ::poll(fds, 2, static_cast<int>(left)) : 0;
        if (ready <= 0 || fds[1].revents != 0) {
            return; // a silent or slow client, or the viewer is going
        }
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the client finished its one link
        }
        link.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so the text held never exceeds the limit by more than one
        // buffer. Exactly 4096 bytes pass; 4097 end the connection without an answer.
        if (link.size() > kMaxLinkBytes) {
            return;
        }
    }
    // Line ends are trimmed before the checks below, so a link sent with a closing newline is
    // accepted while one with a newline in the middle is refused.
    while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) {
        link.pop_back();
    }
    if (link.empty() || link.find('\0') != std::string::npos ||
        link.find('\n') != std::string::npos) {
        return; // a probe (or garbage): nothing to deliver
    }
    // The link is captured by value because this function returns before the main thread runs the
    // task. The answer means that the link was queued, not that a listener has handled it.
    if (queue.Post([link] { DeepLinkService::Activate(link); })) {
        [[maybe_unused]] const auto sent =
            ::send(client, kAccepted, sizeof kAccepted - 1, MSG_NOSIGNAL);
    }
}

bool DeepLinkSocket::Send(const std::string& path, const std::string& url, std::string& error) {
    if (url.empty()) {
        error = "an empty link";
        return false;
    }
    if (url.size() > kMaxLinkBytes) {
        error = "the link is longer than " + std::to_string(kMaxLinkBytes) + " bytes";
        return false;
    }
    sockaddr_un address{};
    if (!MakeAddress(path, address, error)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "no viewer listens at " + path;
        ::close(fd);
        return false;
    }
    // Shutting down the sending side after this is what tells Serve that the link is complete; the
    // socket stays open for reading the answer. MSG_NOSIGNAL turns a closed peer into a failed
    // send instead of a SIGPIPE.
    bool ok = ::send(fd, url.data(), url.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(url.size());
    ::shutdown(fd, SHUT_WR);
    // Zero-filled and read one byte short of its size, so strcmp always finds a terminator.
    char answer[8] = {};
    pollfd pfd{fd, POLLIN, 0};
    ok = ok && ::poll(&pfd, 1, kReadTimeoutMs) > 0 &&
         ::recv(fd, answer, sizeof answer - 1, 0) > 0 && std::strcmp(answer, kAccepted) == 0;
    ::close(fd);
    if (!ok) {
        error = "the viewer at " + path + " did not take the link";
    }
    return ok;
}

} // namespace lumora
