#include "BoundedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumora::tools {
namespace {

using Clock = std::chrono::steady_clock;

// The longest request line (method, target and version) the library's parser takes.
constexpr std::size_t kMaxRequestLine = 8192;

bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for negative values, which a signed char
               // holds for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Reads a request head as it arrives, line by line, remembering where it stopped, so that a
// head trickled byte by byte costs each byte once.
class HeadScanner {
public:
    enum class Status {
        Incomplete,
        Complete,
        LineTooLong,
        TooLarge,
        TooManyHeaders,
        BadRequest,
        LengthRequired,
        BodyTooLarge
    };

    // `data` is everything received of this request so far, from its first byte.
    Status Feed(std::string_view data, const ServerLimits& limits) {
        if (status_ != Status::Incomplete) {
            return status_;
        }
        const std::size_t limit = std::min(data.size(), limits.maxHeaderBytes);
        while (pos_ < limit) {
            const std::size_t newline = data.find('\n', std::max(pos_, searched_));
            if (newline == std::string_view::npos || newline >= limit) {
                searched_ = limit;
                break;
            }
            std::string_view line = data.substr(pos_, newline - pos_);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            pos_ = newline + 1;
            if (!requestLineSeen_) {
                requestLineSeen_ = true;
                if (line.empty()) {
                    return status_ = Status::BadRequest;
                }
                // The library's parser refuses longer lines with a bare 414; refused here with
                // the reason.
                if (line.size() > kMaxRequestLine) {
                    return status_ = Status::LineTooLong;
                }
                Target(line);
                continue;
            }
            if (line.empty()) {
                headBytes_ = pos_;
                return status_ = bodyBytes() > BodyLimit(limits) ? Status::BodyTooLarge
                                                                 : Status::Complete;
            }
            if (++headers_ > limits.maxHeaderCount) {
                return status_ = Status::TooManyHeaders;
            }
            if (const Status status = Header(line); status != Status::Incomplete) {
                return status_ = status;
            }
        }
        if (data.size() >= limits.maxHeaderBytes) {
            return status_ = Status::TooLarge;
        }
        return Status::Incomplete;
    }

    // The body this request may have: larger for the paths the limits name.
    std::size_t BodyLimit(const ServerLimits& limits) const {
        for (const auto& [path, bytes] : limits.largerBodies) {
            if (path == path_) {
                return std::max(bytes, limits.maxBodyBytes);
            }
        }
        return limits.maxBodyBytes;
    }
    std::size_t headBytes() const { return headBytes_; }
    // A request without Content-Length counts as having no body.
    std::size_t bodyBytes() const { return contentLength_.value_or(0); }
    bool expectsContinue() const { return expectContinue_; }
    // True until Feed has examined a byte. Only then may bytes be removed from the front of the
    // buffer, since pos_ and searched_ are offsets into it.
    bool fresh() const { return pos_ == 0 && searched_ == 0; }

private:
    // The request line's path, without the query: "METHOD PATH VERSION".
    void Target(std::string_view line) {
        const std::size_t start = line.find(' ');
        // Without a space the path stays empty, and the line is left for httplib to judge.
        if (start == std::string_view::npos) {
            return;
        }
        std::string_view target = line.substr(start + 1);
        // A character that is not found gives npos, the largest value, so the minimum picks
        // whichever comes first. "POST /upload?id=3 HTTP/1.1" yields "/upload".
        target = target.substr(0, std::min(target.find(' '), target.find('?')));
        path_.assign(target.data(), target.size());
    }

    // Incomplete means here that the header is acceptable and scanning goes on; other results end
    // the scan.
    Status Header(std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) {
            return Status::BadRequest;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (IEquals(name, "content-length")) {
            // Eighteen digits stay below 10^18 and so fit 64 bits, which means stoull cannot throw
            // and adding the head's length cannot overflow. Signs, spaces and empty values are
            // refused.
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; })) {
                return Status::BadRequest;
            }
            const std::size_t length = std::stoull(std::string(value));
            // A repeated length is accepted if it has the same numeric value; two different ones
            // would leave the end of the body ambiguous.
            if (contentLength_ && *contentLength_ != length) {
                return Status::BadRequest;
            }
            contentLength_ = length;
        } else if (IEquals(name, "transfer-encoding")) {
            // The end of a request is found from Content-Length alone, so a body framed in another
            // way is answered with 411.
            return Status::LengthRequired;
        } else if (IEquals(name, "expect")) {
            expectContinue_ = IEquals(value, "100-continue");
        }
        return Status::Incomplete;
    }

    Status status_ = Status::Incomplete;
    std::size_t pos_ = 0;      // start of the first line not yet read
    std::size_t searched_ = 0; // no newline before this offset past pos_
    std::size_t headers_ = 0;
    std::size_t headBytes_ = 0;
    bool requestLineSeen_ = false;
    bool expectContinue_ = false;
    std::optional<std::size_t> contentLength_;
    std::string path_;
};

