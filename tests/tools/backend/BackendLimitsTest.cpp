/*
 * Runs the development backend inside the test process and checks how it treats oversized, slow,
 * idle, excess and misdirected requests. The fixture fills a temporary content folder and sets
 * small limits; a test then adjusts the options and extra files before it constructs the backend,
 * because the options are handed over at that moment. Raw connections serve where the exact bytes,
 * the pace or the closing of the connection matter, and the httplib client serves for ordinary
 * requests. A few tests start the backend's executable instead, to check exit codes and printed
 * messages, and one calls the range resolver directly.
 */
#include <sys/socket.h>
#include <sys/stat.h>

#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "BackendTestSupport.h"
#include "DevBackend.h"
#include "EngineFixture.h"
#include "FileResponse.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tools::DevBackend;
using tools::DevBackendOptions;

// The factor 7 shares no divisor with 26, so the letters run through the whole alphabet (a, h, o,
// ...) before repeating. The i / 251 term moves that cycle on by one letter every 251 bytes: index
// 251 gives (1757 + 1) % 26 = 16, a 'q', where the plain cycle would give 'p'. Content is
// therefore reproducible, yet a slice taken from the wrong offset is likely to differ.
std::string Patterned(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return text;
}

// The backend as an attacker or a careless operator meets it, on small configured limits.
class BackendLimitsTest : public ::testing::Test {
protected:
    // Runs anew for each test, since gtest builds a new fixture object every time, so files and
    // options changed by one test do not reach the next. The body may use `file` and `content`
    // because members are initialised before it.
    BackendLimitsTest() {
        Write(content.path() / "version.json", R"({"version": 3})");
        Write(content.path() / "markers/online/poster.json", R"({"msg": "success"})");
        Write(content.path() / "files/a.bin", file);
        options.contentDir = content.str();
        // Several tests sit exactly on these numbers or one past them, so a change here has to be
        // carried into their cases.
        options.limits.maxHeaderBytes = 2048;
        options.limits.maxHeaderCount = 20;
        options.limits.maxBodyBytes = 1024;
        options.limits.maxRanges = 4;
        // Keeps the test output quiet; the port test puts its own collector here to read the
        // messages.
        options.log = [](const std::string&) {};
    }

    // Uses the options as they stand at the call, so a test makes its changes first. The check is
    // an EXPECT because gtest's fatal ASSERT macros need a function returning void; after a failed
    // start the test therefore goes on with a backend that is not listening.
    std::unique_ptr<DevBackend> StartBackend() {
        auto backend = std::make_unique<DevBackend>(options);
        EXPECT_TRUE(backend->Start());
        return backend;
    }

    // Builds a valid form of exactly `bytes` bytes by padding the uid. The fixed part takes 21
    // bytes, so Form(1024) holds 1003 letters 'u'. `bytes` must be at least 21, or the unsigned
    // subtraction wraps to a huge count.
    std::string Form(std::size_t bytes) {
        std::string body = "target_id=poster&uid=";
        body += std::string(bytes - body.size(), 'u');
        return body;
    }

    // Exactly 1000 bytes long; the range cases below are worked out from that size.
    const std::string file = Patterned(1000);
    TempDir content;
    // A sibling of the content folder for targets that links lead to but that must not be served.
    TempDir outside;
    DevBackendOptions options;
};

