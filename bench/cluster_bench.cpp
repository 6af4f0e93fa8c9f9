// The backend cluster of scripts/cluster.sh measured on loopback: the viewer's requests through
// nginx with 1, 2 and 4 backends at 200 clients (their ratio to one backend, the cores each
// used, p99), one backend killed and restarted under load, PostgreSQL restarted under load,
// 100 slow readers of a large file, and cloud recognition across 4 shards beside one index of a
// shard's size. Every figure is one JSON line. Loops are bounded; nothing leaves 127.0.0.1.
//
// The recognition's target sets are built once (four build threads) into the scratch folder and
// kept there for the next run. Run from the source tree: it calls scripts/cluster.sh.
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BackendTestSupport.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/engine/Debug.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Each figure goes out as one JSON object on its own line. std::endl flushes it, so the figures
// already measured stay visible if a later part of a long run stops early.
void Emit(const std::string& metric, double value, const std::string& unit) {
    std::cout << Json{{"bench", "cluster_bench"},
                      {"metric", metric},
                      {"value", value},
                      {"unit", unit}}
                     .dump()
              << std::endl;
}

// Seconds on the steady clock since start. Clock here is std::chrono::steady_clock, so a change of
// the system time during a load cannot distort a rate or a latency.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The values come in by copy, so sorting leaves the caller's vector as it was. The rank is rounded
// down and nothing is interpolated: with 100 values a share of 0.99 gives 0.99 * 99 = 98.01, so
// index 98, the second largest. A share of 1.0 gives the maximum and an empty vector gives 0.
double Percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

// A file that cannot be opened gives an empty string instead of an error. The /proc readers below
// depend on this, since a process may end between being listed and being read.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Removes whitespace from the end only. The cast to unsigned char is needed because std::isspace
// is undefined for negative char values.
std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

