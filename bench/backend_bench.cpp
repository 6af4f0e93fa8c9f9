// Requests per second and p99 latency of the development backend for the record post, the view
// count and a large file, under several numbers of concurrent clients, on SQLite and on
// PostgreSQL; the same file from nginx in the same run (ratios); and the backend's peak memory
// per run, which should not grow with the number of concurrent downloads.
//
//   backend_bench [--seconds 5] [--file-mb 50] [--clients 1,50,200]
//                 [--storages sqlite,postgresql]
//
// Each run starts a fresh lumora-backend process, so its peak resident memory (VmHWM) is that
// run's alone. Clients are threads of this process, one kept-alive connection each; a client
// finishes the request it has under way when the time is up. Prints one JSON object per line:
// {"bench": ..., "metric": ..., "value": ..., "unit": ...}.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <httplib.h>

#include "BenchMachine.h"
#include "PostgresServer.h"

// Builds a temporary content folder, measures nginx on its large file first, then starts the
// backend once for each combination of storage, kind of work and client count. Child owns a server
// process and its output pipe, Load drives the clients and boils their timings down to a Figures,
// and main turns these into metrics. The nginx figures are kept by client count, so that the
// backend's file runs can be divided by them later. The servers are stopped by their destructors
// at the latest, before the folder is removed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Strings are printed unescaped, so they must hold no quotes or backslashes. The flush lets a
// reader on a pipe see each figure as soon as it is known.
void Report(const std::string& metric, double value, const std::string& unit) {
    std::printf("{\"bench\": \"backend\", \"metric\": \"%s\", \"value\": %.6g, \"unit\": \"%s\"}\n",
                metric.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

// The seed is fixed, so each run of the bench serves the same bytes. Data goes out in blocks of 64
// KiB (8192 words) and the last one is cut to fit: 50,000,000 bytes are 762 full blocks and one of
// 61,568.
void WriteRandomFile(const fs::path& path, std::size_t bytes) {
    std::mt19937_64 generator(42);
    std::vector<std::uint64_t> block(64 * 1024 / 8);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < bytes;) {
        for (auto& word : block) {
            word = generator();
        }
        const std::size_t n = std::min(bytes - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Creates the missing parent folders first, as opening the stream would not.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The port is left at zero in the address, so the kernel picks a free one at bind and getsockname
// reads it back. The socket is closed before returning, which lets nginx bind that number itself.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A child process with its standard output on a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        // posix_spawn takes pointers to mutable characters, so they lead into a copy of the
        // arguments that lives until the spawn is done.
        std::vector<std::string> copy = argv;
        for (auto& arg : copy) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        int fds[2];
        // Both ends close on exec, so the child does not inherit them; the duplicate made on its
        // standard output lacks that flag and stays open.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // This variant does not search PATH, so the first argument has to be a path to the
        // program.
        const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's write end is closed by now. If it were kept, a read would not report the
        // end of the output when the child exits.
        out_ = fds[0];
        // A constructor that throws gets no destructor call, so the read end has to be closed
        // here.
        if (spawned != 0) {
            ::close(out_);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    // The child is stopped before the pipe is closed; the other way round, anything it printed
    // while shutting down would meet a pipe without a reader and raise SIGPIPE.
    ~Child() {
        Stop();
        ::close(out_);
    }

    // The first line it prints, within ten seconds.
    std::string FirstLine() {
        // Text may arrive in pieces, so chunks are gathered until a newline shows up. At the time
        // limit or at the end of the output, whatever came so far is returned, possibly nothing,
        // and the caller has to check it. Bytes read after the newline are dropped, so this suits
        // one call per child.
        std::string line;
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos && Clock::now() < limit) {
            pollfd wait{out_, POLLIN, 0};
            // Short waits of 100 ms bring the loop back to its time limit even when the child
            // prints nothing.
            if (::poll(&wait, 1, 100) <= 0) {
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            line.append(chunk, static_cast<std::size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

    // Peak resident memory so far, in MB.
    double PeakMb() const {
        // Has to be called before Stop, which reaps the process and clears its id; without a
        // readable entry the result is 0.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                // The kernel gives the value in kB, and stod skips the leading blanks and stops at
                // the unit: "VmHWM:   51200 kB" becomes 50.
                return std::stod(line.substr(6)) / 1024.0;
            }
        }
        return 0.0;
    }

    void Stop() {
        // The guard makes a second call harmless, which matters because the destructor calls this
        // again after an explicit Stop. It also keeps -1 away from kill, where it would address
        // every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waits without a limit until the child has exited, so the next run does not overlap
            // with it.
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

enum class Work { Post, View, File };

// Failed requests are counted in all four figures: they add to requests and rps, and their times
// enter the p99. Read failures beside the others.
struct Figures {
    double rps = 0.0;
    double p99Ms = 0.0;
    std::size_t requests = 0;
    std::size_t failures = 0;
};

// `clients` threads, each on its own kept-alive connection, for `seconds`.
Figures Load(const std::string& host, int port, Work work, int clients, double seconds,
             std::size_t fileBytes, const std::string& filePath) {
    // One list per client, made before the threads start and not resized afterwards, so each
    // thread appends to its own without a lock. Only the failure count is shared, hence the
    // atomic.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<std::size_t> failures{0};
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // The client's index is captured by value since the loop goes on changing it. The rest is
        // captured by reference, which holds because all threads are joined before this function
        // returns.
        threads.emplace_back([&, c] {
            httplib::Client client(host, port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true); // as libcurl, the viewer's client, does
            client.set_read_timeout(std::chrono::seconds(120));
            client.set_write_timeout(std::chrono::seconds(120));
            auto& mine = latencies[static_cast<std::size_t>(c)];
            const httplib::Params form{{"target_id", "poster"},
                                       {"uid", "3/7/2026 2:05:09 PM"},
                                       {"platform", "Android"},
                                       {"activity", "scanning"},
                                       {"other", "Bench Phone"}};
            while (Clock::now() < end) {
                const auto begin = Clock::now();
                bool ok = false;
                // A status of 200 is not enough for a post: the body must also contain the word
                // "success" in quotes.
                if (work == Work::Post) {
                    auto res = client.Post("/v2/api/mobile_add_log_by_marker", form);
                    ok = res && res->status == 200 &&
                         res->body.find("\"success\"") != std::string::npos;
                } else if (work == Work::View) {
                    auto res = client.Get("/v2/api/plus_view?id=1");
                    ok = res && res->status == 200;
                } else {
                    // The body is counted and thrown away, so large downloads do not pile up in
                    // this process, and a download of the wrong length counts as a failure.
                    std::size_t received = 0;
                    auto res = client.Get(filePath, [&received](const char*, std::size_t n) {
                        received += n;
                        return true;
                    });
                    ok = res && res->status == 200 && received == fileBytes;
                }
                mine.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
                if (!ok) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Taken after the joins, so it includes the requests that ran past the deadline. With 30
    // requests in a 5 s run that took 6 s, the rate is 5 per second, not 6.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& mine : latencies) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    Figures figures;
    figures.requests = all.size();
    figures.failures = failures;
    figures.rps = static_cast<double>(all.size()) / elapsed;
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        // Nearest rank in whole numbers, 0.99 n rounded up, less one for the index. For 200
        // requests (19800 + 99) / 100 is 198, so index 197; for 50 it is index 49, the slowest
        // request.
        const std::size_t at = std::min(all.size() - 1, (all.size() * 99 + 99) / 100 - 1);
        figures.p99Ms = all[at] * 1e3;
    }
    return figures;
}

// These names become part of the metric names, so changing one renames the published figures.
const char* Name(Work work) {
    return work == Work::Post ? "post" : work == Work::View ? "view" : "file";
}

// Keeps the order given: "1,50,200" yields 1, 50 and 200, and the runs follow it. An item that
// does not start with a number makes stoi throw.
std::vector<int> ParseClients(const std::string& text) {
    std::vector<int> clients;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        clients.push_back(std::stoi(item));
    }
    return clients;
}

// nginx serving `root` on a loopback port, its files and logs under `prefix`.
std::unique_ptr<Child> StartNginx(const fs::path& prefix, const fs::path& root, int port) {
    fs::create_directories(prefix / "tmp");
    // With the daemon mode off, the process that was spawned stays nginx's master, so Child can
    // signal it and wait for it. Every temporary path points under the prefix, which keeps nginx
    // out of the system's own folders.
    std::ofstream(prefix / "nginx.conf")
        << "daemon off;\nworker_processes auto;\npid " << (prefix / "nginx.pid").string()
        << ";\nerror_log " << (prefix / "error.log").string()
        << ";\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  sendfile on;\n"
        << "  tcp_nopush on;\n  keepalive_requests 100000;\n  default_type "
           "application/octet-stream;\n"
        << "  client_body_temp_path " << (prefix / "tmp").string() << ";\n  proxy_temp_path "
        << (prefix / "tmp").string() << ";\n  fastcgi_temp_path " << (prefix / "tmp").string()
        << ";\n  uwsgi_temp_path " << (prefix / "tmp").string() << ";\n  scgi_temp_path "
        << (prefix / "tmp").string() << ";\n  server {\n    listen 127.0.0.1:" << port
        << ";\n    root " << root.string() << ";\n  }\n}\n";
    auto nginx = std::make_unique<Child>(std::vector<std::string>{
        "/usr/sbin/nginx", "-p", prefix.string(), "-e", (prefix / "error.log").string(), "-c",
        (prefix / "nginx.conf").string()});
    // Up to 200 probes with 25 ms between them, so about five seconds when connections are refused
    // at once. Any HTTP answer counts as started, whatever its status. If none comes, the
    // exception destroys the Child and so stops nginx.
    for (int i = 0; i < 200; ++i) {
        httplib::Client probe("127.0.0.1", port);
        if (auto res = probe.Head("/"); res) {
            return nginx;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("nginx did not start; see " + (prefix / "error.log").string());
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Development backend under concurrent clients, beside nginx"};
    double seconds = 5.0;
    double fileMb = 50.0;
    std::string clientsText = "1,50,200";
    std::string storagesText = "sqlite,postgresql";
    app.add_option("--seconds", seconds, "length of each run")->check(CLI::PositiveNumber);
    app.add_option("--file-mb", fileMb, "size of the served file in MB (10^6 bytes)")
        ->check(CLI::PositiveNumber);
    app.add_option("--clients", clientsText, "concurrent clients of each run, comma-separated");
    app.add_option("--storages", storagesText, "sqlite, postgresql or both");
    CLI11_PARSE(app, argc, argv);
    lumora::bench::PrintMachine("backend");
    const std::vector<int> clients = ParseClients(clientsText);

    // mkdtemp replaces the six X characters in place, so the string must be mutable and is read as
    // the folder's path only afterwards.
    std::string pattern = (fs::temp_directory_path() / "lumora-backend-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "backend_bench: cannot make a temporary folder\n");
        return 1;
    }
    const fs::path root = pattern;
    // nginx's workers run as "nobody" when started as root: they must read the files.
    ::chmod(root.c_str(), 0755);
    int status = 0;
    // Errors inside end up as a status of 1 instead of leaving main, so the folder is still
    // removed below.
    try {
        const fs::path content = root / "content";
        WriteText(content / "version.json", R"({"version": 1})");
        WriteText(
            content / "markers/online/poster.json",
            R"({"msg": "success", "marker_data": {"id": 1, "video": "{{base}}/files/big.mp4"}})");
        // The same number sizes the file and is what Load expects to receive; 50 MB are 50,000,000
        // bytes.
        const auto fileBytes = static_cast<std::size_t>(fileMb * 1e6);
        fs::create_directories(content / "files");
        WriteRandomFile(content / "files/big.mp4", fileBytes);
        Report("file_size", fileMb, "MB");

        std::map<int, Figures> nginxFigures;
        // A block of its own: when nginx cannot be started, the backend is still measured and only
        // the ratios are missing. nginx is also stopped at the end of this block, so it does not
        // compete with the backend's runs.
        try {
            const int port = FreePort();
            auto nginx = StartNginx(root / "nginx", content / "files", port);
            for (int c : clients) {
                const Figures f =
                    Load("127.0.0.1", port, Work::File, c, seconds, fileBytes, "/big.mp4");
                nginxFigures[c] = f;
                const std::string key = "nginx_file_c" + std::to_string(c);
                Report(key + "_rps", f.rps, "req/s");
                Report(key + "_p99", f.p99Ms, "ms");
                Report(key + "_failures", static_cast<double>(f.failures), "requests");
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "backend_bench: no static peer: %s\n", error.what());
        }

        // Declared outside the loop because the server must outlive the backend processes that
        // connect to it; it is started only when the list asks for it.
        std::optional<lumora::test::PostgresServer> postgres;
        std::stringstream storages(storagesText);
        std::string storage;
        while (std::getline(storages, storage, ',')) {
            std::string database;
            if (storage == "postgresql") {
                postgres.emplace(true); // fsync on, as SQLite's writes are
                if (!postgres->running()) {
                    std::fprintf(stderr, "backend_bench: PostgreSQL did not start: %s\n",
                                 postgres->error().c_str());
                    // Skips this storage alone and leaves the exit status as it is.
                    continue;
                }
                database = postgres->CreateDatabase("bench");
            } else {
                database = (root / "bench.sqlite").string();
            }
            // Chosen once per storage, so all its runs are given the same database although each
            // has its own process.
            std::map<int, double> filePeak;
            for (Work work : {Work::Post, Work::View, Work::File}) {
                for (int c : clients) {
                    Child backend({LUMORA_BACKEND_EXE, "--content", content.string(), "--db",
                                   database, "--port", "0"});
                    const std::string line = backend.FirstLine();
                    const std::string prefix = "listening on http://127.0.0.1:";
                    if (line.rfind(prefix, 0) != 0) {
                        throw std::runtime_error("the backend did not start: " + line);
                    }
                    const int port = std::stoi(line.substr(prefix.size()));
                    const Figures f =
                        Load("127.0.0.1", port, work, c, seconds, fileBytes, "/files/big.mp4");
                    const double peak = backend.PeakMb();
                    backend.Stop();
                    const std::string key = storage + "_" + Name(work) + "_c" + std::to_string(c);
                    Report(key + "_rps", f.rps, "req/s");
                    Report(key + "_p99", f.p99Ms, "ms");
                    Report(key + "_failures", static_cast<double>(f.failures), "requests");
                    Report(key + "_peak_rss", peak, "MB");
                    if (work == Work::File) {
                        filePeak[c] = peak;
                        // Missing when nginx failed before it reached this client count. An rps
                        // ratio above 1 or a p99 ratio below 1 favours the backend.
                        if (auto it = nginxFigures.find(c); it != nginxFigures.end()) {
                            Report(key + "_rps_ratio_to_nginx", f.rps / it->second.rps, "ratio");
                            Report(key + "_p99_ratio_to_nginx", f.p99Ms / it->second.p99Ms,
                                   "ratio");
                        }
                    }
                }
            }
            // The map is sorted by client count, so its ends are the fewest and the most clients
            // whatever order was given: 20 MB at 1 client and 24 MB at 200 give 1.2. Repeated
            // counts share one entry, so "50,50" reports nothing here.
            if (filePeak.size() > 1) {
                Report(storage + "_file_peak_rss_ratio_most_to_fewest_clients",
                       filePeak.rbegin()->second / filePeak.begin()->second, "ratio");
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "backend_bench: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