TEST_F(BackendLimitsTest, RequestsBeyondTheLimitsAreRefusedWithoutAWorker) {
    // With a single worker, a refused request that kept it occupied would hold up every case after
    // it.
    options.limits.workers = 1;
    auto backend = StartBackend();
    // Every request asks the server to close after its answer, so each is read to the end.
    std::string manyHeaders = "GET /connectivity HTTP/1.1\r\nConnection: close\r\n";
    // Twenty fields plus the Connection line make 21 headers, one above maxHeaderCount.
    for (int i = 0; i < 20; ++i) {
        manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
    }
    std::string twentyHeaders = "GET /connectivity HTTP/1.1\r\nConnection: close\r\n";
    // Nineteen fields plus Connection make exactly 20, which is still accepted: the limit is
    // inclusive.
    for (int i = 0; i < 19; ++i) {
        twentyHeaders += "X-" + std::to_string(i) + ": y\r\n";
    }
    // Each line in `headers` has to bring its own CRLF; the lambda adds only the blank line that
    // ends the head.
    const auto post = [](const std::string& headers, const std::string& body) {
        return "POST /v2/api/mobile_add_log_by_marker HTTP/1.1\r\nConnection: close\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n" +
               headers + "\r\n" + body;
    };
    // The cases pair values on a limit with values past it: a body of 1024 bytes passes, one of
    // 5000 does not. The unending head has no line break at all, so the answer must come from the
    // byte count alone. The announced body of 100000000 bytes is not sent, so its 413 must come
    // from the headers. A chunked body states no length up front and gets 411.
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"headers over the byte limit",
         "GET /connectivity HTTP/1.1\r\nX-Big: " + std::string(4000, 'a') + "\r\n\r\n", 431},
        {"a head that never ends within the limit", "GET /" + std::string(3000, 'a'), 431},
        {"one header too many", manyHeaders + "\r\n", 431},
        {"headers up to the count", twentyHeaders + "\r\n", 200},
        {"a body over the limit", post("Content-Length: 5000\r\n", Form(5000)), 413},
        {"a body over the limit, announced only",
         post("Content-Length: 100000000\r\nExpect: 100-continue\r\n", ""), 413},
        {"a body up to the limit", post("Content-Length: 1024\r\n", Form(1024)), 200},
        {"a chunked body", post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), 411},
        {"two lengths", post("Content-Length: 3\r\nContent-Length: 4\r\n", "abcd"), 400},
        {"a bad length", post("Content-Length: -3\r\n", ""), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new connection per case, since each answer ends with the connection closed.
        RawConnection connection(backend->port());
        ASSERT_TRUE(connection.connected());
        connection.Send(c.request);
        const std::string response = connection.ReadUntilClosed();
        EXPECT_EQ(StatusOf(response), c.status) << response.substr(0, 200);
    }
    // A client that waits for "100 Continue" gets it, and its body is then served.
    RawConnection expecting(backend->port());
    // Only the head goes out here. The body is held back until the interim answer has arrived, as
    // the Expect header promises.
    expecting.Send(post("Content-Length: 100\r\nExpect: 100-continue\r\n", ""));
    const std::string interim = expecting.ReadUntil("\r\n\r\n");
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << interim;
    expecting.Send(Form(100));
    const std::string final = expecting.ReadUntilClosed();
    EXPECT_EQ(StatusOf(final), 200) << final;
    EXPECT_EQ(final.find("100 Continue"), std::string::npos) << "one interim answer only";
    // The two are the 1024-byte form and the 100-byte form sent after the interim answer; the
    // refused posts left no record.
    EXPECT_EQ(backend->Posts().size(), 2u) << "only the posts within the limits were served";
}

TEST_F(BackendLimitsTest, SlowClientsDoNotStallTheOthers) {
    options.limits.workers = 2;
    // Long enough that the unfinished requests are not timed out while the other client is being
    // measured.
    options.limits.requestTimeout = 60s;
    auto backend = StartBackend();
    // Many more trickling clients than workers, each with a head that has not ended.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(std::make_unique<RawConnection>(backend->port()));
        // The head stops in the middle of the X-Wait value, so the backend cannot yet treat the
        // request as complete.
        slow.back()->Send("GET /connectivity HTTP/1.1\r\nHost: slow\r\nX-Wait: ");
    }
    httplib::Client client(backend->baseUrl());
    // Turns a stalled answer into an empty result after 5 s, so the test fails instead of hanging.
    client.set_read_timeout(5s);
    for (int i = 0; i < 5; ++i) {
        auto res = client.Get("/v2/api/mobile_api_version");
        ASSERT_TRUE(res) << "answered while the slow clients hold their connections";
        EXPECT_EQ(res->status, 200);
    }
    // A kept-alive connection with no request holds no worker either.
    httplib::Client keeper(backend->baseUrl());
    keeper.set_keep_alive(true);
    ASSERT_TRUE(keeper.Get("/connectivity"));
    ASSERT_TRUE(client.Get("/connectivity"));
    // The slow ones are still served when they finish.
    slow.front()->Send("1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(slow.front()->ReadUntilClosed()), 200);
}