// Bytes of an answer's body read on demand: up to `size` bytes from `offset`; 0 or less when the
// source cannot give them.
using BodySource = std::function<long(std::uint64_t offset, char* out, std::size_t size)>;

// Written answers that the socket did not take at once wait here; past this a worker waits for
// the client (only answers without a streamed body get this large).
constexpr std::size_t kMaxPendingBytes = 1024 * 1024;
constexpr std::size_t kStreamChunkBytes = 64 * 1024;

struct Connection {
    std::uint64_t id = 0; // what its epoll events carry: never reused, unlike an address
    int fd = -1;
    std::string buffer; // received and not yet served, from the current request's first byte
    HeadScanner scanner;
    std::size_t requestBytes = 0; // length of the complete request at the buffer's front
    Clock::time_point deadline;
    bool started = false;   // a byte of the current request has arrived
    bool lingering = false; // refused: reading what the client still sends, then closing
    bool continueSent = false;
    bool peerClosed = false;
    std::size_t discarded = 0;
    std::size_t served = 0;
    // Sending: what the answer still has to give, from the reception thread as the client takes
    // it, so a slow reader holds no worker.
    bool sending = false;
    bool closeAfterSending = false;
    std::string out;
    std::size_t outSent = 0;
    BodySource body;
    std::uint64_t bodyAt = 0, bodyEnd = 0;
    std::string remoteIp, localIp;
    int remotePort = 0, localPort = 0;
};

// The port is left unchanged and the text is empty for an address family other than IPv4 and IPv6.
void Address(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    ip = text;
}

// The text goes into the JSON unescaped, so it must contain no quotes or backslashes. The header
// announces the close that follows.
std::string Canned(int status, const char* reason, const char* text) {
    const std::string body = std::string(R"({"msg":"error","reason_en":")") + text + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The connection a worker of this thread is answering, for answers with a streamed body.
thread_local Connection* tAnswering = nullptr;

// Best effort: what does not fit the socket's buffer at once is dropped.
void SendNow(int fd, const std::string& bytes) {
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
    // process. MSG_DONTWAIT is needed because Add refuses a socket before making it non-blocking.
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The request the reception gathered, read from its buffer; the answer goes to the socket with
// the write time-out. Reads stop at the request's end, so a pipelined next request stays put.
class RequestStream final : public httplib::Stream {
public:
    RequestStream(Connection& connection, std::chrono::milliseconds writeTimeout,
                  const std::atomic<bool>& stopping)
        : c_(connection), writeTimeout_(writeTimeout), stopping_(stopping) {}

    bool is_readable() const override { return read_ < c_.requestBytes; }
    bool is_writable() const override { return !failed_ && !stopping_; }

    // Does not touch the socket, since the whole request is buffered before a worker gets it. At
    // the end it returns 0. As read_ never passes requestBytes, the subtraction cannot wrap.
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, c_.requestBytes - read_);
        std::memcpy(ptr, c_.buffer.data() + read_, n);
        read_ += n;
        return static_cast<ssize_t>(n);
    }

    // Never waits for the client while the answer fits the pending bytes: what the socket does
    // not take now is sent by the reception once the handler is done.
    ssize_t write(const char* ptr, size_t size) override {
        if (failed_ || stopping_) {
            return -1;
        }
        std::size_t done = 0;
        if (c_.out.size() == c_.outSent) {
            c_.out.clear();
            c_.outSent = 0;
            while (done < size) {
                const ssize_t n =
                    ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                } else {
                    failed_ = true;
                    return -1;
                }
            }
        }
        c_.out.append(ptr + done, size - done);
        if (c_.out.size() - c_.outSent > kMaxPendingBytes && !Flush()) {
            failed_ = true;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.remoteIp;
        port = c_.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.localIp;
        port = c_.localPort;
    }
    socket_t socket() const override { return c_.fd; }

    bool failed() const { return failed_; }

private:
    // Sends pending bytes until they are under the limit, waiting at most the write time-out
    // without progress.
    bool Flush() {
        auto deadline = Clock::now() + writeTimeout_;
        while (c_.out.size() - c_.outSent > kMaxPendingBytes / 2 && !stopping_) {
            const ssize_t n = ::send(c_.fd, c_.out.data() + c_.outSent, c_.out.size() - c_.outSent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c_.outSent += static_cast<std::size_t>(n);
                deadline = Clock::now() + writeTimeout_;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || left.count() <= 0) {
                return false;
            }
            pollfd wait{c_.fd, POLLOUT, 0};
            ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        }
        c_.out.erase(0, c_.outSent);
        c_.outSent = 0;
        return !stopping_;
    }

    Connection& c_;
    std::chrono::milliseconds writeTimeout_;
    const std::atomic<bool>& stopping_;
    std::size_t read_ = 0;
    bool failed_ = false;
};

} // namespace