// Runs the command through the shell and gives its exit code. A shell that did not exit normally,
// for instance one ended by a signal, is reported as 128, so callers that compare with 0 see a
// failure.
int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Processor seconds a process (with its reaped children) has used.
double CpuSeconds(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the fields are counted from the last one. An empty stat, as of a process that has gone,
    // has none and counts as 0 seconds.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // Skipping the parenthesis and the space after it makes the state element 0 of the list. Field
    // n of the line is therefore element n - 3: utime, field 14, is element 11 and stime, field
    // 15, is element 12, which is why at least 13 elements are required.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> all;
    while (fields >> field) {
        all.push_back(field);
    }
    // After the name: state is field 3 of the line, utime 14, stime 15.
    if (all.size() < 13) {
        return 0;
    }
    // The kernel gives both times in clock ticks. With 100 ticks a second, 250 user ticks and 50
    // system ticks make 3.0 seconds.
    return (std::stod(all[11]) + std::stod(all[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processes whose parent is `pid` (nginx's workers).
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> children;
    // Walks all of /proc, where the entries with purely numeric names are processes. The result is
    // a snapshot: main takes it before a load and uses the same list afterwards, so that both
    // readings concern the same processes.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        const std::string stat = ReadFile(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        // The process ended after the directory was listed, so its stat is empty and it is passed
        // over.
        if (close == std::string::npos) {
            continue;
        }
        // After the name come the state and then the parent's pid: "42 (nginx) S 7 ..." yields S
        // and 7, so 42 is a child of 7.
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == pid) {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

// Resident memory in kB, from the VmRSS line of the process's status. std::stol skips the padding
// before the number and stops at the unit. A process that is gone, or has no such line, gives 0.
long RssKb(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// A lumora-backend started by the bench itself.
struct Backend {
    // -1 means there is no process to stop. StartBackend returns it for a backend that ended
    // during its start, and StopBackend sets it once the process is reaped.
    pid_t pid = -1;
    int port = 0;
};

// Starts a backend and waits until its log says it is listening, so a caller can normally send
// requests as soon as this returns. The given arguments are passed after the address. Both output
// streams go to the log, which is also how readiness is detected.
Backend StartBackend(const std::string& exe, std::vector<std::string> args, int port,
                     const fs::path& log) {
    args.insert(args.begin(), {exe, "--host", "127.0.0.1", "--port", std::to_string(port)});
    // execv takes mutable char pointers and a null at the end. The pointers refer into the strings
    // of args, so args must not change once this list is built.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The kill part calls this while the load threads are running, and the child then holds a copy
    // of the calling thread alone. Another thread may have held the allocator's lock at the fork,
    // so the argument list is built beforehand and the child makes nothing but plain system calls
    // until execv.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // O_TRUNC empties a log kept from an earlier run, whose own "listening on" line would
        // otherwise count as this start.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Polls every 100 ms, 6000 times at most, so about ten minutes, which leaves time for a
    // backend that loads a large target set. If the time runs out, the pid is still returned, so
    // that StopBackend can end the process.
    for (int i = 0; i < 6000; ++i) {
        if (ReadFile(log).find("listening on") != std::string::npos) {
            return {pid, port};
        }
        // WNOHANG makes this a check without waiting. It notices a backend that exited early,
        // including the 127 of a failed execv, and reaps it. The empty Backend returned then keeps
        // StopBackend from signalling a pid that no longer belongs to the bench.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            std::cerr << "cluster_bench: backend did not start:\n" << ReadFile(log) << "\n";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {pid, port};
}

// SIGTERM asks the backend to end, and the wait without a time limit both reaps it and holds the
// caller until it has gone, so its port and processor time are free for the next measurement. A
// second call on the same Backend does nothing.
void StopBackend(Backend& backend) {
    if (backend.pid > 0) {
        ::kill(backend.pid, SIGTERM);
        ::waitpid(backend.pid, nullptr, 0);
        backend.pid = -1;
    }
}

// The cluster of scripts/cluster.sh in the scratch folder.
struct Cluster {
    // root is the source tree with the script, dir is the cluster's working folder and content is
    // what the backends serve. main sets these along with exe and port before the first Up.
    fs::path root, dir, content;
    std::string exe;
    int port = 0;
    int backends = 0;

    // Inside the struct this name hides the free function Run, which is why Up and Down write
    // ::Run when they call the shell.
    fs::path Run(const std::string& name) const { return dir / "run" / name; }
    // std::stoi stops at a line end after the number, so the file needs no trimming. It throws
    // when the file is missing or empty, so this may be called only while the cluster is up.
    pid_t Pid(const std::string& name) const { return std::stoi(ReadFile(Run(name + ".pid"))); }
    // True when the script exits with 0. Its standard output is dropped, because the bench's own
    // output must stay one JSON object per line, while its errors still reach the terminal.
    bool Up(int count) {
        backends = count;
        return ::Run("bash '" + (root / "scripts/cluster.sh").string() + "' up --dir '" +
                     dir.string() + "' --content '" + content.string() + "' --backends " +
                     std::to_string(count) + " --port " + std::to_string(port) +
                     " --backend-exe '" + exe + "' >/dev/null") == 0;
    }
    // The result is ignored and all output dropped, so main can also call this at the start, when
    // there may be no cluster to stop.
    void Down() const {
        ::Run("bash '" + (root / "scripts/cluster.sh").string() + "' down --dir '" + dir.string() +
              "' >/dev/null 2>&1");
    }
    // A host that is an absolute path makes libpq connect through the Unix socket in that folder.
    // The restart in the postgres part passes the same folder to the server with -k, and the two
    // must stay equal.
    std::string Database() const {
        return "host=" + (dir / "pg").string() + " user=lumora dbname=lumora";
    }
};

// Unique log-post ids acknowledged by the front door, and what else happened, per request kind.
struct Tally {
    // Guards the two vectors. The counters are atomic, so the client threads can raise them
    // without taking it.
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    // failed is the sum of postsFailed and getsFailed when Load fills the tally. reasoned counts
    // those failures that came as a 5xx whose body holds "reason_en".
    std::atomic<long> ok{0}, failed{0}, postsFailed{0}, getsFailed{0}, reasoned{0};
    std::vector<double> latencies;
};

// `clients` threads on kept-alive connections for `seconds`, each making the viewer's requests
// in turn: the version, a log post (a unique uid), a view count, a content file.
void Load(int port, int clients, double seconds, Tally& tally, bool withFiles = true,
          const std::string& tag = "", bool readsOnly = false) {
    std::vector<std::thread> threads;
    // One shared end time for all clients. A request begun just before it still runs to
    // completion, so a load lasts somewhat longer than asked and callers divide by the measured
    // time, not by seconds.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    for (int c = 0; c < clients; ++c) {
        // Captured by reference except for the client number, which the loop goes on changing. The
        // references stay valid because every thread is joined before Load returns.
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_connection_timeout(std::chrono::seconds(5));
            client.set_read_timeout(std::chrono::seconds(20));
            // Each thread gathers its latencies and acknowledged uids privately and merges them
            // once at its end, so the clients do not compete for the mutex while they are being
            // measured.
            std::vector<double> mine;
            std::vector<std::string> acked;
            // Starting at the client's own number spreads the kinds from the first moment: with
            // four kinds, client 0 begins with the version, client 1 with a log post, client 2
            // with a view count and client 3 with a file. Without this all clients would send the
            // same kind together.
            for (long i = c; Clock::now() < end; ++i) {
                const int kind = readsOnly ? 0 : static_cast<int>(i % (withFiles ? 4 : 3));
                const auto begin = Clock::now();
                // An empty result that tests false until one of the branches assigns the real
                // answer.
                httplib::Result res{nullptr, httplib::Error::Unknown};
                std::string uid;
                if (kind == 0) {
                    res = client.Get("/v2/api/mobile_api_version");
                } else if (kind == 1) {
                    // Client and step together make the uid unique within one load: client 3 at
                    // step 7 sends "3-7" after the tag. Separate loads repeat these pairs, so a
                    // load whose posts are checked afterwards needs a tag of its own.
                    uid = tag + std::to_string(c) + "-" + std::to_string(i);
                    res = client.Post("/v2/api/mobile_add_log_by_marker",
                                      httplib::Params{{"target_id", "poster"},
                                                      {"uid", uid},
                                                      {"platform", "Android"},
                                                      {"activity", "scanning"}});
                } else if (kind == 2) {
                    res = client.Get("/v2/api/plus_view?id=1");
                } else {
                    res = client.Get("/files/thumbs/poster.png");
                }
                // Failed requests are timed too, so timeouts and refusals count in the percentiles
                // as well as in the failure counters.
                mine.push_back(Since(begin));
                const bool ok = res && res->status == 200;
                if (ok) {
                    ++tally.ok;
                    // Only a post answered with 200 is recorded. These are the uids the database
                    // must hold afterwards, and Check looks for each of them.
                    if (kind == 1) {
                        acked.push_back(uid);
                    }
                } else {
                    ++tally.failed;
                    ++(kind == 1 ? tally.postsFailed : tally.getsFailed);
                    if (res && res->status >= 500 &&
                        res->body.find("reason_en") != std::string::npos) {
                        ++tally.reasoned;
                    }
                    // Without an answer, a refused connection for example, the call can return at
                    // once. The short pause keeps the client from spinning and taking processor
                    // time from the servers under test.
                    if (!res) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                }
            }
            std::lock_guard lock(tally.mutex);
            tally.latencies.insert(tally.latencies.end(), mine.begin(), mine.end());
            tally.acknowledged.insert(tally.acknowledged.end(), acked.begin(), acked.end());
        });
    }
    for (auto& t : threads) {
        t.join();
    }
}

// How many of `uids` PostgreSQL holds, and how many rows hold a uid twice.
struct Stored {
    // The -1 values remain when the database cannot be reached, so a check that did not take place
    // is not mistaken for one that found nothing missing.
    long missing = -1;
    long duplicates = -1;
    long rows = -1;
};

Stored Check(const std::string& conninfo, const std::vector<std::string>& uids,
             const std::string& tag) {
    Stored stored;
    PGconn* db = PQconnectdb(conninfo.c_str());
    if (PQstatus(db) != CONNECTION_OK) {
        std::cerr << "cluster_bench: " << PQerrorMessage(db);
        PQfinish(db);
        return stored;
    }
    // The tag selects the rows of this one load among everything in the table. It goes in as a
    // query parameter, and the tags used here hold no LIKE wildcards, so the percent sign at the
    // end is the only one.
    const std::string like = tag + "%";
    const char* params[] = {like.c_str()};
    PGresult* result = PQexecParams(db, "SELECT uid FROM log_posts WHERE uid LIKE $1", 1, nullptr,
                                    params, nullptr, nullptr, 0);
    // A multiset keeps repeated uids, which is what makes the duplicates visible below.
    std::multiset<std::string> rows;
    for (int i = 0; i < PQntuples(result); ++i) {
        rows.insert(PQgetvalue(result, i, 0));
    }
    PQclear(result);
    PQfinish(db);
    stored.rows = static_cast<long>(rows.size());
    stored.missing = 0;
    // Looks up each acknowledged uid among the stored rows. Rows whose uid was not acknowledged do
    // not matter here; they still count in rows.
    for (const auto& uid : uids) {
        stored.missing += rows.count(uid) == 0;
    }
    // Every row beyond the first for a uid is a duplicate: the rows a, a, a, b are 4 rows with 2
    // distinct uids, which gives 2 duplicates.
    const std::set<std::string> distinct(rows.begin(), rows.end());
    stored.duplicates = static_cast<long>(rows.size() - distinct.size());
    return stored;
}

// Health requests on fresh connections while something else goes on: their latencies.
std::vector<double> Health(int port, int count) {
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        // A new client each time makes the latency include setting up the connection, so a server
        // too busy to accept new ones shows in the figure.
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(30));
        const auto begin = Clock::now();
        auto res = client.Get("/connectivity");
        // A failed request is entered as 30 seconds, the same as the read timeout, so a refusal
        // cannot pass for a fast answer.
        latencies.push_back(res && res->status == 200 ? Since(begin) : 30.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return latencies;
}

// `count` readers that ask for `path` and never read.
std::vector<std::unique_ptr<test::RawConnection>> SlowReaders(int port, const std::string& path,
                                                              int count) {
    std::vector<std::unique_ptr<test::RawConnection>> readers;
    for (int i = 0; i < count; ++i) {
        readers.push_back(std::make_unique<test::RawConnection>(port, 16 * 1024));
        readers.back()->Send("GET " + path + " HTTP/1.1\r\nHost: slow\r\n\r\n");
    }
    // Gives the server time to take up the requests and fill the buffers of connections nobody
    // reads. The caller must keep the returned vector for as long as the readers should stay
    // connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return readers;
}

std::string PgCtl() {
    // Among the installed versions that have pg_ctl, the path that sorts last as text is taken.
    // The comparison is of strings, not of version numbers.
    std::string best;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql")) {
        if (fs::exists(entry.path() / "bin/pg_ctl")) {
            best = std::max(best, (entry.path() / "bin/pg_ctl").string());
        }
    }
    // pg_ctl refuses to run as root, so a bench started as root runs it as nobody. The result is
    // the beginning of a shell command, to which main adds the data folder and the action.
    return (::geteuid() == 0 ? "runuser -u nobody -- " : "") + best;
}

// ---- recognition ----

cv::Mat TargetPicture(int shard, int i) {
    // The seed alone decides the picture, so Frames can draw a target again without opening the
    // set that holds it. Shard 0 uses seeds from 1000000 and shard 1 from 2000000. With at most
    // 50000 targets per shard the ranges cannot meet.
    return PictureGenerator::Picture(static_cast<uint64_t>(1000000 * (shard + 1) + i), {480, 360});
}
// Shard 2, target 17 is "s2-17". main takes the number back from the fourth character on for shard
// 0, so a change of this form must be made there too.
std::string TargetName(int shard, int i) {
    return "s" + std::to_string(shard) + "-" + std::to_string(i);
}

struct Frame {
    std::string jpeg;
    std::string expected; // empty: none of the targets is in view
};

// 960x720 phone frames of random targets at 0.35-0.8 of the frame width, turned up to 35
// degrees; every fifth frame shows a picture that is in no set.
std::vector<Frame> Frames(int shards, int perShard, int count) {
    SyntheticCameraOptions options;
    options.width = 960;
    options.height = 720;
    // Both seeds are fixed, so the same arguments give the same frames in every run. The draws
    // share one sequence: an extra draw anywhere in the loop changes every frame after it.
    options.seed = 91;
    cv::RNG rng(91);
    std::vector<Frame> frames;
    for (int f = 0; f < count; ++f) {
        SyntheticCamera camera(options);
        Frame frame;
        cv::Mat picture;
        if (f % 5 == 4) {
            // These seeds start far above those of TargetPicture, whose largest is below 9
            // million, so the picture belongs to no set. expected stays empty, and a name in the
            // answer counts as a false find.
            picture = PictureGenerator::Picture(900000000ULL + f, {480, 360});
        } else {
            const int shard = rng.uniform(0, shards);
            const int i = rng.uniform(0, perShard);
            picture = TargetPicture(shard, i);
            frame.expected = TargetName(shard, i);
        }
        camera.AddPicture("shown", picture, 0.3);
        ViewPlacement p;
        p.scale = rng.uniform(0.35, 0.8);
        // The sideways freedom shrinks as the picture grows, to keep it in the frame. At scale 0.8
        // room is 0.09, so the centre lies between 0.41 and 0.59 and the right edge reaches 0.99
        // at most before tilt and roll. At 0.35 room is about 0.29.
        const double room = 0.45 * (1 - p.scale);
        p.centre = {rng.uniform(0.5 - room, 0.5 + room), rng.uniform(0.42, 0.58)};
        p.tiltX = rng.uniform(-35.0, 35.0);
        p.roll = rng.uniform(-15.0, 15.0);
        camera.ShowAt(0, p);
        CameraFrame pixels;
        camera.Read(pixels, PixelFormat::RGB24);
        cv::Mat bgr;
        cv::cvtColor(pixels.pixels, bgr, cv::COLOR_RGB2BGR);
        std::vector<uchar> bytes;
        cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 80});
        frame.jpeg.assign(bytes.begin(), bytes.end());
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct Recognition {
    // withTarget counts the answered frames that had a target in view and is the base of the
    // recall. falseFound counts wrong names, whether or not a target was in view. Failed requests
    // go to errors and to none of the others.
    int withTarget = 0, found = 0, falseFound = 0, errors = 0;
    std::vector<double> latencies;
};

// Every frame `rounds` times from `clients` threads; recall, false founds and latencies.
Recognition Recognize(int port, const std::vector<Frame>& frames, int clients, int rounds) {
    Recognition r;
    std::mutex mutex;
    std::atomic<int> next{0};
    const int total = static_cast<int>(frames.size()) * rounds;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(std::chrono::seconds(30));
            // The threads draw frame numbers from one shared counter, so each number is sent once
            // however fast the single threads are. 60 frames and 5 rounds make 300 requests, and
            // number 125 is frame 5 in its third round.
            for (int i = next++; i < total; i = next++) {
                const Frame& f = frames[static_cast<std::size_t>(i) % frames.size()];
                const auto begin = Clock::now();
                auto res = client.Post("/v1/cloud/recognize", f.jpeg, "image/jpeg");
                const double took = Since(begin);
                std::string name;
                bool ok = res && res->status == 200;
                if (ok) {
                    // Parsing with exceptions turned off gives a discarded value for a malformed
                    // body. That is not an object, so the name stays empty and the frame counts as
                    // nothing found instead of ending the thread with an exception.
                    const Json answer = Json::parse(res->body, nullptr, false);
                    if (answer.is_object() && answer.contains("target") &&
                        answer["target"].is_object()) {
                        name = answer["target"].value("name", "");
                    }
                }
                // Taken after the request and the parsing, so the clients do not wait for each
                // other while a recognition runs. It guards all fields of r until the end of this
                // pass, the early continue included.
                std::lock_guard lock(mutex);
                r.latencies.push_back(took);
                if (!ok) {
                    ++r.errors;
                    continue;
                }
                if (!f.expected.empty()) {
                    ++r.withTarget;
                }
                // A right name is a find. Any other name is a false find, also when a different
                // target was in view. No name on a frame with a target adds to withTarget alone
                // and so lowers the recall.
                if (!name.empty() && name == f.expected) {
                    ++r.found;
                } else if (!name.empty()) {
                    ++r.falseFound;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    return r;
}

void Report(const std::string& key, const Recognition& r) {
    // With 48 frames showing a target and 45 of them named rightly this gives 93.75. Without any
    // such frame it gives 0 instead of dividing by zero.
    Emit(key + "_recall", r.withTarget ? 100.0 * r.found / r.withTarget : 0, "%");
    Emit(key + "_false_found", r.falseFound, "frames");
    Emit(key + "_errors", r.errors, "requests");
    Emit(key + "_p50", Percentile(r.latencies, 0.5) * 1e3, "ms");
    Emit(key + "_p99", Percentile(r.latencies, 0.99) * 1e3, "ms");
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Backend cluster benchmark (loopback)"};
    std::string scratch = "build/cluster-bench";
    int perShard = 5000;
    int shards = 4;
    double seconds = 6;
    int clients = 200;
    int basePort = 28400;
    bool quick = false;
    std::string only;
    cli.add_option("--scratch", scratch, "Folder for the cluster and the kept target sets")
        ->capture_default_str();
    cli.add_option("--targets-per-shard", perShard, "Targets in each recognition shard")
        ->capture_default_str()
        ->check(CLI::Range(10, 50000));
    cli.add_option("--shards", shards, "Recognition shards")
        ->capture_default_str()
        ->check(CLI::Range(1, 8));
    cli.add_option("--seconds", seconds, "Length of each load")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 60.0));
    cli.add_option("--clients", clients, "Concurrent clients of the throughput loads")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
    cli.add_option("--port", basePort, "First of the ports used on 127.0.0.1")
        ->capture_default_str();
    cli.add_option("--only", only, "Run one part: throughput, kill, postgres, slow, recognition");
    cli.add_flag("--quick", quick, "Small sizes and short loads, to try the bench");
    CLI11_PARSE(cli, argc, argv);
    // --quick puts a ceiling on the sizes and does not replace them: 100 targets per shard stay
    // 100, while the default of 5000 becomes 200.
    if (quick) {
        perShard = std::min(perShard, 200);
        seconds = std::min(seconds, 2.0);
    }
    Debug::SetEchoToStderr(false);
    // Without --only every part runs. Each part starts the processes it needs and stops them at
    // its end, so any of them can be run alone.
    const auto want = [&only](const char* part) { return only.empty() || only == part; };
    Emit("machine_cores", std::thread::hardware_concurrency(), "cores");
    {
        double load = 0;
        // The first number in the file is the load average over the last minute. Printed before
        // anything starts, it shows whether the machine was already busy.
        std::ifstream("/proc/loadavg") >> load;
        Emit("machine_load_average", load, "runnable");
    }

    Cluster cluster;
    cluster.root = fs::current_path();
    if (!fs::exists(cluster.root / "scripts/cluster.sh")) {
        std::cerr << "cluster_bench: run it from the source tree (scripts/cluster.sh)\n";
        return 2;
    }
    fs::create_directories(scratch);
    // Made absolute because these paths are handed to the script and to other processes, and
    // because libpq treats a host as a socket folder when it begins with a slash.
    const fs::path scratchDir = fs::absolute(scratch);
    // As root, PgCtl runs as another user, who must be able to enter this folder to reach the
    // database below it.
    fs::permissions(scratchDir, fs::perms::others_exec | fs::perms::others_read,
                    fs::perm_options::add);
    cluster.dir = scratchDir / "cluster";
    cluster.content = scratchDir / "content";
    cluster.exe = LUMORA_BACKEND_EXE;
    cluster.port = basePort;
    // The sample content, with a large file for the slow readers.
    fs::remove_all(cluster.content);
    fs::copy(cluster.root / "tools/backend/content", cluster.content, fs::copy_options::recursive);
    {
        std::ofstream big(cluster.content / "files/big.bin", std::ios::binary);
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 10; ++i) {
            big << chunk;
        }
    }
    // Stops a cluster that an interrupted run may have left in the same folder, before a new one
    // needs its ports.
    cluster.Down();

    // Throughput with 1, 2 and 4 backends.
    if (want("throughput")) {
        double single = 0, singleReads = 0;
        // One backend has to come first, since its rates are the base for the ratios of the runs
        // with 2 and 4.
        for (const int count : {1, 2, 4}) {
            if (!cluster.Up(count)) {
                std::cerr << "cluster_bench: the cluster did not start\n";
                return 1;
            }
            std::vector<pid_t> pids;
            for (int i = 1; i <= count; ++i) {
                pids.push_back(cluster.Pid("backend-" + std::to_string(i)));
            }
            const pid_t nginx = cluster.Pid("nginx");
            const pid_t postmaster =
                std::stoi(ReadFile(cluster.dir / "pg/data/postmaster.pid").substr(0, 12));
            const auto cpuOf = [](const std::vector<pid_t>& processes) {
                double total = 0;
                for (pid_t p : processes) {
                    total += CpuSeconds(p);
                }
                return total;
            };
            // One second of load whose figures are dropped, so that connections and caches are in
            // place before the first measured load.
            Tally warm;
            Load(cluster.port, clients, 1.0, warm);
            // The viewer's mix, then the version request alone (no database write).
            for (const bool reads : {false, true}) {
                // Taken again for each load, because the worker and database processes may have
                // changed since the one before.
                const std::vector<pid_t> workers = Children(nginx);
                const std::vector<pid_t> database = Children(postmaster);
                const double backendBefore = cpuOf(pids), nginxBefore = cpuOf(workers),
                             dbBefore = cpuOf(database), clientBefore = CpuSeconds(::getpid());
                Tally tally;
                const auto start = Clock::now();
                Load(cluster.port, clients, seconds, tally, true, "", reads);
                const double wall = Since(start);
                const double rate = static_cast<double>(tally.ok) / wall;
                const std::string key = std::string(reads ? "version_" : "mix_") +
                                        std::to_string(count) + "_backends_" +
                                        std::to_string(clients) + "_clients";
                Emit(key + "_throughput", rate, "requests/s");
                // Refers to the base of the current kind of load, so the mix and the version
                // request are each compared with their own rate on one backend.
                double& base = reads ? singleReads : single;
                if (count == 1) {
                    base = rate;
                }
                Emit(key + "_ratio_to_1_backend", base > 0 ? rate / base : 0, "ratio");
                // Processor seconds used per second of wall time: 12 seconds used during a load of
                // 6 seconds are 2 cores. The three figures below are formed in the same way, the
                // last one for the bench's own threads.
                Emit(key + "_backend_cores", (cpuOf(pids) - backendBefore) / wall, "cores");
                Emit(key + "_nginx_cores", (cpuOf(workers) - nginxBefore) / wall, "cores");
                Emit(key + "_postgres_cores", (cpuOf(database) - dbBefore) / wall, "cores");
                Emit(key + "_client_cores", (CpuSeconds(::getpid()) - clientBefore) / wall,
                     "cores");
                Emit(key + "_p99", Percentile(tally.latencies, 0.99) * 1e3, "ms");
                Emit(key + "_failed", static_cast<double>(tally.failed), "requests");
            }
            if (count == 1) {
                // The peer: the same backend requests straight to the backend, no nginx.
                Tally direct;
                // The port is read from the file the cluster keeps for this backend. The load then
                // leaves out the content file, so its three kinds of request are compared without
                // the proxy.
                const int port = std::stoi(ReadFile(cluster.Run("backend-1.port")));
                const auto directStart = Clock::now();
                Load(port, clients, seconds, direct, false);
                const double directRate = static_cast<double>(direct.ok) / Since(directStart);
                Emit("backend_requests_1_backend_direct_throughput", directRate, "requests/s");
                Emit("backend_requests_1_backend_direct_p99",
                     Percentile(direct.latencies, 0.99) * 1e3, "ms");
            }
            cluster.Down();
        }
    }

    // One backend killed under load and restarted: retried where it may be, every
    // acknowledged log post stored once, the backend back in rotation.
    if (want("kill")) {
        if (!cluster.Up(2)) {
            return 1;
        }
        const pid_t victim = cluster.Pid("backend-2");
        // Must be read while the backend is alive, because its /proc entry goes away with it. The
        // arguments stand one after another, each ended by a zero byte, which the loop below uses
        // to split them.
        std::string cmdline = ReadFile("/proc/" + std::to_string(victim) + "/cmdline");
        std::vector<std::string> args;
        for (std::size_t at = 0; at < cmdline.size();) {
            const std::size_t end = cmdline.find('\0', at);
            args.push_back(cmdline.substr(at, end - at));
            at = end + 1;
        }
        Tally tally;
        // The bench's pid in the tag keeps the posts of this run apart from those of an earlier
        // run in the same database.
        const std::string tag = "kill-" + std::to_string(::getpid()) + "-";
        std::size_t logAt = 0;
        Backend restarted;
        // Killed at a quarter, restarted at half; nginx tries a failed backend again after its
        // fail_timeout (3 s), so the last 1.5 s show whether it rejoined.
        const double span = std::max(seconds, 10.0);
        std::thread chaos([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(span / 4));
            ::kill(victim, SIGKILL);
            std::this_thread::sleep_for(std::chrono::duration<double>(span / 4));
            // The same command line, but for the address the bench gives again.
            std::vector<std::string> rest;
            for (std::size_t i = 1; i < args.size(); ++i) {
                // Drops the option together with its value, since StartBackend puts its own --host
                // and --port in front.
                if (args[i] == "--host" || args[i] == "--port") {
                    ++i;
                } else {
                    rest.push_back(args[i]);
                }
            }
            restarted =
                StartBackend(args[0], rest, std::stoi(ReadFile(cluster.Run("backend-2.port"))),
                             cluster.Run("backend-2-restarted.log"));
            std::this_thread::sleep_for(std::chrono::duration<double>(span / 2 - 1.5));
            // Remembers how long the access log is now, so that only requests logged after this
            // point are examined for the restarted backend.
            logAt = fs::file_size(cluster.Run("nginx-access.log"));
        });
        Load(cluster.port, clients, span, tally, true, tag);
        // The thread writes restarted and logAt, so both may be read only after this join.
        chaos.join();
        // rows less duplicates is the number of distinct uids stored, and acknowledged less
        // missing is how many of them were acknowledged; the difference is reported below. 105
        // rows with 1 duplicate, 100 acknowledged and none missing give 104 - 100 = 4 posts stored
        // without an acknowledgement.
        const Stored stored = Check(cluster.Database(), tally.acknowledged, tag);
        const std::string log = ReadFile(cluster.Run("nginx-access.log")).substr(logAt);
        // A line end left on the port would keep the search below from ever matching, so it is
        // trimmed off.
        const std::string port2 = "127.0.0.1:" + Trimmed(ReadFile(cluster.Run("backend-2.port")));
        std::size_t afterRestart = 0, toRestarted = 0;
        // Each upstream field is one logged request, and the 10 added to the position is the
        // length of the text searched for. The address is looked for anywhere inside the quotes,
        // so a request passed on to a second backend also counts when one of the two was the
        // restarted one.
        for (std::size_t at = 0; (at = log.find("upstream=\"", at)) != std::string::npos; ++at) {
            ++afterRestart;
            const std::size_t end = log.find('"', at + 10);
            toRestarted += log.substr(at + 10, end - at - 10).find(port2) != std::string::npos;
        }
        Emit("kill_answered", static_cast<double>(tally.ok), "requests");
        Emit("kill_failed_gets", static_cast<double>(tally.getsFailed), "requests");
        Emit("kill_failed_posts", static_cast<double>(tally.postsFailed), "requests");
        Emit("kill_acknowledged_posts", static_cast<double>(tally.acknowledged.size()), "posts");
        Emit("kill_acknowledged_posts_missing", static_cast<double>(stored.missing), "posts");
        Emit("kill_posts_stored_twice", static_cast<double>(stored.duplicates), "posts");
        // Posts the killed backend stored but could not answer: not acknowledged, not resent.
        Emit("kill_unacknowledged_posts_stored",
             static_cast<double>(stored.rows - stored.duplicates -
                                 (static_cast<long>(tally.acknowledged.size()) - stored.missing)),
             "posts");
        Emit("kill_restarted_backend_share_after_restart",
             afterRestart ? 100.0 * static_cast<double>(toRestarted) / afterRestart : 0, "%");
        StopBackend(restarted);
        cluster.Down();
    }

    // PostgreSQL restarted under load: 5xx with a reason while it is down, never a success that
    // stored nothing, and recovery soon after it is back.
    if (want("postgres")) {
        if (!cluster.Up(2)) {
            return 1;
        }
        Tally tally;
        const std::string tag = "pg-" + std::to_string(::getpid()) + "-";
        const std::string pgctl = PgCtl() + " -D '" + (cluster.dir / "pg/data").string() + "'";
        std::atomic<double> backAt{0};
        const auto loadStart = Clock::now();
        std::thread chaos([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 3));
            // An immediate stop ends the server without a clean shutdown, so the next start has to
            // recover from the write-ahead log. This tests that acknowledged posts were really on
            // disk.
            Run(pgctl + " -m immediate -w stop >/dev/null 2>&1");
            std::this_thread::sleep_for(std::chrono::seconds(2));
            Run(pgctl + " -l '" + (cluster.dir / "pg/postgres.log").string() + "' -w -o \"-k " +
                (cluster.dir / "pg").string() + " -c listen_addresses=''\" start >/dev/null 2>&1");
            // The -w of the start command makes pg_ctl wait until the server is ready, so this is
            // the moment of its return, on the same time scale as the posts.
            backAt = Since(loadStart);
        });
        // Log posts alone, timed, so the first success after the return is seen.
        std::mutex mutex;
        std::vector<std::pair<double, bool>> posts;
        std::vector<std::thread> threads;
        const auto end = loadStart + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(seconds + 2));
        for (int c = 0; c < 50; ++c) {
            threads.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", cluster.port);
                client.set_keep_alive(true);
                client.set_read_timeout(std::chrono::seconds(20));
                for (long i = 0; Clock::now() < end; ++i) {
                    const std::string uid = tag + std::to_string(c) + "-" + std::to_string(i);
                    auto res = client.Post("/v2/api/mobile_add_log_by_marker",
                                           httplib::Params{{"target_id", "poster"}, {"uid", uid}});
                    const bool ok = res && res->status == 200;
                    std::lock_guard lock(mutex);
                    // Stamped when the answer arrives, not when the request was sent, so a post
                    // held up during the outage and answered after it counts at the time it
                    // succeeded.
                    posts.emplace_back(Since(loadStart), ok);
                    if (ok) {
                        tally.acknowledged.push_back(uid);
                        ++tally.ok;
                    } else {
                        ++tally.failed;
                        if (res && res->status >= 500 &&
                            res->body.find("reason_en") != std::string::npos) {
                            ++tally.reasoned;
                        }
                    }
                    if (!ok) {
                        // The refusals can come quickly while the server is down. The pause, taken
                        // after each failure, keeps 50 clients from flooding the run with them.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        chaos.join();
        double recovered = -1;
        // The threads append in the order they get the lock, so the list is sorted by time before
        // the first success is looked for. The time is the first member of the pair and decides
        // the order.
        std::sort(posts.begin(), posts.end());
        for (const auto& [at, ok] : posts) {
            // With the server back at 4.2 s and the first success from then on at 4.5 s, the
            // recovery is 0.3 s. It stays -1 when no post succeeded after the return.
            if (ok && at >= backAt) {
                recovered = at - backAt;
                break;
            }
        }
        const Stored stored = Check(cluster.Database(), tally.acknowledged, tag);
        Emit("postgres_restart_acknowledged_posts", static_cast<double>(tally.ok), "posts");
        Emit("postgres_restart_refused_posts", static_cast<double>(tally.failed), "posts");
        Emit("postgres_restart_refusals_with_reason_share",
             tally.failed ? 100.0 * static_cast<double>(tally.reasoned) / tally.failed : 100, "%");
        Emit("postgres_restart_acknowledged_not_stored", static_cast<double>(stored.missing),
             "posts");
        Emit("postgres_restart_recovery_after_return", recovered, "s");
        cluster.Down();
    }

    // 100 slow readers of a 10 MB file through nginx, and straight at one backend.
    if (want("slow")) {
        if (!cluster.Up(2)) {
            return 1;
        }
        {
            // The same requests without any slow reader, as the base for the figures that follow.
            const auto idle = Health(cluster.port, 50);
            Emit("health_idle_through_nginx_p99", Percentile(idle, 0.99) * 1e3, "ms");
            // The readers live until the end of this block, so they are still connected during the
            // health requests and gone before the single backend is measured.
            auto readers = SlowReaders(cluster.port, "/files/big.bin", 100);
            const auto busy = Health(cluster.port, 100);
            Emit("health_100_slow_readers_through_nginx_p50", Percentile(busy, 0.5) * 1e3, "ms");
            Emit("health_100_slow_readers_through_nginx_p99", Percentile(busy, 0.99) * 1e3, "ms");
            Emit("health_100_slow_readers_through_nginx_max", Percentile(busy, 1.0) * 1e3, "ms");
        }
        Backend alone = StartBackend(LUMORA_BACKEND_EXE, {"--content", cluster.content.string()},
                                     basePort + 90, cluster.Run("alone.log"));
        {
            auto readers = SlowReaders(alone.port, "/files/big.bin", 100);
            const auto busy = Health(alone.port, 100);
            Emit("health_100_slow_readers_one_backend_p50", Percentile(busy, 0.5) * 1e3, "ms");
            Emit("health_100_slow_readers_one_backend_p99", Percentile(busy, 0.99) * 1e3, "ms");
            Emit("health_100_slow_readers_one_backend_max", Percentile(busy, 1.0) * 1e3, "ms");
        }
        StopBackend(alone);
        cluster.Down();
    }

    // Recognition across shards, beside one index of a shard's size.
    if (want("recognition")) {
        const fs::path sets = scratchDir / "target-sets";
        fs::create_directories(sets);
        TargetDatabaseOptions options;
        options.threads = 4;
        std::vector<fs::path> files;
        for (int s = 0; s < shards; ++s) {
            // The shard number and the size are part of the name, so a run with another size
            // builds its own files and a run with the same size finds these again and skips the
            // build.
            const fs::path file =
                sets / ("shard-" + std::to_string(s) + "-" + std::to_string(perShard) + ".lmt");
            files.push_back(file);
            if (fs::exists(file)) {
                continue;
            }
            const auto start = Clock::now();
            const TargetDatabase db = TargetDatabase::Build(
                perShard,
                [s](int i) {
                    return TargetSource{TargetName(s, i), TargetPicture(s, i), 0.2, {}};
                },
                options);
            db.Save(file.string());
            Emit("target_set_build_seconds_" + std::to_string(perShard) + "_targets_4_threads",
                 Since(start), "s");
        }
        // Smaller indexes of the first set, for the curve of one index's cost with its size.
        std::vector<std::pair<int, fs::path>> curve;
        {
            // The full set is loaded only when one of the smaller indexes is missing, and then
            // once for both.
            std::unique_ptr<TargetDatabase> first;
            for (const int size : {perShard / 4, perShard / 2}) {
                const fs::path file = sets / ("shard-0-first-" + std::to_string(size) + "-of-" +
                                              std::to_string(perShard) + ".lmt");
                if (!fs::exists(file)) {
                    if (!first) {
                        first = std::make_unique<TargetDatabase>(
                            TargetDatabase::Load(files[0].string()));
                    }
                    std::vector<int> ids(static_cast<std::size_t>(size));
                    // The subset holds targets 0 to size - 1 of shard 0. The test further down,
                    // which clears the expected name of targets beyond the index, relies on this.
                    std::iota(ids.begin(), ids.end(), 0);
                    first->Subset(ids, options).Save(file.string());
                }
                curve.emplace_back(size, file);
            }
            // The full size comes last. With 5000 targets per shard the curve is 1250, 2500 and
            // 5000.
            curve.emplace_back(perShard, files[0]);
        }

        const int front = basePort + 70;
        std::vector<Backend> running;
        std::vector<std::string> frontArgs = {"--content", cluster.content.string(),
                                              "--cloud-deadline-ms", "5000"};
        // The shards start before the front process, which gets their addresses as arguments. They
        // use the ports just above its own: with the default base the front is on 28470 and four
        // shards are on 28471 to 28474.
        for (int s = 0; s < shards; ++s) {
            const int port = front + 1 + s;
            running.push_back(StartBackend(
                LUMORA_BACKEND_EXE,
                {"--content", cluster.content.string(), "--cloud-database", files[s].string()},
                port, scratchDir / ("shard-" + std::to_string(s) + ".log")));
            frontArgs.push_back("--cloud-shard");
            frontArgs.push_back("set" + std::to_string(s) +
                                "@http://127.0.0.1:" + std::to_string(port));
        }
        // Read before any recognition is sent, so it shows the shards with their sets loaded and
        // no caches filled by requests.
        long rss = 0;
        for (const Backend& b : running) {
            rss += RssKb(b.pid);
        }
        // VmRSS is in kB, hence the 1024. 400000 kB over 4 shards of 5000 targets come to 20480
        // bytes per target, the rest of each process included.
        Emit("shard_memory_per_target", 1024.0 * rss / (shards * perShard), "bytes");
        Backend frontProcess =
            StartBackend(LUMORA_BACKEND_EXE, frontArgs, front, scratchDir / "front.log");
        const std::vector<Frame> frames = Frames(shards, perShard, quick ? 25 : 60);
        Recognize(front, frames, 4, 1); // warm the shards' reference caches a little
        Report("shards_" + std::to_string(shards) + "x" + std::to_string(perShard) + "_1_client",
               Recognize(front, frames, 1, 1));
        const Recognition fifty = Recognize(front, frames, 50, quick ? 2 : 5);
        Report("shards_" + std::to_string(shards) + "x" + std::to_string(perShard) + "_50_clients",
               fifty);
        // All sharded processes are stopped before the single index is measured, so they take
        // neither memory nor processor time from it.
        StopBackend(frontProcess);
        for (Backend& b : running) {
            StopBackend(b);
        }

        // One index of a shard's size (and smaller ones) on the frames of its own targets.
        const std::vector<Frame> own = Frames(1, perShard, quick ? 25 : 60);
        for (const auto& [size, file] : curve) {
            Backend one = StartBackend(
                LUMORA_BACKEND_EXE,
                {"--content", cluster.content.string(), "--cloud-database", file.string()},
                front + 20 + size % 7, scratchDir / ("one-index-" + std::to_string(size) + ".log"));
            // Frames of targets beyond a smaller index are frames of pictures it does not hold.
            std::vector<Frame> mine = own;
            // For an index of 1250 targets, "s0-1300" is cleared, so naming it would be a false
            // find and missing it costs no recall, while "s0-1249" stays expected. The comparison
            // works on a copy, because own serves every size.
            for (Frame& f : mine) {
                if (!f.expected.empty() && std::stoi(f.expected.substr(3)) >= size) {
                    f.expected.clear();
                }
            }
            Recognize(one.port, mine, 4, 1);
            const Recognition alone1 = Recognize(one.port, mine, 1, 1);
            Report("one_index_" + std::to_string(size) + "_1_client", alone1);
            // The ratios need the same number of targets per index on both sides, so only the full
            // size gets the load of 50 clients. A ratio above 1 means that asking all shards took
            // longer than asking one index.
            if (size == perShard) {
                const Recognition alone50 = Recognize(one.port, mine, 50, quick ? 2 : 5);
                Report("one_index_" + std::to_string(size) + "_50_clients", alone50);
                Emit("fan_out_p50_ratio_50_clients",
                     Percentile(fifty.latencies, 0.5) / Percentile(alone50.latencies, 0.5),
                     "ratio");
                Emit("fan_out_p99_ratio_50_clients",
                     Percentile(fifty.latencies, 0.99) / Percentile(alone50.latencies, 0.99),
                     "ratio");
            }
            StopBackend(one);
        }
    }
    return 0;
}