// Readers that ask for a large file and then take nothing hold no worker: the other clients are
// answered at once, the readers keep their answers, and one that starts reading gets it whole.
TEST_F(BackendLimitsTest, SlowReadersOfLargeFilesHoldNoWorker) {
    // Large enough that an answer does not fit into the small buffers of the stalled readers, so
    // the backend is left with bytes it cannot write yet.
    const std::string big = Patterned(10 * 1024 * 1024 + 5);
    Write(content.path() / "files/videos/big.mp4", big);
    options.limits.workers = 4;
    options.limits.writeTimeout = 60s; // longer than the test: none is cut off meanwhile
    auto backend = StartBackend();
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < 100; ++i) {
        // The first reads its file in the end, with the system's buffer; the others never read.
        readers.push_back(std::make_unique<RawConnection>(backend->port(), i == 0 ? 0 : 16 * 1024));
        ASSERT_TRUE(readers.back()->connected());
        // Only the first reader asks for a close, because it is the one later read to the end of
        // its connection.
        readers.back()->Send(std::string("GET /files/videos/big.mp4 HTTP/1.1\r\n") +
                             (i == 0 ? "Connection: close\r\n\r\n" : "Host: slow\r\n\r\n"));
    }
    std::this_thread::sleep_for(300ms); // every reader's answer under way
    httplib::Client client(backend->baseUrl());
    client.set_read_timeout(5s);
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        auto res = client.Get("/connectivity");
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(res) << "the health request is answered while 100 readers hang on";
        EXPECT_EQ(res->status, 200);
        // Keeps the worst of the five answers, since an average could hide a single stalled one.
        slowest = std::max(slowest, took);
    }
    const auto slowestMs = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
    RecordProperty("slowest_health_ms", static_cast<int>(slowestMs));
    // The goal is 100 ms (cluster_bench measures about 1 ms in release); the bound leaves room
    // for a loaded machine under the sanitizers, while a held worker would take the whole
    // write time-out of 60 s.
    EXPECT_LT(slowestMs, 3000) << "slowest health answer";
    // Starts at 1 because reading from the first connection here would take away the head that the
    // whole-file check below needs. Reading just the heads shows that all the others were answered
    // too.
    for (std::size_t i = 1; i < readers.size(); ++i) {
        EXPECT_EQ(StatusOf(readers[i]->ReadUntil("\r\n\r\n", 5s)), 200)
            << "every reader is answered";
    }
    const std::string whole = readers.front()->ReadUntilClosed(60s);
    EXPECT_EQ(StatusOf(whole), 200);
    // Has to hold before the next line, where the subtraction would otherwise wrap. The body is
    // the tail of the response, so the last big.size() bytes are compared with the file.
    ASSERT_GT(whole.size(), big.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 10 MiB.
    EXPECT_TRUE(whole.substr(whole.size() - big.size()) == big) << "the file arrives whole";
}

