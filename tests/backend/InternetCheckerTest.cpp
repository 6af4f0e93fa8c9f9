/*
 * Drives the coroutine that probes for a connection against a local test server and checks the
 * answer it reports, the request it sends and how long a good result is remembered. A test serves
 * or refuses the probe path, starts the coroutine on a component and pumps frames until the
 * callback has filled the list of answers. The probe address, the time-out and the known-good
 * window are static settings, so a test must set them before the step that should see them.
 */
#include <ostream>
#include <string>
#include <vector>

#include "HttpEngineTest.h"
#include "backend/InternetChecker.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"
#include "platform/http/WebRequest.h"
#include "platform/http/WebRequestManager.h"

namespace lumora::test {
namespace {

class ProbeHost : public Component {};

class InternetCheckerTest : public HttpEngineTest {
protected:
    InternetCheckerTest() {
        BuildScope scope;
        auto& object = GameObject::Create("checker");
        host = &object.AddComponent<ProbeHost>();
        label = &object.AddComponent<Text>();
        InternetChecker::connectivityProbeUrl = server.Url("/generate_204");
    }

    Coroutine StartProbe() {
        return host->StartCoroutine(InternetChecker::CheckInternetConnection(
            [this](bool connected) { answers.push_back(connected); }, Ref<Text>(label)));
    }

    ProbeHost* host = nullptr;
    Text* label = nullptr;
    // Each callback appends, so a probe that reported twice would leave two elements instead of
    // overwriting the first.
    std::vector<bool> answers;
};

struct ProbeCase {
    const char* name;
    TestReply reply;
    bool connected;
    double timeoutSeconds = 5.0;
    friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
};

class ProbeAnswerTest : public InternetCheckerTest,
                        public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeAnswerTest, OnlineExactlyWhenTheProbeAnswers200) {
    server.Serve("/generate_204", GetParam().reply);
    InternetChecker::probeTimeoutSeconds = GetParam().timeoutSeconds;
    StartProbe();
    // Read before any frame is pumped, so the label must be set while StartCoroutine is still
    // running.
    EXPECT_EQ(label->text, "Checking internetConnection...");
    ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }));
    // The extra frames give a second callback time to arrive, which the comparison with a
    // one-element list would then catch.
    RunFrames(3);
    EXPECT_EQ(answers, std::vector<bool>{GetParam().connected});
    EXPECT_EQ(WebRequestManager::ActiveCount(), 0u) << "the probe is released";

    const auto recorded = server.RequestsFor("/generate_204");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "HEAD");
}

// The 60 second delay outlasts both the 0.3 seconds of the time_out row and the default of 5, so
// the probe ends without this reply.
TestReply Silent() {
    TestReply reply = TestReply::Body("");
    reply.delay = std::chrono::seconds(60);
    return reply;
}

// Only status 200 means online: 204 is also a success status, yet its row expects false.
INSTANTIATE_TEST_SUITE_P(Answers, ProbeAnswerTest,
                         ::testing::Values(ProbeCase{"ok", TestReply::Body(""), true},
                                           ProbeCase{"ok_with_body",
                                                     TestReply::Body("<html></html>", "text/html"),
                                                     true},
                                           ProbeCase{"no_content", TestReply::Status(204), false},
                                           ProbeCase{"not_found", TestReply::Status(404), false},
                                           ProbeCase{"server_error", TestReply::Status(503), false},
                                           ProbeCase{"time_out", Silent(), false, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InternetCheckerTest, RefusedProbeIsOffline) {
    server.Refuse();
    StartProbe();
    ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(InternetCheckerTest, WorksWithoutAStatusLabel) {
    server.Serve("/generate_204", TestReply::Body(""));
    host->StartCoroutine(InternetChecker::CheckInternetConnection(
        [this](bool connected) { answers.push_back(connected); }));
    ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(label->text, "");
}

TEST_F(InternetCheckerTest, StoppedProbeNeverAnswers) {
    server.Serve("/generate_204", Silent());
    Coroutine probe = StartProbe();
    // Waiting for the server to see the request makes the stop hit a transfer in flight, not one
    // that has yet to begin.
    ASSERT_TRUE(RunUntil([&] { return server.Requests().size() == 1; }));
    host->StopCoroutine(probe);
    // No frame runs between the stop and this check, so stopping itself has to release the
    // request.
    EXPECT_EQ(WebRequestManager::ActiveCount(), 0u);
    RunFrames(10);
    EXPECT_TRUE(answers.empty());
}

// The connection counts as known good from a whole answer, the probe's or any other transfer's,
// for a short time; a transfer that cannot connect or a failed probe ends that at once, and an
// error answer says nothing either way.
TEST_F(InternetCheckerTest, AWholeAnswerKeepsTheConnectionKnownGoodUntilSomethingFails) {
    server.Serve("/generate_204", TestReply::Body(""));
    server.Serve("/file", TestReply::Body("bytes"));
    TestHttpServer gone;
    gone.Refuse();
    const auto send = [&](const std::string& url) {
        WebRequest request = WebRequest::Get(url);
        request.Send();
        ASSERT_TRUE(RunUntil([&] { return request.isDone(); }));
    };
    const auto probe = [&] {
        // An answer left from an earlier probe would end the wait below at once.
        answers.clear();
        StartProbe();
        ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }));
    };

    EXPECT_FALSE(InternetChecker::IsKnownReachable()) << "nothing has answered yet";
    probe();
    EXPECT_TRUE(InternetChecker::IsKnownReachable());
    // The window is applied when the question is asked: with 0.0 the answer just received is
    // already too old, and no new probe is needed to see it.
    InternetChecker::knownGoodSeconds = 0.0;
    EXPECT_FALSE(InternetChecker::IsKnownReachable()) << "the answer is too old";
    InternetChecker::knownGoodSeconds = 10.0;

    send(gone.Url("/file"));
    EXPECT_FALSE(InternetChecker::IsKnownReachable()) << "a refused connection";
    send(server.Url("/file"));
    EXPECT_TRUE(InternetChecker::IsKnownReachable()) << "any whole answer";
    send(server.Url("/missing"));
    EXPECT_TRUE(InternetChecker::IsKnownReachable()) << "an error answer changes nothing";

    server.Serve("/generate_204", TestReply::Status(204));
    probe();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(InternetChecker::IsKnownReachable()) << "a whole answer, but a failed probe";
}

TEST_F(InternetCheckerTest, ProbeTimeOutIsFiveSeconds) {
    EXPECT_EQ(InternetChecker::probeTimeoutSeconds.get(), 5.0);
}

} // namespace
} // namespace lumora::test
