#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumora::test {

// Creates missing folders and replaces an existing file. The temporary stream closes at the end of
// its statement, so the text is written out before the function returns.
inline void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A plain TCP connection to the backend, for what an HTTP client library will not send.
class RawConnection {
public:
    // `receiveBuffer` (bytes, 0: the system's) bounds what the kernel takes for a client that
    // does not read.
    explicit RawConnection(int port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // The kernel may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL,
            // writing to a connection the server has closed would raise SIGPIPE and end the test
            // program.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Everything received until the server closes, or until `limit` passes.
    std::string ReadUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return ReadUntil("", limit);
    }

    // Everything received until it holds `marker` (never, when empty), until the server closes,
    // or until `limit` passes.
    std::string ReadUntil(const std::string& marker,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Reset on each read, so closed() speaks of the latest one only.
        closed_ = false;
        while (!closed_ && (marker.empty() || received.find(marker) == std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Must come before poll, which would wait without end on a negative timeout.
            if (left.count() <= 0) {
                break;
            }
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative value an error such as a reset; both count
            // as closed.
            if (n <= 0) {
                closed_ = true;
            } else {
                // Bytes that arrive behind the marker stay in this result and are not seen by the
                // next read.
                received.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return received;
    }

    // Whether the last ReadUntilClosed ended with the server closing.
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// Takes the three digits after the nine characters of "HTTP/1.1 ". Anything shorter or different,
// such as an empty answer, gives 0, which matches no real status. With an interim answer in front,
// its 100 is what is returned.
inline int StatusOf(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) {
        return 0;
    }
    return std::stoi(response.substr(9, 3));
}

struct ProcessResult {
    int exitCode = -1;  // -1: still running when it was stopped
    std::string output; // standard output and error together
};

// Runs the backend executable (as "nobody" when `asNobody` and we are root) until it exits, or
// until it prints "listening" or `limit` passes, after which it is stopped.
inline ProcessResult
RunBackendExecutable(const std::vector<std::string>& arguments, bool asNobody = false,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::vector<std::string> argv = {LUMORA_BACKEND_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers refer to the strings in argv, which must stay unchanged until the exec; the
    // closing null is required by execv.
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    // Looked up before the fork, because the child of a threaded program may call only a few
    // simple functions until its exec. Null means that the child keeps the current user.
    const passwd* nobody = asNobody && ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        // The group goes first: once the user is changed, the right to change the group is gone.
        if (nobody && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    // Searches everything gathered so far, so a word split over two reads is still found.
    while (!ended && result.output.find("listening") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd wait{pipeFds[0], POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[1024];
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        // End of file comes when no write end is left: the parent has closed its own, and the
        // child's go when it exits.
        if (n <= 0) {
            ended = true;
        } else {
            result.output.append(chunk, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    // Reached with the child still running when it began listening or time ran out; the wait below
    // then also collects it.
    if (!ended) {
        ::kill(pid, SIGTERM);
    }
    ::waitpid(pid, &status, 0);
    // A normal exit gives its own code and a death by signal 128 plus the number, so signal 11
    // reads as 139. Codes 126 and 127 can come from the child's failed user change or exec above.
    result.exitCode =
        !ended ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    ::close(pipeFds[0]);
    return result;
}

} // namespace lumora::test