// A reader that takes nothing for the write time-out is cut off, and its connection is freed.
TEST_F(BackendLimitsTest, AReaderMakingNoProgressIsCutOff) {
    Write(content.path() / "files/big.bin", Patterned(8 * 1024 * 1024));
    options.limits.writeTimeout = 300ms;
    // With two slots, the two connections opened at the end can both be served only if the stalled
    // one has given up its own.
    options.limits.maxConnections = 2;
    auto backend = StartBackend();
    RawConnection stalled(backend->port(), 16 * 1024);
    stalled.Send("GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    // More than three times the write time-out, with nothing read in between, so the cut-off falls
    // due before the first read.
    std::this_thread::sleep_for(1s);
    // Yields what had already been sent before the cut-off, which is why the size is compared with
    // the full 8 MiB and not with zero.
    const std::string got = stalled.ReadUntilClosed(20s);
    EXPECT_TRUE(stalled.closed());
    EXPECT_LT(got.size(), 8u * 1024 * 1024) << "cut off before the end";
    // Both connection slots are free again.
    RawConnection first(backend->port());
    RawConnection second(backend->port());
    // Sends no Connection: close, so this connection can go on holding its slot while the second
    // is served. Its answer is read up to the "ok" body, not up to a close.
    first.Send("GET /connectivity HTTP/1.1\r\nHost: x\r\n\r\n");
    second.Send("GET /connectivity HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(first.ReadUntil("\r\n\r\nok", 5s)), 200);
    EXPECT_EQ(StatusOf(second.ReadUntilClosed(5s)), 200);
}

TEST_F(BackendLimitsTest, TricklersAndIdleConnectionsAreCutOffInTime) {
    options.limits.requestTimeout = 300ms;
    options.limits.idleTimeout = 200ms;
    auto backend = StartBackend();
    RawConnection trickler(backend->port());
    // The head is 536 bytes long and has no final line break, so it would stay incomplete even if
    // every byte were sent.
    const std::string head = "GET /connectivity HTTP/1.1\r\nX-Slow: " + std::string(500, 'a');
    std::string answer;
    // A byte every 20 ms would take ten seconds; the whole request gets 300 ms.
    for (std::size_t i = 0; i < head.size() && answer.empty(); ++i) {
        trickler.Send(head.substr(i, 1));
        // The short read is both the 20 ms pause between bytes and the check for an early answer,
        // which ends the loop. Each byte is progress, so a limit that restarted with every byte
        // would not trip here.
        answer = trickler.ReadUntilClosed(20ms);
    }
    // The loop stops at the first bytes of the answer; this collects the rest up to the close.
    answer += trickler.ReadUntilClosed(5s);
    EXPECT_EQ(StatusOf(answer), 408) << answer;
    EXPECT_TRUE(trickler.closed());

    // Sends nothing, so no request has begun and the connection ends without a status line, unlike
    // the 408 above.
    RawConnection idle(backend->port());
    EXPECT_EQ(idle.ReadUntilClosed(10s), "") << "closed without an answer";
    EXPECT_TRUE(idle.closed());

    // A kept-alive connection is closed once idle, after its answers.
    RawConnection kept(backend->port());
    kept.Send("GET /connectivity HTTP/1.1\r\nHost: x\r\n\r\n");
    // The request does not ask for a close, so this read returns before its limit only if the
    // backend ends the connection by itself.
    const std::string served = kept.ReadUntilClosed(10s);
    EXPECT_EQ(StatusOf(served), 200);
    EXPECT_TRUE(kept.closed());
}

TEST_F(BackendLimitsTest, ConnectionsBeyondTheLimitAreRefused) {
    options.limits.maxConnections = 3;
    auto backend = StartBackend();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(backend->port()));
        held.back()->Send("GET /connectivity HTTP/1.1\r\nHost: x\r\n\r\n");
        // Waiting for the complete answer makes sure that each connection has been accepted and
        // counted before the fourth one arrives.
        EXPECT_EQ(StatusOf(held.back()->ReadUntil("\r\n\r\nok")), 200);
    }
    // Sends no request: the 503 is the answer to connecting at all.
    RawConnection refused(backend->port());
    EXPECT_EQ(StatusOf(refused.ReadUntilClosed(5s)), 503);
    held.clear();
    // Once they are gone there is room again.
    int status = 0;
    // The backend may notice the closed connections a little later, so the request is repeated,
    // with pauses of about 2 s in total. A request without a result counts as status 0 and is
    // tried again.
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
        httplib::Client client(backend->baseUrl());
        auto res = client.Get("/connectivity");
        status = res ? res->status : 0;
        if (status != 200) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(status, 200);
}