struct BoundedServer::Reception {
    BoundedServer& server;
    ServerLimits limits;
    int epoll = -1;
    // An eventfd that interrupts epoll_wait when connections are handed over or the server stops.
    int wake = -1;
    std::atomic<bool> stopping{false};
    // Counts admitted connections in whatever stage they are, lingering ones included, until
    // CloseNow.
    std::atomic<std::size_t> open{0};

    // Held by Stop through all its joins, so a second caller returns only after the first has
    // finished.
    std::mutex lifeMutex;
    bool started = false;
    bool stopped = false;
    std::thread thread;
    std::vector<std::thread> workers;

    // New and returned connections, handed to the reception thread.
    std::mutex incomingMutex;
    std::vector<std::unique_ptr<Connection>> incoming;
    // Owned by the reception thread while they wait for a whole request.
    // By id, so that an event of a connection closed meanwhile finds nothing.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> waiting;
    std::uint64_t lastId = 0;
    // Whole requests for the workers.
    std::mutex readyMutex;
    std::condition_variable readyChanged;
    std::deque<std::unique_ptr<Connection>> ready;
    // Sockets being served, cut at shutdown.
    std::mutex activeMutex;
    std::unordered_set<int> active;

    // Needs no lock, as it is used only in Add, on the listener thread.
    Clock::time_point lastRefusalLog;

