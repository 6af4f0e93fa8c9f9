/*
 * Drives web requests end to end against the fixture's local test server and checks what both
 * sides saw. A test registers replies on the server, builds a request, sends it and runs frames
 * until it is done, because an outcome reaches the request only in a frame; the blocking send
 * needs no frames. It then compares the result, error text, body and headers with the requests the
 * server recorded and with the entries of a shared downloads folder. Two parameterised suites push
 * tables of odd lengths and failing replies through one set of checks. Later tests cover limits,
 * redirects, aborts and the end of the runtime.
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HttpEngineTest.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Trace.h"
#include "platform/http/WebRequest.h"
#include "platform/http/WebRequestManager.h"
#include "platform/http/WebSettings.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// Coroutines are started on a component, so a test that needs a task needs one; this has no
// behaviour that could disturb the test.
class TaskHost : public Component {};

// The BuildScope lives until the return value has been made, so the object is created and given
// its component inside one scope. Callers get a reference and own nothing.
TaskHost& MakeHost() {
    BuildScope scope;
    return GameObject::Create("host").AddComponent<TaskHost>();
}

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string, the same as an empty file, so use fs::exists where the difference matters.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it
// before the function returns. A file already at the path is replaced.
void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The order is whatever the directory iterator yields, so sort the names before comparing more
// than one. Temporaries show up here too, which is how the tests notice them. A missing folder
// throws.
std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Cycles through the alphabet, so Pattern(28) ends in "zab". A body with bytes lost, repeated or
// swapped is therefore very likely to differ, which a run of one letter would not show.
std::string Pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>('a' + i % 26);
    }
    return out;
}

// A body that takes minutes to arrive; the server notices a client that goes away between drips.
TestReply Dripping() {
    TestReply reply = TestReply::Body(Pattern(200000));
    reply.dripChunk = 100;
    reply.dripInterval = std::chrono::milliseconds(5);
    return reply;
}

class WebRequestTest : public HttpEngineTest {
protected:
    // The downloads member takes its value from the base fixture's dir before this body runs, so
    // the path is ready to be created. Without the folder, downloads would fail and FolderEntries
    // would throw.
    WebRequestTest() { fs::create_directories(downloads); }

    // Sends the request and runs frames until it is done.
    void Run(WebRequest& request) {
        request.Send();
        // An ASSERT leaves only the function it stands in. If the wait runs out, the test is
        // marked as failed but the caller still goes on to its own checks.
        ASSERT_TRUE(RunUntil([&] { return request.isDone(); })) << request.url();
    }

    fs::path downloads = dir.path() / "downloads";
};

TEST_F(WebRequestTest, TaskAwaitsGetAndReadsBodyStatusAndHeaders) {
    TestReply reply = TestReply::Body("hello world", "text/plain");
    reply.headers.emplace_back("X-Marker", "tiger");
    server.Serve("/hello", reply);

    // Starts empty because the request is made inside the task; the task moves it out here so that
    // it can be read after the coroutine has finished.
    std::optional<WebRequest> seen;
    int resumed = 0;
    auto& host = MakeHost();
    // The lambda captures nothing on purpose. Parameters are kept in the coroutine's frame, while
    // captures would live in the lambda object, a temporary that is gone after this statement. The
    // url is taken by value for the same reason; the two references name locals of the test.
    host.StartCoroutine([](std::string url, std::optional<WebRequest>& out, int& count) -> Task<> {
        auto request = WebRequest::Get(url);
        request.Send();
        WebRequest moved = std::move(request); // the transfer follows its handle
        co_await moved;
        ++count;
        out.emplace(std::move(moved));
    }(server.Url("/hello?lang=th"), seen, resumed));

    ASSERT_TRUE(RunUntil([&] { return resumed > 0; }));
    // Extra frames give a wrong second resume the chance to happen; the count must still be 1
    // after them.
    RunFrames(2);
    EXPECT_EQ(resumed, 1);
    const WebRequest& request = *seen;
    EXPECT_EQ(request.result(), WebRequestResult::Success);
    EXPECT_EQ(request.error(), "");
    EXPECT_EQ(request.responseCode(), 200);
    EXPECT_EQ(request.text(), "hello world");
    EXPECT_EQ(request.data().size(), 11u);
    EXPECT_EQ(request.contentLength(), 11u);
    EXPECT_EQ(request.downloadProgress(), 1.0f);
    // Lookup ignores case: the server sends "X-Marker" and it is found as "x-marker". A header
    // that was not sent gives a result that tests false, which is distinct from finding one.
    EXPECT_EQ(request.GetResponseHeader("x-marker"), "tiger");
    EXPECT_EQ(request.GetResponseHeader("CONTENT-TYPE"), "text/plain");
    EXPECT_FALSE(request.GetResponseHeader("X-Absent"));

    const auto recorded = server.RequestsFor("/hello");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "GET");
    EXPECT_EQ(recorded[0].query, "lang=th");
    // The request object still lives in seen, so it is completion, not destruction, that takes a
    // request off the active count.
    EXPECT_EQ(WebRequestManager::ActiveCount(), 0u);
}

TEST_F(WebRequestTest, PostSendsFormFieldsInOrderAndEscaped) {
    server.Serve("/log", TestReply::Body("{}", "application/json"));
    WebForm form;
    form.AddField("zeta", "1");
    // Both the name and the value hold characters with a meaning in form encoding, so a missing
    // escape would split the field or change it.
    form.AddField("marker name", "a&b=c d+e%f");
    form.AddField("alpha", "ภาษาไทย/é?#");
    form.AddField("empty", "");
    auto request = WebRequest::Post(server.Url("/log"), form);
    request.SetRequestHeader("X-Device", "desk");
    Run(request);

    EXPECT_EQ(request.result(), WebRequestResult::Success);
    const auto recorded = server.RequestsFor("/log");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    // The decoded fields must come back in the order they were added, not sorted by name, and the
    // field with no value must not be dropped.
    EXPECT_EQ(recorded[0].form, (FieldList{{"zeta", "1"},
                                           {"marker name", "a&b=c d+e%f"},
                                           {"alpha", "ภาษาไทย/é?#"},
                                           {"empty", ""}}));
    // Checks the raw encoding, which the decoded fields cannot show. A space becomes %20 and a
    // plus %2B, so "c d+e" is sent as "c%20d%2Be"; a bare plus would be read back as a space.
    EXPECT_TRUE(recorded[0].body.starts_with("zeta=1&marker%20name=a%26b%3Dc%20d%2Be%25f&"))
        << recorded[0].body;
    // Only the start is compared, so a parameter such as a charset may follow the type.
    EXPECT_TRUE(
        recorded[0].Header("Content-Type").starts_with("application/x-www-form-urlencoded"));
    EXPECT_EQ(recorded[0].Header("X-Device"), "desk");
}

TEST_F(WebRequestTest, PostSendsRawBytesWithTheirTypeAndKeepsThemOutOfTheTrace) {
    server.Serve("/picture", TestReply::Body("{}", "application/json"));
    // The length is given because the fourth byte is zero: built from the literal alone, the
    // string would stop after three bytes. Five escaped bytes and the seven of " binary" make 12.
    std::string bytes("\xff\xd8\xff\x00\x01 binary", 12);
    std::vector<TraceEvent> trace;
    Trace::SetSink([&trace](const TraceEvent& event) { trace.push_back(event); });
    auto request = WebRequest::Post(server.Url("/picture"), bytes, "image/jpeg");
    Run(request);
    // The sink holds a reference to the local trace, so it is taken out before the ASSERTs below,
    // which can leave the test early and end that vector's life.
    Trace::SetSink({});

    EXPECT_EQ(request.result(), WebRequestResult::Success);
    const auto recorded = server.RequestsFor("/picture");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].body, bytes);
    EXPECT_EQ(recorded[0].Header("Content-Type"), "image/jpeg");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace[0].name, "request_sent");
    // Reads the third field of the first event by position, so the order of fields in
    // "request_sent" matters here. std::get throws if that field does not hold a string.
    EXPECT_EQ(std::get<std::string>(trace[0].fields[2].second), "") << "no bytes in the trace";
}

TEST_F(WebRequestTest, HeaderValuesThatCouldSplitTheRequestAreRefused) {
    auto request = WebRequest::Get(server.Url("/"));
    // A carriage return and line feed end a header line, so this value would reach the server as
    // two headers. It is refused when set, before anything is sent; the next line tries the same
    // through the name.
    EXPECT_THROW(request.SetRequestHeader("X-A", "1\r\nX-Injected: 2"), std::invalid_argument);
    EXPECT_THROW(request.SetRequestHeader("X-A: 1\r\n", "2"), std::invalid_argument);
}

struct LengthCase {
    const char* name;
    TestReply::Length mode;
    const char* stated;
    // Empty means that no length may be reported, which is different from a reported length of 0.
    std::optional<std::uint64_t> expected;
    // googletest finds this by argument lookup and prints the case's name in its messages instead
    // of the raw bytes of the struct.
    friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

class HeadLengthTest : public WebRequestTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(HeadLengthTest, ReportsOnlyPlainDigitLengths) {
    TestReply reply = TestReply::Body(Pattern(1234));
    reply.length = GetParam().mode;
    reply.statedLength = GetParam().stated;
    server.Serve("/file.bin", reply);

    // The same HEAD is sent twice, once blocking and once through frames, because both ways must
    // judge the length alike.
    auto blocking = WebRequest::Head(server.Url("/file.bin"));
    blocking.SendBlocking(5.0);
    EXPECT_EQ(blocking.result(), WebRequestResult::Success) << blocking.error();
    EXPECT_EQ(blocking.contentLength(), GetParam().expected);
    // A HEAD answer carries headers only, so a length can be known while no byte of a body has
    // been received.
    EXPECT_EQ(blocking.downloadedBytes(), 0u);

    auto framed = WebRequest::Head(server.Url("/file.bin"));
    Run(framed);
    EXPECT_EQ(framed.contentLength(), GetParam().expected);

    const auto recorded = server.RequestsFor("/file.bin");
    // One record for each of the two sends. The count must hold before the first record is
    // indexed.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].method, "HEAD");
    EXPECT_EQ(server.bodyBytesSent(), 0u);
}

// "12abc" and "12.0" begin with digits, so a lenient parser would report 12, and for "0x10"
// perhaps 0; each must give no length at all. "99" is reported although the body has 1234 bytes,
// since a HEAD has no body to compare it with. The case names also become test names, so they must
// be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lengths, HeadLengthTest,
    ::testing::Values(LengthCase{"exact", TestReply::Length::Exact, "", 1234},
                      LengthCase{"omitted", TestReply::Length::Omitted, "", std::nullopt},
                      LengthCase{"digits_then_letters", TestReply::Length::Stated, "12abc",
                                 std::nullopt},
                      LengthCase{"hexadecimal", TestReply::Length::Stated, "0x10", std::nullopt},
                      LengthCase{"fraction", TestReply::Length::Stated, "12.0", std::nullopt},
                      LengthCase{"stated_digits", TestReply::Length::Stated, "99", 99}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebRequestTest, BlockingHeadEndsAtItsTimeOut) {
    TestReply reply = TestReply::Body("late");
    // The answer is held back far longer than the 0.2 seconds allowed below, so only the time
    // limit can end the call.
    reply.delay = std::chrono::seconds(60);
    server.Serve("/silent", reply);

    auto request = WebRequest::Head(server.Url("/silent"));
    request.SendBlocking(0.2);
    EXPECT_TRUE(request.isDone());
    EXPECT_EQ(request.result(), WebRequestResult::ConnectionError);
    EXPECT_NE(request.error().find("timed out"), std::string::npos) << request.error();
    // No header arrived before the limit, so there is no length to report.
    EXPECT_FALSE(request.contentLength());

    // A limit of 0 is refused with an exception; it is not taken to mean waiting without end.
    auto unbounded = WebRequest::Head(server.Url("/silent"));
    EXPECT_THROW(unbounded.SendBlocking(0.0), std::invalid_argument);
}

TEST_F(WebRequestTest, ProgressFollowsTheBodyWhileItArrives) {
    TestReply known = TestReply::Body(Pattern(1000));
    // The server stops after 500 bytes until ReleaseHeld, which gives the test a fixed point to
    // look at instead of a race with the transfer.
    known.holdAfter = 500;
    server.Serve("/known", known);
    // A copy with the same body and the same hold, so the missing length is the only difference
    // between the two requests.
    TestReply unknown = known;
    unknown.length = TestReply::Length::Omitted;
    server.Serve("/unknown", unknown);

    auto withLength = WebRequest::Get(server.Url("/known"));
    auto withoutLength = WebRequest::Get(server.Url("/unknown"));
    withLength.Send();
    withoutLength.Send();
    ASSERT_TRUE(RunUntil([&] {
        return withLength.downloadedBytes() == 500 && withoutLength.downloadedBytes() == 500;
    }));
    // Further frames without new bytes must neither finish the requests nor move the progress: 500
    // of 1000 bytes stays at 0.5.
    RunFrames(3);
    EXPECT_FALSE(withLength.isDone());
    EXPECT_FLOAT_EQ(withLength.downloadProgress(), 0.5f);
    EXPECT_EQ(withoutLength.downloadProgress(), 0.0f) << "no length: no share to report";

    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([&] { return withLength.isDone() && withoutLength.isDone(); }));
    for (const WebRequest* request : {&withLength, &withoutLength}) {
        EXPECT_EQ(request->result(), WebRequestResult::Success) << request->error();
        // Once done, progress is 1 even for the request that never learnt a length and reported 0
        // until then.
        EXPECT_EQ(request->downloadProgress(), 1.0f);
        EXPECT_EQ(request->text(), Pattern(1000));
    }
}

TEST_F(WebRequestTest, DownloadToFileAppearsOnlyWhenComplete) {
    const fs::path served = dir.path() / "served";
    fs::create_directories(served / "videos");
    WriteFile(served / "videos" / "clip.mp4", Pattern(300000));
    server.ServeFolder(served);
    const fs::path target = downloads / "clip.mp4";
    // With a file already at the target, the later comparison also proves that a finished download
    // replaces the old content completely.
    WriteFile(target, "old cached copy");

    TestReply held = TestReply::Body(Pattern(4000));
    held.holdAfter = 1000;
    server.Serve("/held.mp4", held);
    // This request stays held while the next one runs to its end, so the two downloads overlap in
    // the same folder.
    auto partial = WebRequest::Get(server.Url("/held.mp4"));
    partial.SetDownloadPath((downloads / "held.mp4").string());
    partial.Send();
    ASSERT_TRUE(RunUntil([&] { return partial.downloadedBytes() == 1000; }));
    EXPECT_FALSE(fs::exists(downloads / "held.mp4")) << "a partial body is never at the path";

    auto full = WebRequest::Get(server.Url("/videos/clip.mp4"));
    full.SetDownloadPath(target.string());
    Run(full);
    EXPECT_EQ(full.result(), WebRequestResult::Success) << full.error();
    EXPECT_EQ(ReadFile(target), Pattern(300000));
    EXPECT_TRUE(full.text().empty()) << "the body went to the file, not to memory";

    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([&] { return partial.isDone(); }));
    EXPECT_EQ(ReadFile(downloads / "held.mp4"), Pattern(4000));
    // Directory order is not specified, so the names are sorted before the comparison. The exact
    // list also shows that neither download left anything else behind.
    auto names = FolderEntries(downloads);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"clip.mp4", "held.mp4"})) << "no temporaries left";
}

// Transfers and their file writes run while no frame runs; the outcome arrives with the next
// frame, and a request aborted before then stays aborted.
TEST_F(WebRequestTest, TransfersRunBetweenFramesAndFinishInTheNextOne) {
    const fs::path served = dir.path() / "served";
    fs::create_directories(served);
    WriteFile(served / "a.bin", Pattern(2000000));
    WriteFile(served / "b.bin", Pattern(1000));
    server.ServeFolder(served);

    // Taken before the first send, so the time measured from here until after the frame is an
    // upper bound for the transfer time.
    const auto sent = std::chrono::steady_clock::now();
    auto kept = WebRequest::Get(server.Url("/a.bin"));
    kept.SetDownloadPath((downloads / "a.bin").string()).Send();
    auto dropped = WebRequest::Get(server.Url("/b.bin"));
    dropped.SetDownloadPath((downloads / "b.bin").string()).Send();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Watches the disk and deliberately runs no frame, since a frame would deliver the outcome.
    // The deadline keeps a download that never finishes from hanging the test.
    while (!(fs::exists(downloads / "a.bin") && fs::exists(downloads / "b.bin")) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(downloads / "a.bin")) << "the download went on without frames";
    EXPECT_FALSE(kept.isDone()) << "the outcome waits for a frame";
    EXPECT_TRUE(kept.responseHeaders().empty());

    EXPECT_EQ(kept.transferSeconds(), 0.0) << "not known before the frame learns the outcome";
    // The file is already complete, but no frame has delivered the outcome yet, so the abort must
    // win over the waiting success.
    dropped.Abort();
    RunFrames(1);
    const double learnt =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_TRUE(kept.isDone());
    EXPECT_GT(kept.transferSeconds(), 0.0);
    EXPECT_LE(kept.transferSeconds(), learnt) << "the file was in place before the frame knew";
    EXPECT_EQ(dropped.transferSeconds(), 0.0) << "an aborted request has no transfer time";
    EXPECT_EQ(kept.result(), WebRequestResult::Success) << kept.error();
    EXPECT_EQ(kept.downloadedBytes(), 2000000u);
    EXPECT_EQ(kept.contentLength(), 2000000u);
    EXPECT_EQ(ReadFile(downloads / "a.bin"), Pattern(2000000));
    EXPECT_EQ(dropped.result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(dropped.error(), "Request aborted");
    // A late outcome would show up in these frames; it must not overwrite the abort.
    RunFrames(2);
    EXPECT_EQ(dropped.error(), "Request aborted");
    EXPECT_EQ(WebRequestManager::ActiveCount(), 0u);
}

// An empty body brings no bytes to write, so making the file cannot depend on a first write.
TEST_F(WebRequestTest, EmptyBodyStillMakesAFile) {
    server.Serve("/empty.bin", TestReply::Body(""));
    auto request = WebRequest::Get(server.Url("/empty.bin"));
    request.SetDownloadPath((downloads / "empty.bin").string());
    Run(request);
    EXPECT_EQ(request.result(), WebRequestResult::Success) << request.error();
    // Stops the test here if the file is missing, because fs::file_size throws for a path that
    // does not exist.
    ASSERT_TRUE(fs::exists(downloads / "empty.bin"));
    EXPECT_EQ(fs::file_size(downloads / "empty.bin"), 0u);
}

// One way for a download to fail: the server's reply, the kind of result expected and a piece of
// text that the error must contain.
struct FailedDownloadCase {
    const char* name;
    TestReply reply;
    WebRequestResult result;
    const char* error; // part of the error text
    friend void PrintTo(const FailedDownloadCase& c, std::ostream* os) { *os << c.name; }
};

class FailedDownloadTest : public WebRequestTest,
                           public ::testing::WithParamInterface<FailedDownloadCase> {};

TEST_P(FailedDownloadTest, LeavesTheEarlierFileAndNoTemporary) {
    // A stall is given up after a second of less than 100 bytes a second.
    WebSettings::lowSpeedBytesPerSecond = 100;
    WebSettings::lowSpeedSeconds = 1;
    server.Serve("/bundle", GetParam().reply);
    const fs::path fresh = downloads / "fresh.bundle";
    const fs::path cached = downloads / "cached.bundle";
    WriteFile(cached, "earlier bundle");

    // The same failure is run into two targets, one with no file and one with an earlier file,
    // since a failed download must neither create the first nor touch the second.
    for (const fs::path& target : {fresh, cached}) {
        auto request = WebRequest::Get(server.Url("/bundle"));
        request.SetDownloadPath(target.string());
        Run(request);
        EXPECT_EQ(request.result(), GetParam().result);
        EXPECT_NE(request.error().find(GetParam().error), std::string::npos) << request.error();
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(ReadFile(cached), "earlier bundle");
    // The whole folder is compared, so a temporary left under whatever name fails the test.
    EXPECT_EQ(FolderEntries(downloads), std::vector<std::string>{"cached.bundle"});
}

// The connection ends after 40000 of the 100000 bytes, and the cut body must not pass for a
// finished one.
FailedDownloadCase Truncated() {
    TestReply reply = TestReply::Body(Pattern(100000));
    reply.truncateAfter = 40000;
    return {"truncated", reply, WebRequestResult::ConnectionError, "transfer closed"};
}

// The body comes whole, but its stated length is not a length: libcurl would read the number
// it starts with and stop there, as if the body were complete.
FailedDownloadCase StatedLength(const char* name, const char* stated) {
    TestReply reply = TestReply::Body(Pattern(100000));
    reply.length = TestReply::Length::Stated;
    reply.statedLength = stated;
    return {name, reply, WebRequestResult::ConnectionError, "Content-Length"};
}

// No byte comes for 60 seconds, so the one-second low speed limit set by the test gives up long
// before the answer starts.
FailedDownloadCase Silent() {
    TestReply reply = TestReply::Body(Pattern(1000));
    reply.delay = std::chrono::seconds(60);
    return {"accepts_then_sends_nothing", reply, WebRequestResult::ConnectionError, "too slow"};
}

// One byte every 500 ms is about 2 bytes a second, well under the 100 required. Bytes do keep
// coming, so a limit on silence alone would not catch it.
FailedDownloadCase Trickle() {
    TestReply reply = TestReply::Body(Pattern(1000));
    reply.dripChunk = 1;
    reply.dripInterval = std::chrono::milliseconds(500);
    return {"a_byte_at_a_time", reply, WebRequestResult::ConnectionError, "too slow"};
}

// The error body is one byte larger than the memory cap, yet the status must decide the result:
// ProtocolError, not DataProcessingError. The cap is read when googletest builds the parameter
// list, before the tests run.
FailedDownloadCase ErrorBodyBeyondTheCap() {
    return {"error_answer_beyond_the_memory_cap",
            TestReply::Status(404, Pattern(WebSettings::maxMemoryBodyBytes.get() + 1)),
            WebRequestResult::ProtocolError, "404"};
}

// The list case repeats the body's true length twice and must still fail, because only a single
// plain number counts as a length.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedDownloadTest,
    ::testing::Values(Truncated(),
                      FailedDownloadCase{"not_found", TestReply::Status(404, "no such bundle"),
                                         WebRequestResult::ProtocolError, "404"},
                      FailedDownloadCase{"server_error", TestReply::Status(500, "broken"),
                                         WebRequestResult::ProtocolError, "500"},
                      StatedLength("length_digits_then_letters", "12abc"),
                      StatedLength("length_hexadecimal", "0x10"),
                      StatedLength("length_list", "100000, 100000"),
                      StatedLength("length_negative", "-1"), Silent(), Trickle(),
                      ErrorBodyBeyondTheCap()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebRequestTest, BodiesInMemoryAreCappedWhileTheyArrive) {
    TestReply stated = TestReply::Body(Pattern(5000));
    server.Serve("/stated", stated);
    TestReply unstated = stated;
    unstated.length = TestReply::Length::Omitted;
    server.Serve("/unstated", unstated);
    server.Serve("/fits", TestReply::Body(Pattern(1000)));

    // The first reply announces its 5000 bytes, so its header already gives it away; the second
    // has no length, so only counting the arriving bytes can stop it.
    for (const char* path : {"/stated", "/unstated"}) {
        auto request = WebRequest::Get(server.Url(path));
        request.SetMaximumBodySize(1000);
        Run(request);
        EXPECT_EQ(request.result(), WebRequestResult::DataProcessingError) << path;
        EXPECT_NE(request.error().find("larger than the 1000 bytes allowed"), std::string::npos)
            << request.error();
        EXPECT_LE(request.text().size(), 1000u) << path;
    }
    // A body of exactly the maximum is accepted: 1000 bytes with a limit of 1000 succeed, so the
    // limit is inclusive.
    auto fits = WebRequest::Get(server.Url("/fits"));
    fits.SetMaximumBodySize(1000);
    Run(fits);
    EXPECT_EQ(fits.result(), WebRequestResult::Success) << fits.error();
    EXPECT_EQ(fits.text(), Pattern(1000));

    // Without a maximum of its own a request keeps at most the memory cap; a download to a
    // file is not held in memory and is not capped.
    WebSettings::maxMemoryBodyBytes = 2000;
    auto inMemory = WebRequest::Get(server.Url("/unstated"));
    Run(inMemory);
    EXPECT_EQ(inMemory.result(), WebRequestResult::DataProcessingError);
    EXPECT_LE(inMemory.text().size(), 2000u);
    // Asks for the same 5000-byte reply that has just failed in memory; only the download path
    // differs, and with it the cap no longer applies.
    auto toFile = WebRequest::Get(server.Url("/unstated"));
    toFile.SetDownloadPath((downloads / "big.bin").string());
    Run(toFile);
    EXPECT_EQ(toFile.result(), WebRequestResult::Success) << toFile.error();
    EXPECT_EQ(ReadFile(downloads / "big.bin"), Pattern(5000));
}

// The length check seen with file downloads must hold for bodies kept in memory too, where a cut
// answer could otherwise be taken for the whole one.
TEST_F(WebRequestTest, MemoryAnswersWithALengthThatIsNotALengthFail) {
    TestReply reply = TestReply::Body(R"({"msg":"success","marker_data":{}})");
    reply.length = TestReply::Length::Stated;
    reply.statedLength = "15abc"; // libcurl would stop at {"msg":"success"
    server.Serve("/answer", reply);
    auto request = WebRequest::Get(server.Url("/answer"));
    Run(request);
    EXPECT_EQ(request.result(), WebRequestResult::ConnectionError);
    EXPECT_NE(request.error().find("'15abc' is not a length"), std::string::npos)
        << request.error();
}

// A listening socket whose queue is full: the kernel drops further connection attempts, so a
// client's connect never completes.
class FullListener {
public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; tests need no fixed port that
        // another process might hold.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The calls depend on their order and stop at the first that fails. getsockname comes last
        // because it writes the port the kernel chose back into address, which the connect below
        // uses as well.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot make a listening socket");
        }
        port_ = ntohs(address.sin_port);
        // One connection fills a queue of length 0; it is never accepted.
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Succeeds without an accept, because the kernel completes the handshake for a connection
        // waiting in the queue.
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0) {
            throw std::runtime_error("cannot fill the listening socket's queue");
        }
    }
    ~FullListener() {
        ::close(filler_);
        ::close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

TEST_F(WebRequestTest, AConnectionThatIsNeverMadeTimesOut) {
    WebSettings::connectTimeoutSeconds = 0.3;
    FullListener listener;
    auto request = WebRequest::Get(listener.Url());
    Run(request);
    EXPECT_EQ(request.result(), WebRequestResult::ConnectionError);
    // libcurl words it "Connection timeout after ..." or "... Timeout was reached".
    std::string error = request.error();
    // Lowers a copy so that both spellings match, while the failure message still shows the
    // original text. The parameter is unsigned char because std::tolower is undefined for negative
    // values.
    std::transform(error.begin(), error.end(), error.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(error.find("timeout"), std::string::npos) << request.error();
}

TEST_F(WebRequestTest, DownloadIntoAMissingFolderFailsClearly) {
    server.Serve("/a.bin", TestReply::Body("abc"));
    auto request = WebRequest::Get(server.Url("/a.bin"));
    // The folder is never created, and the download must not create it. The server's answer is
    // fine, so the failure counts as a processing error, and its text must name the path.
    request.SetDownloadPath((downloads / "no-such-folder" / "a.bin").string());
    Run(request);
    EXPECT_EQ(request.result(), WebRequestResult::DataProcessingError);
    EXPECT_NE(request.error().find("no-such-folder"), std::string::npos) << request.error();
}

TEST_F(WebRequestTest, ErrorStatusAndRefusedConnectionExplainThemselves) {
    server.Serve("/missing", TestReply::Status(404, "gone"));
    auto missing = WebRequest::Get(server.Url("/missing"));
    Run(missing);
    EXPECT_EQ(missing.result(), WebRequestResult::ProtocolError);
    EXPECT_EQ(missing.responseCode(), 404);
    EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
    // The body of an error answer stays readable although the request failed, so callers can still
    // use what the server said.
    EXPECT_EQ(missing.text(), "gone");

    server.Refuse();
    auto refused = WebRequest::Get(server.Url("/missing"));
    Run(refused);
    EXPECT_EQ(refused.result(), WebRequestResult::ConnectionError);
    // No answer arrived, so the code is 0; that separates a refused connection from an error
    // status.
    EXPECT_EQ(refused.responseCode(), 0);
    EXPECT_FALSE(refused.error().empty());
}

TEST_F(WebRequestTest, FollowsAtMostFiveRedirects) {
    // Builds a chain in which r0 leads to r1 and so on up to r6. Starting at r1 takes five
    // redirects to reach the body, starting at r0 takes six.
    for (int i = 0; i < 6; ++i) {
        server.Serve("/r" + std::to_string(i),
                     TestReply::Redirect(server.Url("/r" + std::to_string(i + 1))));
    }
    server.Serve("/r6", TestReply::Body("arrived"));

    auto fiveHops = WebRequest::Get(server.Url("/r1"));
    Run(fiveHops);
    EXPECT_EQ(fiveHops.result(), WebRequestResult::Success) << fiveHops.error();
    EXPECT_EQ(fiveHops.text(), "arrived");
    EXPECT_FALSE(fiveHops.GetResponseHeader("Location")) << "headers of the final answer only";

    auto sixHops = WebRequest::Get(server.Url("/r0"));
    Run(sixHops);
    EXPECT_EQ(sixHops.result(), WebRequestResult::ConnectionError);
    EXPECT_NE(sixHops.error().find("redirects"), std::string::npos) << sixHops.error();
    EXPECT_NE(sixHops.text(), "arrived");
    // The single request comes from the five-hop run above; a second one would mean that the limit
    // was applied too late.
    EXPECT_EQ(server.RequestsFor("/r6").size(), 1u) << "the sixth hop is never requested";
}

TEST_F(WebRequestTest, RefusesSchemesOtherThanHttp) {
    const fs::path secret = dir.path() / "secret.txt";
    // The file really exists, so a client that did follow a file URL would succeed and leave a
    // download behind instead of failing for another reason.
    WriteFile(secret, "private data");
    const std::string fileUrl = "file://" + secret.string();
    server.Serve("/to-file", TestReply::Redirect(fileUrl));
    // Points at the test server's own port, where something is listening, so a refused connection
    // cannot be mistaken for a refused scheme.
    server.Serve("/to-ftp",
                 TestReply::Redirect("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"));

    // Covers schemes asked for directly and schemes reached through an http redirect; both must
    // give the same error and no file.
    for (const std::string& url : {fileUrl, server.Url("/to-file"), server.Url("/to-ftp"),
                                   std::string("gopher://127.0.0.1/")}) {
        auto request = WebRequest::Get(url);
        request.SetDownloadPath((downloads / "out").string());
        Run(request);
        EXPECT_EQ(request.result(), WebRequestResult::ConnectionError) << url;
        EXPECT_NE(request.error().find("not supported"), std::string::npos) << request.error();
        EXPECT_FALSE(fs::exists(downloads / "out")) << url;
    }
    auto blocking = WebRequest::Head(fileUrl);
    blocking.SendBlocking(1.0);
    EXPECT_EQ(blocking.result(), WebRequestResult::ConnectionError);
}

TEST_F(WebRequestTest, StoppingTheTaskReleasesItsRequest) {
    server.Serve("/slow.bundle", Dripping());

    bool resumed = false;
    auto& host = MakeHost();
    Coroutine task =
        host.StartCoroutine([](std::string url, std::string path, bool& flag) -> Task<> {
            // The request is a local of the coroutine, so destroying the stopped task's frame
            // destroys the request with it. The checks below rely on that.
            auto request = WebRequest::Get(url);
            request.SetDownloadPath(path);
            request.Send();
            co_await request;
            flag = true;
        }(server.Url("/slow.bundle"), (downloads / "slow.bundle").string(), resumed));

    // Waits until there is something to clean up; stopping earlier would let the empty-folder
    // check pass without proving anything.
    ASSERT_TRUE(RunUntil([&] { return !FolderEntries(downloads).empty(); }))
        << "the body starts arriving in a temporary";
    EXPECT_EQ(WebRequestManager::ActiveCount(), 1u);
    host.StopCoroutine(task);
    // Checked without running a frame in between: stopping the task must release the request at
    // once.
    EXPECT_EQ(WebRequestManager::ActiveCount(), 0u);
    EXPECT_TRUE(FolderEntries(downloads).empty()) << "the temporary goes with the request";
    EXPECT_TRUE(server.WaitForClientGone("/slow.bundle")) << "the connection was dropped";
    // Gives a completion that was still on its way the chance to resume the stopped task, which
    // must not happen.
    RunFrames(10);
    EXPECT_FALSE(resumed);
}

// Aborted with megabytes on their way to the disk: the temporary goes at once, and the writes
// still queued for it make no file again. The rest of the body is larger than the loopback
// socket's buffers, so the server sees the client go instead of writing it all away.
TEST_F(WebRequestTest, AnAbortedDownloadLeavesNoFileBehindItsQueuedWrites) {
    TestReply held = TestReply::Body(Pattern(40000000));
    // The first 4000000 bytes go out and 36000000 stay behind, so the abort comes with the
    // transfer still open and plenty of data already handed on for writing.
    held.holdAfter = 4000000;
    server.Serve("/big.bin", held);
    auto request = WebRequest::Get(server.Url("/big.bin"));
    request.SetDownloadPath((downloads / "big.bin").string()).Send();
    ASSERT_TRUE(RunUntil([&] { return request.downloadedBytes() == 4000000; }));
    // The disk thread opens the temporary with the first bytes it is handed.
    ASSERT_TRUE(RunUntil([&] { return !FolderEntries(downloads).empty(); }))
        << "the body is on its way into a temporary";

    request.Abort();
    // No frame runs between the abort and this check, so the temporary has to be gone by the time
    // Abort returns.
    EXPECT_TRUE(FolderEntries(downloads).empty()) << "the temporary goes with the request";
    server.ReleaseHeld();
    EXPECT_TRUE(server.WaitForClientGone("/big.bin")) << "the connection was dropped";
    // A queued write that made the file again would have time to do so during these frames, so the
    // folder is checked a second time.
    RunFrames(10);
    EXPECT_TRUE(FolderEntries(downloads).empty());
    EXPECT_EQ(request.result(), WebRequestResult::ConnectionError);
}

TEST_F(WebRequestTest, AbortWakesTheAwaitingTask) {
    server.Serve("/held", Dripping());
    auto request = WebRequest::Get(server.Url("/held"));
    request.Send();
    bool resumed = false;
    // The task only borrows the request, so the test can abort it from outside while the task is
    // still waiting on it.
    MakeHost().StartCoroutine([](WebRequest& r, bool& flag) -> Task<> {
        co_await r;
        flag = true;
    }(request, resumed));
    ASSERT_TRUE(RunUntil([&] { return request.downloadedBytes() > 0; }));
    request.Abort();
    // One frame is enough for the waiting task to go on; it resumes normally and finds the abort
    // in the request's result.
    RunFrames(1);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(request.result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(request.error(), "Request aborted");
    EXPECT_TRUE(server.WaitForClientGone("/held"));
}

class OwnedRequest : public Component {
public:
    // Filled in after the component exists, and destroyed with it, so this request's life is tied
    // to the component.
    std::optional<WebRequest> request;
};

TEST_F(WebRequestTest, EndingTheRuntimeAbortsWhatItRuns) {
    server.Serve("/a", Dripping());
    server.Serve("/b", Dripping());

    auto outliving = WebRequest::Get(server.Url("/a"));
    outliving.Send();
    auto& owner = MakeHost().gameObject().AddComponent<OwnedRequest>();
    owner.request.emplace(WebRequest::Get(server.Url("/b")));
    owner.request->Send();
    ASSERT_TRUE(RunUntil([&] { return outliving.downloadedBytes() > 0; }));

    // One request is a local that outlives the runtime, the other belongs to a component. Only the
    // local is read afterwards; the end of the other is checked from the server's side, without
    // touching owner again.
    StopRuntime();
    EXPECT_TRUE(outliving.isDone());
    EXPECT_EQ(outliving.result(), WebRequestResult::ConnectionError);
    EXPECT_TRUE(server.WaitForClientGone("/a"));
    EXPECT_TRUE(server.WaitForClientGone("/b"));

    // A new run gets a manager of its own.
    StartRuntime();
    server.Serve("/c", TestReply::Body("again"));
    auto next = WebRequest::Get(server.Url("/c"));
    Run(next);
    EXPECT_EQ(next.text(), "again");
}

TEST_F(WebRequestTest, MisuseIsReportedLoudly) {
    auto request = WebRequest::Get(server.Url("/x"));
    // Calls the operator directly to check that a request cannot be awaited before it is sent,
    // without needing a coroutine. The cast discards the unused result.
    EXPECT_THROW((void)request.operator co_await(), std::logic_error);
    request.Send();
    EXPECT_THROW(request.Send(), std::logic_error);
    // Settings are closed once the request has been sent, so a late change is reported instead of
    // being ignored.
    EXPECT_THROW(request.SetTimeout(1.0), std::logic_error);
    StopRuntime();
    // Building a request works without a runtime; sending it is what needs one, so the exception
    // comes from Send.
    auto orphan = WebRequest::Get(server.Url("/x"));
    EXPECT_THROW(orphan.Send(), std::logic_error);
}

} // namespace
} // namespace lumora::test