TEST_F(BackendLimitsTest, FilesAreStreamedWithBoundedRanges) {
    const std::string big = Patterned(3 * 1024 * 1024 + 17);
    Write(content.path() / "files/videos/big.mp4", big);
    auto backend = StartBackend();
    httplib::Client client(backend->baseUrl());
    auto whole = client.Get("/files/videos/big.mp4");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_TRUE(whole->body == big);

    // All cases read the 1000-byte file. A suffix of 5 starts at 1000 - 5 = 995, a longer suffix
    // or end is clamped to the file, and a start at 1000 is already past the last byte, 999. Four
    // ranges are allowed; the five one-byte ranges are refused although they touch and would
    // merge, so the count is taken before merging.
    const struct {
        const char* range;
        int status;
        const char* contentRange;
        std::size_t first, length;
    } cases[] = {
        {"bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
        {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=0-,0-,0-,0-", 206, "bytes 0-999/1000", 0, 1000}, // overlaps merge into one
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=0-0,1-1,2-2,3-3,4-4", 416, "bytes */1000", 0, 0}, // more ranges than allowed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto res = client.Get("/files/a.bin", {{"Range", c.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        // A 416 carries no part of the file, so there is no slice to compare.
        if (c.status != 416) {
            EXPECT_EQ(res->body, file.substr(c.first, c.length));
        }
    }

    // Several ranges come as multipart parts, overlapping ones merged, never more than the file.
    auto parts = client.Get("/files/a.bin", {{"Range", "bytes=0-99,50-149,500-599"}});
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->status, 206);
    const std::string type = parts->get_header_value("Content-Type");
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
    // In the body each delimiter is the header's boundary with "--" in front; the final one also
    // has "--" behind it, which the second part check relies on.
    const std::string boundary = "--" + type.substr(type.find('=') + 1);
    EXPECT_EQ(std::to_string(parts->body.size()), parts->get_header_value("Content-Length"));
    EXPECT_EQ(parts->body.rfind(boundary + "\r\n", 0), 0u);
    EXPECT_NE(parts->body.find("Content-Range: bytes 0-149/1000\r\n\r\n" + file.substr(0, 150) +
                               "\r\n" + boundary + "\r\n"),
              std::string::npos);
    EXPECT_NE(parts->body.find("Content-Range: bytes 500-599/1000\r\n\r\n" + file.substr(500, 100) +
                               "\r\n" + boundary + "--\r\n"),
              std::string::npos);
    // The second range asked for must not show up as a part of its own.
    EXPECT_EQ(parts->body.find("bytes 50-"), std::string::npos);

    // HEAD has to announce the length GET would send, without sending the body.
    auto head = client.Head("/files/videos/big.mp4");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(big.size()));
    EXPECT_TRUE(head->body.empty());
}

// Calls the resolver without a server. Its arguments are the header, the file size and the highest
// number of ranges; the resulting ends are inclusive, so a whole 1000-byte file ends at 999.
TEST(FileRangesTest, TwentyFullRangesNeverAskForMoreThanTheFile) {
    std::string header = "bytes=0-";
    for (int i = 1; i < 20; ++i) {
        header += ",0-";
    }
    const auto merged = tools::ResolveRanges(header, 1000, 20);
    ASSERT_EQ(merged.verdict, tools::RangeRequest::Verdict::Partial);
    ASSERT_EQ(merged.ranges.size(), 1u);
    EXPECT_EQ(merged.ranges[0].last, 999u);
    // The same header fails under a limit of 8, even though its twenty ranges would merge into
    // one.
    EXPECT_EQ(tools::ResolveRanges(header, 1000, 8).verdict, tools::RangeRequest::Verdict::TooMany);
    // Adjacent ranges are one; ranges past the end are dropped beside satisfiable ones.
    const auto touching = tools::ResolveRanges("bytes=10-19,20-29,5000-6000", 1000, 8);
    ASSERT_EQ(touching.ranges.size(), 1u);
    EXPECT_EQ(touching.ranges[0].first, 10u);
    EXPECT_EQ(touching.ranges[0].last, 29u);
    // An empty file has no first byte, so even "from 0" cannot be satisfied.
    EXPECT_EQ(tools::ResolveRanges("bytes=0-", 0, 8).verdict,
              tools::RangeRequest::Verdict::Unsatisfiable);
    // The start does not fit into 64 bits; it must count as past the end and not wrap round to a
    // small offset.
    EXPECT_EQ(tools::ResolveRanges("bytes=99999999999999999999999-", 10, 8).verdict,
              tools::RangeRequest::Verdict::Unsatisfiable);
}