    Reception(BoundedServer& owner, ServerLimits l) : server(owner), limits(l) {
        epoll = epoll_create1(EPOLL_CLOEXEC);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = 0;
        epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event);
    }

    ~Reception() {
        Stop();
        ::close(wake);
        ::close(epoll);
    }

    void Log(const std::string& line) {
        if (server.log) {
            server.log(line);
        }
    }

    void Start() {
        std::lock_guard lock(lifeMutex);
        // Once stopped, the reception cannot be started again.
        if (started || stopped) {
            return;
        }
        started = true;
        thread = std::thread([this] { Run(); });
        // A worker count of zero still gives one thread; otherwise complete requests would wait
        // for ever.
        for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.workers); ++i) {
            workers.emplace_back([this] { Work(); });
        }
    }

    // Joins the workers, so it must not be called from a request handler, which runs on one of
    // them.
    void Stop() {
        std::lock_guard lock(lifeMutex);
        if (stopped) {
            return;
        }
        stopped = true;
        {
            // Under the hand-over lock, so no connection slips in after the drain below.
            std::lock_guard incomingLock(incomingMutex);
            stopping = true;
        }
        Wake();
        {
            // A worker may have tested its condition and not yet be asleep. Taking the mutex first
            // makes sure that it cannot miss this notification.
            std::lock_guard readyLock(readyMutex);
            readyChanged.notify_all();
        }
        {
            // Cuts off answers in progress. A worker that registers its socket after this loop is
            // caught by the stopping flag, which RequestStream checks before each send.
            std::lock_guard activeLock(activeMutex);
            for (int fd : active) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        if (thread.joinable()) {
            thread.join();
        }
        for (auto& worker : workers) {
            worker.join();
        }
        workers.clear();
        // No lock is needed, because the threads that use this queue have been joined. The
        // incoming list keeps its lock, as the listener may still be handing over.
        for (auto& c : ready) {
            CloseNow(*c);
        }
        ready.clear();
        std::lock_guard incomingLock(incomingMutex);
        for (auto& c : incoming) {
            CloseNow(*c);
        }
        incoming.clear();
    }

    void Wake() {
        const std::uint64_t one = 1;
        // The eventfd adds up writes, so several wake-ups may be answered by a single read.
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }

    // Must run exactly once for each admitted connection, or the count of open ones drifts.
    void CloseNow(Connection& c) {
        ::close(c.fd);
        c.fd = -1;
        --open;
    }

    // On the listener thread, for every accepted socket.
    void Add(int fd) {
        if (open.fetch_add(1) >= limits.maxConnections) {
            --open;
            SendNow(fd, Canned(503, "Service Unavailable", "too many connections"));
            ::close(fd);
            const auto now = Clock::now();
            if (now - lastRefusalLog > std::chrono::seconds(1)) {
                lastRefusalLog = now;
                Log("refusing connections: " + std::to_string(limits.maxConnections) + " are open");
            }
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // A process started meanwhile (the viewer's helpers, a test's child) must not keep the
        // client's socket open.
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            Address(address, c->remoteIp, c->remotePort);
        }
        length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            Address(address, c->localIp, c->localPort);
        }
        c->deadline = Clock::now() + limits.idleTimeout;
        Hand(std::move(c));
    }

    void Hand(std::unique_ptr<Connection> c) {
        {
            std::lock_guard lock(incomingMutex);
            if (!stopping) {
                incoming.push_back(std::move(c));
            }
        }
        // The pointer is still set only if the server was stopping and the list did not take the
        // connection.
        if (c) {
            CloseNow(*c);
            return;
        }
        Wake();
    }

    void Run() {
        std::vector<epoll_event> events(256);
        while (!stopping) {
            const int n =
                epoll_wait(epoll, events.data(), static_cast<int>(events.size()), NextTimeout());
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == 0) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(wake, &count, sizeof count);
                    TakeIncoming();
                    continue;
                }
                const auto it = waiting.find(events[i].data.u64);
                if (it == waiting.end()) {
                    continue; // closed, or with a worker, since the event came
                }
                Connection* c = it->second.get();
                if (c->sending) {
                    Pump(c);
                } else {
                    OnReadable(c);
                }
            }
            Expire();
        }
        for (auto& [raw, c] : waiting) {
            CloseNow(*c);
        }
        waiting.clear();
    }

    int NextTimeout() const {
        const auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (const auto& [raw, c] : waiting) {
            next = std::min(next, c->deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        // The cast drops fractions, so 4.7 ms would become 4 and wake the loop too early; adding
        // one gives 5. A deadline already past gives 0.
        return static_cast<int>(std::max<long long>(0, wait.count() + 1));
    }

    void TakeIncoming() {
        std::vector<std::unique_ptr<Connection>> taken;
        {
            std::lock_guard lock(incomingMutex);
            taken.swap(incoming);
        }
        for (auto& owned : taken) {
            Connection* c = owned.get();
            epoll_event event{};
            event.events = c->sending ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
            c->id = ++lastId; // a new id at each return: older events are not its
            event.data.u64 = c->id;
            if (epoll_ctl(epoll, EPOLL_CTL_ADD, c->fd, &event) != 0) {
                CloseNow(*c);
                continue;
            }
            waiting.emplace(c->id, std::move(owned));
            if (c->sending) {
                Pump(c);
            } else if (!c->buffer.empty()) {
                Advance(c); // a pipelined request may be whole already
            }
        }
    }

    void Close(Connection* c) {
        auto it = waiting.find(c->id);
        if (it != waiting.end() && it->second.get() == c) {
            // Closing alone would not end the registration while a child process still holds
            // a copy of the socket.
            epoll_ctl(epoll, EPOLL_CTL_DEL, c->fd, nullptr);
            CloseNow(*c);
            waiting.erase(it);
        }
    }

    // Sends what an answer still has to give while the socket takes it: its pending bytes, then
    // its streamed body a chunk at a time. A client that takes nothing for the write time-out
    // is cut off; once all is sent the connection waits for its next request.
    void Pump(Connection* c) {
        bool progress = false;
        for (;;) {
            if (c->outSent < c->out.size()) {
                const ssize_t n = ::send(c->fd, c->out.data() + c->outSent,
                                         c->out.size() - c->outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    c->outSent += static_cast<std::size_t>(n);
                    progress = true;
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                }
                Close(c);
                return;
            }
            c->out.clear();
            c->outSent = 0;
            if (c->body && c->bodyAt < c->bodyEnd) {
                c->out.resize(static_cast<std::size_t>(
                    std::min<std::uint64_t>(kStreamChunkBytes, c->bodyEnd - c->bodyAt)));
                const long got = c->body(c->bodyAt, c->out.data(), c->out.size());
                if (got <= 0) {
                    // A file cut short while it is sent ends the answer; nothing is made up.
                    Close(c);
                    return;
                }
                c->out.resize(static_cast<std::size_t>(got));
                c->bodyAt += static_cast<std::uint64_t>(got);
                continue;
            }
            c->out.shrink_to_fit();
            c->body = nullptr;
            c->sending = false;
            if (c->closeAfterSending) {
                Close(c);
                return;
            }
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u64 = c->id;
            if (epoll_ctl(epoll, EPOLL_CTL_MOD, c->fd, &event) != 0) {
                Close(c);
                return;
            }
            c->deadline = Clock::now() + limits.idleTimeout;
            OnReadable(c); // a pipelined request may have arrived meanwhile
            return;
        }
        if (progress) {
            c->deadline = Clock::now() + limits.writeTimeout;
        }
    }

    void OnReadable(Connection* c) {
        char chunk[16 * 1024];
        if (c->lingering) {
            for (;;) {
                const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
                if (n > 0) {
                    c->discarded += static_cast<std::size_t>(n);
                    // Reads at most about 1 MiB (1 << 20 bytes) from a refused client before
                    // closing on it.
                    if (c->discarded > (1u << 20)) {
                        Close(c);
                        return;
                    }
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    return;
                }
                Close(c);
                return;
            }
        }
        // The limit for the path is unknown until the request line has been scanned, so the first
        // round may stop at the general limit. Epoll is level-triggered and reports the rest
        // again, and the cap is then computed with the larger limit.
        const std::size_t cap = limits.maxHeaderBytes + c->scanner.BodyLimit(limits);
        while (c->buffer.size() < cap) {
            const ssize_t n =
                ::recv(c->fd, chunk, std::min(sizeof chunk, cap - c->buffer.size()), 0);
            if (n > 0) {
                c->buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            // Not closed yet: a client may send a whole request, shut down its sending side and
            // still wait for the answer.
            c->peerClosed = true;
            break;
        }
        if (c->peerClosed && c->buffer.empty()) {
            Close(c);
            return;
        }
        Advance(c);
    }

    void Advance(Connection* c) {
        if (c->scanner.fresh()) {
            // Empty lines before a request line are allowed and skipped.
            const std::size_t start = c->buffer.find_first_not_of("\r\n");
            c->buffer.erase(0, start == std::string::npos ? c->buffer.size() : start);
        }
        if (c->buffer.empty()) {
            if (c->peerClosed) {
                Close(c);
            }
            return;
        }
        if (!c->started) {
            c->started = true;
            c->deadline = Clock::now() + limits.requestTimeout;
        }
        using Status = HeadScanner::Status;
        switch (c->scanner.Feed(c->buffer, limits)) {
        case Status::Incomplete:
            if (c->peerClosed) {
                Close(c);
            }
            return;
        case Status::Complete: {
            const std::size_t total = c->scanner.headBytes() + c->scanner.bodyBytes();
            if (c->buffer.size() >= total) {
                c->requestBytes = total;
                Dispatch(c);
                return;
            }
            if (c->peerClosed) {
                Close(c);
            } else if (c->scanner.expectsContinue() && !c->continueSent) {
                c->continueSent = true;
                SendNow(c->fd, "HTTP/1.1 100 Continue\r\n\r\n");
            }
            return;
        }
        case Status::LineTooLong:
            return Refuse(c, 414, "URI Too Long", "request line too long (at most 8 KiB)");
        case Status::TooLarge:
            return Refuse(c, 431, "Request Header Fields Too Large", "request headers too large");
        case Status::TooManyHeaders:
            return Refuse(c, 431, "Request Header Fields Too Large", "too many request headers");
        case Status::BadRequest:
            return Refuse(c, 400, "Bad Request", "malformed request");
        case Status::LengthRequired:
            return Refuse(c, 411, "Length Required", "a request body needs a Content-Length");
        case Status::BodyTooLarge:
            return Refuse(c, 413, "Payload Too Large", "request body too large");
        }
    }

    // Answers and closes the sending side, then reads what the client still sends for a moment
    // so that the answer is not lost to a reset.
    void Refuse(Connection* c, int status, const char* reason, const char* text) {
        SendNow(c->fd, Canned(status, reason, text));
        ::shutdown(c->fd, SHUT_WR);
        c->lingering = true;
        // The buffered request is no longer needed, and lingering makes OnReadable discard
        // whatever follows.
        c->buffer.clear();
        c->buffer.shrink_to_fit();
        // Lingers for a second at most: a request time-out of 300 ms gives 300 ms, one of 10 s
        // gives 1 s.
        c->deadline = Clock::now() + std::min<std::chrono::milliseconds>(limits.requestTimeout,
                                                                         std::chrono::seconds(1));
        if (c->peerClosed) {
            Close(c);
        }
    }

    void Dispatch(Connection* c) {
        epoll_ctl(epoll, EPOLL_CTL_DEL, c->fd, nullptr);
        auto it = waiting.find(c->id);
        if (it == waiting.end() || it->second.get() != c) {
            return;
        }
        std::unique_ptr<Connection> owned = std::move(it->second);
        waiting.erase(it);
        {
            std::lock_guard lock(readyMutex);
            ready.push_back(std::move(owned));
        }
        readyChanged.notify_one();
    }

    void Expire() {
        const auto now = Clock::now();
        std::vector<Connection*> due;
        for (const auto& [raw, c] : waiting) {
            if (c->deadline <= now) {
                due.push_back(c.get());
            }
        }
        for (Connection* c : due) {
            if (c->sending) {
                Close(c); // took nothing for the write time-out
            } else if (c->started && !c->lingering) {
                Refuse(c, 408, "Request Timeout", "request not received in time");
            } else {
                Close(c);
            }
        }
    }

    void Work() {
        for (;;) {
            std::unique_ptr<Connection> c;
            {
                std::unique_lock lock(readyMutex);
                readyChanged.wait(lock, [this] { return stopping || !ready.empty(); });
                if (stopping) {
                    return;
                }
                c = std::move(ready.front());
                ready.pop_front();
            }
            {
                std::lock_guard lock(activeMutex);
                active.insert(c->fd);
            }
            RequestStream stream(*c, limits.writeTimeout, stopping);
            const bool last = c->served + 1 >= limits.maxRequestsPerConnection;
            bool closedByClient = false;
            tAnswering = c.get();
            const bool ok =
                server.process_request(stream, last, closedByClient, [&c](httplib::Request& req) {
                    req.ranges.clear();
                    req.headers.erase("Expect");
                    TakeForm(*c, req);
                });
            tAnswering = nullptr;
            {
                std::lock_guard lock(activeMutex);
                active.erase(c->fd);
            }
            // A streamed body stops the library's writing on purpose: the reception sends it.
            const bool answered = ok || (c->body && !stream.failed());
            ++c->served;
            c->buffer.erase(0, c->requestBytes);
            c->requestBytes = 0;
            c->scanner = HeadScanner{};
            c->continueSent = false;
            c->started = false;
            const bool close = !answered || closedByClient || last || stream.failed() || stopping;
            if (c->out.size() > c->outSent || c->body) {
                c->sending = true;
                c->closeAfterSending = close;
                c->deadline = Clock::now() + limits.writeTimeout;
                Hand(std::move(c));
            } else if (close) {
                CloseNow(*c);
            } else {
                c->deadline = Clock::now() + limits.idleTimeout;
                Hand(std::move(c));
            }
        }
    }

    // A form post's fields, read here from the whole body the reception holds: the library's
    // own form reading refuses bodies past 8 KiB with a bare 413, while the server's body limit
    // (with its reason) is what holds. The library then reads the body without parsing it.
    static void TakeForm(const Connection& c, httplib::Request& req) {
        const std::string type = req.get_header_value("Content-Type");
        if (type.rfind("application/x-www-form-urlencoded", 0) != 0) {
            return;
        }
        const std::size_t head = c.scanner.headBytes();
        httplib::detail::parse_query_text(c.buffer.substr(head, c.requestBytes - head), req.params);
        req.headers.erase("Content-Type");
    }
};

BoundedServer::BoundedServer(ServerLimits limits)
    : reception_(std::make_unique<Reception>(*this, limits)) {
    // Called on the listener thread for refusals and on workers for handler errors, so a
    // replacement must cope with concurrent calls and be set before Serve.
    log = [](const std::string& line) { std::cerr << "lumora-backend: " << line << "\n"; };
    new_task_queue = [] {
        // Accepted sockets go straight to the reception (process_and_close_socket below), so
        // the listener's queue runs each hand-over on the spot.
        struct OnTheSpot : httplib::TaskQueue {
            // Add therefore runs on the accepting thread and must not block.
            void enqueue(std::function<void()> fn) override { fn(); }
            void shutdown() override {}
        };
        return new OnTheSpot;
    };
    // httplib knows a single limit for all paths, so it gets the largest one; the scanner applies
    // the limit for each path beforehand.
    std::size_t largest = limits.maxBodyBytes;
    for (const auto& entry : limits.largerBodies) {
        largest = std::max(largest, entry.second);
    }
    set_payload_max_length(largest);
    set_keep_alive_max_count(std::max<std::size_t>(1, limits.maxRequestsPerConnection));
    // httplib counts whole seconds, so an idle time-out of 500 ms would become 0 and is raised to
    // 1.
    set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limits.idleTimeout).count()));
    set_socket_options([](socket_t sock) {
        // Reuse of a port left in TIME_WAIT, but never a second listener on a port in use.
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            // The details go to the log only; the client gets a fixed text.
            if (log) {
                log(req.method + " " + req.path + ": " + what);
            }
            res.status = 500;
            res.set_content(R"({"msg":"error","reason_en":"internal error"})", "application/json");
        });
}