TEST_F(BackendLimitsTest, OnlyWhatResolvesInsideTheContentFolderIsServed) {
    Write(outside.path() / "secret.txt", "secret");
    Write(outside.path() / "secret.json", R"({"msg": "success", "secret": true})");
    // Three links lead out of the content folder: to a file, to a directory and, through the
    // markers, to a record. The two after them point back inside, one by an absolute and one by a
    // relative path.
    fs::create_symlink(outside.path() / "secret.txt", content.path() / "files/leak.txt");
    fs::create_directory_symlink(outside.path(), content.path() / "files/elsewhere");
    fs::create_symlink(outside.path() / "secret.json", content.path() / "markers/online/leak.json");
    fs::create_symlink(content.path() / "files/a.bin", content.path() / "files/alias.bin");
    fs::create_symlink("../version.json", content.path() / "files/version.json");
    // Opening a pipe for reading normally blocks until a writer appears, so a backend that opened
    // it like a plain file could hang; the client's read time-out bounds that.
    ASSERT_EQ(::mkfifo((content.path() / "files/pipe").c_str(), 0644), 0);
    auto backend = StartBackend();
    httplib::Client client(backend->baseUrl());
    client.set_read_timeout(5s);
    // Besides the links and the pipe, these ask for a directory, for an absolute path after the
    // prefix and for an encoded "..". The version.json named by the last one does exist, so its
    // 404 comes from the way the path is written.
    for (const char* path : {"/files/leak.txt", "/files/elsewhere/secret.txt", "/files/pipe",
                             "/files/", "/files//etc/passwd", "/files/%2e%2e/version.json"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
    }
    // The id "leak" names the linked record. The answer has to be the one for an unknown marker,
    // with nothing of the target in it.
    auto record =
        client.Post("/v2/api/mobile_add_log_by_marker", httplib::Params{{"target_id", "leak"}});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->body.find("secret"), std::string::npos);
    EXPECT_NE(record->body.find("marker not found"), std::string::npos);
    // Links that stay inside are followed.
    auto alias = client.Get("/files/alias.bin");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->body, file);
    EXPECT_EQ(client.Get("/files/version.json")->status, 200);

    // Swapped while the backend is running, so the link must be caught when the file is requested
    // and not just at start-up. It also shows that the rule covers fixed endpoints as well as
    // /files/.
    fs::remove(content.path() / "version.json");
    fs::create_symlink(outside.path() / "secret.json", content.path() / "version.json");
    auto version = client.Get("/v2/api/mobile_api_version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 404);
}

TEST_F(BackendLimitsTest, FilesCanBeRedirectedToAnObjectStore) {
    // The base ends in a slash and the part after /files/ is appended to it with its escapes kept,
    // so a%20b.mp4 reaches the Location header unchanged.
    options.filesBase = "https://cdn.example.test/lumora/";
    auto backend = StartBackend();
    // Read raw: the client library would decode the Location it shows.
    RawConnection connection(backend->port());
    connection.Send("GET /files/videos/a%20b.mp4 HTTP/1.1\r\nConnection: close\r\n\r\n");
    const std::string answer = connection.ReadUntilClosed();
    EXPECT_EQ(StatusOf(answer), 302);
    EXPECT_NE(answer.find("\r\nLocation: https://cdn.example.test/lumora/videos/a%20b.mp4\r\n"),
              std::string::npos)
        << answer;
    httplib::Client client(backend->baseUrl());
    // A path that climbs out is refused here too, instead of being passed on in a redirect.
    EXPECT_EQ(client.Get("/files/%2e%2e/x")->status, 404);

    // A base with the file scheme is rejected when the backend starts, not when the first file is
    // requested.
    options.filesBase = "file:///etc";
    DevBackend refused(options);
    EXPECT_FALSE(refused.Start());
}

// Behind a load balancer, records name the address clients reach, not the backend's own.
TEST_F(BackendLimitsTest, RecordsNameThePublicAddressWhenGivenOne) {
    // Replaces the fixture's record with one holding the {{base}} placeholder, which the backend
    // fills in when it answers.
    Write(content.path() / "markers/online/poster.json",
          R"({"msg": "success", "video": "{{base}}/files/a.bin"})");
    // The trailing slash must not be doubled: the expected address has a single slash before
    // "files".
    options.publicUrl = "https://front.example.test/";
    auto backend = StartBackend();
    httplib::Client client(backend->baseUrl());
    auto record =
        client.Post("/v2/api/mobile_add_log_by_marker", httplib::Params{{"target_id", "poster"}});
    ASSERT_TRUE(record);
    EXPECT_NE(record->body.find(R"("https://front.example.test/files/a.bin")"), std::string::npos)
        << record->body;
    options.publicUrl = "front.example.test";
    DevBackend refused(options);
    EXPECT_FALSE(refused.Start()) << "not an http(s) address";
}

TEST_F(BackendLimitsTest, PortsAreCheckedAndReported) {
    // Declared before the backends, so it outlives them; the log callback holds a reference to it.
    std::vector<std::string> lines;
    options.log = [&lines](const std::string& line) { lines.push_back(line); };
    auto first = StartBackend();
    // Takes the port the first backend really got, so the clash is certain.
    options.port = first->port();
    DevBackend second(options);
    EXPECT_FALSE(second.Start()) << "a port in use is not shared";
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("port " + std::to_string(first->port())), std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find("in use"), std::string::npos) << lines.back();
    httplib::Client client(first->baseUrl());
    // The failed second start must leave the first backend serving.
    ASSERT_TRUE(client.Get("/connectivity"));

    // 65536 is the first value past the range. Cut to 16 bits, 70000 would become 4464 and -1
    // would become 65535, both usable ports, so the check has to come before any such narrowing.
    for (const int port : {70000, 65536, -1}) {
        options.port = port;
        DevBackend outOfRange(options);
        EXPECT_FALSE(outOfRange.Start()) << port;
        EXPECT_NE(lines.back().find("outside 1-65535"), std::string::npos) << lines.back();
    }
    const auto run = RunBackendExecutable({"--content", content.str(), "--port", "70000"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The executable must not claim to listen before it fails.
    EXPECT_EQ(run.output.find("listening"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("70000"), std::string::npos) << run.output;
    const auto busy =
        RunBackendExecutable({"--content", content.str(), "--port", std::to_string(first->port())});
    EXPECT_EQ(busy.exitCode, 1) << busy.output;
    EXPECT_NE(busy.output.find("already in use"), std::string::npos) << busy.output;
}

} // namespace
} // namespace lumora::test

namespace lumora::test {
namespace {

// What the README says of the backend's limits and its command line is what it does.
TEST_F(BackendLimitsTest, FormPostsAndCommandLinesKeepTheDocumentedLimits) {
    // Drops the fixture's small limits; the 1024-byte body limit would refuse every post below.
    options.limits = tools::ServerLimits{}; // the documented defaults: 64 KiB bodies
    auto backend = StartBackend();
    // 64 KiB is 65536 bytes: that size still passes and 65537 does not. 8193 lies just above 8 KiB
    // and shows that no lower limit applies to forms.
    const struct {
        std::size_t bytes;
        int status;
    } posts[] = {{8 * 1024 + 1, 200}, {40 * 1024, 200}, {64 * 1024, 200}, {64 * 1024 + 1, 413}};
    for (const auto& post : posts) {
        SCOPED_TRACE(post.bytes);
        RawConnection connection(backend->port());
        connection.Send("POST /v2/api/mobile_add_log_by_marker HTTP/1.1\r\nConnection: close\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(post.bytes) + "\r\n\r\n" + Form(post.bytes));
        const std::string answer = connection.ReadUntilClosed();
        EXPECT_EQ(StatusOf(answer), post.status) << answer.substr(0, 300);
        // When the blank line is not found, find returns npos and min turns it into the answer's
        // size. The body is then empty and the check below fails, where substr alone would throw.
        const std::string body = answer.substr(std::min(answer.size(), answer.find("\r\n\r\n")));
        EXPECT_NE(body.find(post.status == 200 ? "\"msg\": \"success\"" : "\"reason_en\""),
                  std::string::npos)
            << "the answer says what happened: " << body.substr(0, 200);
    }
    // A request line past the parser's 8 KiB gets its reason too.
    RawConnection longLine(backend->port());
    longLine.Send("GET /connectivity?x=" + std::string(9000, 'x') +
                  " HTTP/1.1\r\nConnection: close\r\n\r\n");
    const std::string refused = longLine.ReadUntilClosed();
    EXPECT_EQ(StatusOf(refused), 414) << refused.substr(0, 200);
    EXPECT_NE(refused.find("request line too long"), std::string::npos) << refused.substr(0, 300);

    const auto stored = backend->Posts();
    // The three accepted sizes; the refused post is not stored.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.back().markerId, "poster");
    // The uid arrives uncut: 65536 - 21 = 65515 letters.
    EXPECT_EQ(stored.back().uid.size(), 64u * 1024 - std::string("target_id=poster&uid=").size());

    // "12x" begins with a number, so the whole argument must be parsed and not just its leading
    // digits.
    for (const char* port : {"abc", "12x", "-"}) {
        const auto run = RunBackendExecutable({"--content", content.str(), "--port", port});
        EXPECT_EQ(run.exitCode, 1) << port << ": " << run.output;
        EXPECT_NE(run.output.find("--port"), std::string::npos) << run.output;
    }
    EXPECT_EQ(RunBackendExecutable({"--help"}).exitCode, 0);
}

// An IPv6 literal is written in brackets wherever the backend gives its own address.
TEST_F(BackendLimitsTest, AnIpv6AddressIsBracketedInItsUrls) {
    Write(content.path() / "markers/online/poster.json",
          R"({"msg": "success", "video": "{{base}}/files/a.bin"})");
    options.host = "::1";
    // Constructed directly because StartBackend would record a failure, while a machine without
    // IPv6 should only skip the test.
    DevBackend backend(options);
    if (!backend.Start()) {
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    // The port is read after the start, when the backend has its actual one.
    const std::string base = "http://[::1]:" + std::to_string(backend.port());
    EXPECT_EQ(backend.baseUrl(), base);
    EXPECT_EQ(backend.probeUrl(), base + "/connectivity");
    httplib::Client client(backend.baseUrl());
    auto record =
        client.Post("/v2/api/mobile_add_log_by_marker", httplib::Params{{"target_id", "poster"}});
    ASSERT_TRUE(record) << "the bracketed address is one a client can reach";
    EXPECT_NE(record->body.find("\"" + base + "/files/a.bin\""), std::string::npos) << record->body;
    auto file = client.Get("/files/a.bin");
    ASSERT_TRUE(file);
    // The local result hides the fixture's member of the same name, hence this->.
    EXPECT_EQ(file->body, this->file);

    const auto run = RunBackendExecutable({"--content", content.str(), "--host", "::1"});
    // Matches only up to the colon after the bracket, since the command line names no port.
    EXPECT_NE(run.output.find("listening on http://[::1]:"), std::string::npos) << run.output;
}

} // namespace
} // namespace lumora::test