// Ends the threads while the server is still whole, because the workers call its process_request.
BoundedServer::~BoundedServer() {
    Shutdown();
}

// Returns the port in use, or -1 on failure. Port 0 lets the system choose one.
int BoundedServer::Bind(const std::string& host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    // The calls below may change errno, and the caller can use it to learn why binding failed.
    const int saved = errno;
    if (bound > 0) {
        // The library listens with a tiny backlog; a burst of clients would wait for SYN
        // retransmissions. Listening again on the bound socket only changes the backlog.
        ::listen(svr_sock_, SOMAXCONN);
    }
    errno = saved;
    return bound;
}

void BoundedServer::StreamBody(httplib::Response& res, std::uint64_t length,
                               const std::string& type, BodyReader read) {
    res.set_content_provider(
        static_cast<std::size_t>(length), type,
        [read = std::move(read)](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
            if (Connection* c = tAnswering; c && !c->body) {
                // The head is written; the reception sends the rest. Stopping here ends the
                // library's writing of this answer.
                c->body = read;
                c->bodyAt = offset;
                c->bodyEnd = offset + size;
                return false;
            }
            std::string chunk(std::min<std::size_t>(size, kStreamChunkBytes), '\0');
            const long got = read(offset, chunk.data(), chunk.size());
            return got > 0 && sink.write(chunk.data(), static_cast<std::size_t>(got));
        });
}

// Needs a successful Bind first and blocks until Shutdown. The reception starts before listening,
// so threads are ready for the first accepted socket.
void BoundedServer::Serve() {
    reception_->Start();
    listen_after_bind();
}

// Accepting ends first, then the reception and its connections. Repeated calls, such as the
// destructor's, find it already stopped.
void BoundedServer::Shutdown() {
    stop();
    reception_->Stop();
}

// Despite the name it closes nothing here: the reception takes over the socket and closes it
// later.
bool BoundedServer::process_and_close_socket(socket_t sock) {
    reception_->Add(sock);
    return true;
}

} // namespace lumora::tools
