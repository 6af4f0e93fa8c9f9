/*
 * Checks how a scanned marker is posted to the backend and how the answer turns into a record, an
 * error line or a failure reason. A test sets the reply with Answer, posts with the callback from
 * Collect and lets Settled pump frames until no engine task is left; only then are the received
 * records, the logs and the poster's public fields complete. Two tables cover the words that steer
 * an answer and the answers that are no record. The last test runs the whole app and posts to an
 * address that refuses the connection.
 */
#include "backend/MarkerDataPoster.h"
#include "AppRegistration.h"
#include "HttpEngineTest.h"
#include "PanelTrace.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Application.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Scene.h"
#include "platform/json/Json.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "ui/ContentFailure.h"
#include "ui/UIControl.h"

namespace lumora::test {
namespace {

constexpr const char* kRecord =
    R"({"msg": "success", "marker_data": {"id": 41, "marker_name": "Poster", "type": "video_mp4"}})";

class MarkerDataPosterTest : public HttpEngineTest {
protected:
    MarkerDataPosterTest() {
        BackendSettings::backendBaseUrl = server.Url("");
        poster = &GameObject::Create("Poster").AddComponent<MarkerDataPoster>();
    }

    // The flag picks one of two paths and has to match the post used: true for
    // PostOnlineMarkerData, false for PostOfflineMarkerData. With the wrong flag the posted path
    // would have no reply.
    void Answer(const std::string& body, bool online = true) {
        server.Serve(online ? "/v2/api/mobile_add_log_by_marker"
                            : "/v2/api/mobile_add_log_by_marker_offline",
                     TestReply::Body(body, "application/json"));
    }

    // Stores the pointer as it comes, even a null one, so a test that reads a record asserts the
    // pointer first.
    MarkerDataPoster::MarkerCallback Collect() {
        return [this](std::shared_ptr<MarkerData> data) { received.push_back(data); };
    }

    // Counts the tasks of the whole runtime, not just those of one post, so it also waits for
    // posts that run side by side. It returns false if that never happens, which is why callers
    // assert it.
    bool Settled() {
        return RunUntil([&] { return runtime->runningTaskCount() == 0; });
    }

    MarkerDataPoster* poster = nullptr;
    std::vector<std::shared_ptr<MarkerData>> received;
};

TEST_F(MarkerDataPosterTest, PostsTheFormInOrderAndHandsOnTheRecord) {
    Answer(kRecord);
    SystemInfo::SetDeviceModel("Test Phone");
    // The uid field is the current time in the general format of the current culture, so fixing
    // the two patterns fixes how that text looks.
    Culture us = Culture::Invariant();
    us.shortDatePattern = "M/d/yyyy";
    us.longTimePattern = "h:mm:ss tt";
    Culture::SetCurrent(us);
    // The clock may move on to the next second during the call, so the time is formatted before
    // and after it and the uid may equal either text.
    const std::string before = us.FormatGeneral(DateTime::Now());
    poster->PostOnlineMarkerData("poster-target", "scanning", Collect());
    const std::string after = us.FormatGeneral(DateTime::Now());
    ASSERT_TRUE(Settled());
    // The culture is shared state, so it is put back ahead of the assertions below, which leave
    // the test at once when they fail.
    Culture::SetCurrent(Culture::FromProcessLocale());
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(received[0]);
    // The answer holds no such id: MarkerID is the target id given to the post, while
    // BackendMarkerID is the 41 from the JSON.
    EXPECT_EQ(received[0]->MarkerID, "poster-target");
    EXPECT_EQ(received[0]->BackendMarkerID, 41);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v2/api/mobile_add_log_by_marker");
    std::vector<std::string> names;
    // The form is a sequence of pairs, so the order of sending can be checked. The indexes 1 to 4
    // below follow that same order.
    for (const auto& [name, value] : requests[0].form) {
        names.push_back(name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"target_id", "uid", "platform", "activity", "other"}));
    const std::string uid = requests[0].form[1].second;
    EXPECT_TRUE(uid == before || uid == after) << uid;
    EXPECT_EQ(requests[0].form[2].second, "Android");
    EXPECT_EQ(requests[0].form[3].second, "scanning");
    EXPECT_EQ(requests[0].form[4].second, "Test Phone");
    EXPECT_EQ(poster->currentMarkerPostData.TargetID, "poster-target");
}

TEST_F(MarkerDataPosterTest, ANewPostOfAKindReplacesTheRunningOne) {
    TestReply slow = TestReply::Body(kRecord, "application/json");
    // The delay keeps the first online post unanswered when the second one is made, so there is a
    // running post to replace.
    slow.delay = std::chrono::milliseconds(200);
    server.Serve("/v2/api/mobile_add_log_by_marker", slow);
    Answer(kRecord, false);
    poster->PostOnlineMarkerData("first", "scanning", Collect());
    poster->PostOnlineMarkerData("second", "scanning", Collect());
    // An offline post is of another kind and leaves the running online post alone.
    poster->PostOfflineMarkerData("offline", "scanning", Collect());
    ASSERT_TRUE(Settled());
    std::vector<std::string> ids;
    for (const auto& data : received) {
        ids.push_back(data->MarkerID);
    }
    // The offline answer has no delay and may come first, so the ids are sorted; what matters is
    // that "first" is missing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"offline", "second"}));
}

struct BodyCase {
    const char* name;
    const char* body;
    int callbacks;
    bool errorLine;
};

class AnswerRulesTest : public MarkerDataPosterTest,
                        public ::testing::WithParamInterface<BodyCase> {};

// The whole answer text is searched, not just its msg member. "Success" with a capital does not
// count as success, so that row gets no callback, and in the "both" row the word error in another
// member is enough for the error line although msg says success.
TEST_P(AnswerRulesTest, SuccessAndErrorAreExactSubstrings) {
    PanelTrace panel;
    Answer(GetParam().body);
    poster->PostOnlineMarkerData("m", "scanning", Collect());
    ASSERT_TRUE(Settled());
    EXPECT_EQ(static_cast<int>(received.size()), GetParam().callbacks);
    // Only the start of the line is compared, because the reason after it differs between the
    // rows.
    EXPECT_EQ(PanelTrace::HasError("Post m type Online error >>> reason"), GetParam().errorLine);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnswerRulesTest,
    ::testing::Values(
        BodyCase{"capitalised", R"({"msg": "Success", "marker_data": {"id": 1}})", 0, false},
        BodyCase{"neither", R"({"msg": "ok"})", 0, false},
        BodyCase{"errorOnly", R"({"msg": "error", "msg_text": "t", "reason_en": "r"})", 0, true},
        BodyCase{"both", R"({"msg": "success", "note": "error", "marker_data": {"id": 1}})", 1,
                 true},
        BodyCase{"onlyMsg", R"({"msg": "success"})", 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MarkerDataPosterTest, BothWordsAreProcessedOneFrameAfterTheErrorLine) {
    Answer(R"({"msg": "success", "x": "error", "marker_data": {"id": 1}})");
    poster->PostOnlineMarkerData("m", "scanning", Collect());
    // CallbackType is filled when the error line is handled, so this wait stops in exactly that
    // frame and the next check can show that the record has not been passed on yet.
    ASSERT_TRUE(RunUntil([&] { return !poster->currentMarkerErrorCallBack.CallbackType.empty(); }));
    EXPECT_TRUE(received.empty()) << "the error frame does not process yet";
    RunFrames(1);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(MarkerDataPosterTest, ErrorWithoutReasonLeavesItEmptyAndStillLogs) {
    PanelTrace panel;
    Answer(R"({"msg": "error", "msg_text": "no such marker"})", false);
    poster->PostOfflineMarkerData("x1", "scanning", Collect());
    ASSERT_TRUE(Settled());
    EXPECT_EQ(poster->currentMarkerErrorCallBack.ReasonMsg, "");
    EXPECT_EQ(poster->currentMarkerErrorCallBack.CallbackType, "error");
    // The two blanks after "reason" stand around an empty reason text, since the answer has no
    // reason_en.
    EXPECT_TRUE(PanelTrace::HasError(
        "Post x1 type Offline error >>> reason  || msg error || msgText no such marker"));
}

// An answer that is no record never calls back: the scan's road hears that it failed, the
// person reads why on the status line, and the log keeps a bounded excerpt of the answer.
struct BadAnswerCase {
    const char* name;
    std::string body;
    ContentFailure::Kind kind;
    const char* reason; // a part of the status line's reason
    friend void PrintTo(const BadAnswerCase& c, std::ostream* os) { *os << c.name; }
};

class BadAnswerTest : public MarkerDataPosterTest,
                      public ::testing::WithParamInterface<BadAnswerCase> {};

// The fourth argument of the post is the failure callback. It must run exactly once, and the
// record callback not at all.
TEST_P(BadAnswerTest, EndsTheScanWithItsReason) {
    const auto& c = GetParam();
    Answer(c.body);
    int failed = 0;
    poster->PostOnlineMarkerData("bad", "scanning", Collect(), [&] { ++failed; });
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(ContentFailure::Latest(), c.kind);
    EXPECT_NE(ContentFailure::reason().find(c.reason), std::string::npos)
        << ContentFailure::reason();
    EXPECT_TRUE(Debug::HistoryContains(c.body.substr(0, 20))) << "an excerpt is logged";
    EXPECT_EQ(runtime->exceptionCount(), 0);

    // A capture post with the same answer fails quietly.
    ContentFailure::Clear();
    // Without the Clear above, the reason left by the scanning post would still be the latest one
    // and hide what this post does.
    poster->PostOnlineMarkerData("bad", "capture", {});
    ASSERT_TRUE(Settled());
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::None);
}

// Nested(2) gives {"msg": "success", "marker_data": [[]]}. The brackets balance at any depth, so
// the text is valid JSON and only its depth can make the reader refuse it.
std::string Nested(int depth) {
    return R"({"msg": "success", "marker_data": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
}

// The two HTML pages end differently because of the substring rule: html_error_page contains the
// word "error", so it is taken as a backend error and reported as NoRecord, while html_page holds
// neither word and is an UnusableRecord. In not_a_record the JSON itself is valid and only the id
// has the wrong kind.
INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswerTest,
    ::testing::Values(
        BadAnswerCase{"cut_short", R"({"msg":"success","marker_data":{"id":41,"marker_na)",
                      ContentFailure::Kind::UnusableRecord, "not a JSON record"},
        BadAnswerCase{"trailing_text", R"({"msg": "success"} trailing)",
                      ContentFailure::Kind::UnusableRecord, "not a JSON record"},
        BadAnswerCase{"nested_too_deep", Nested(200), ContentFailure::Kind::UnusableRecord,
                      "not a JSON record"},
        BadAnswerCase{"not_a_record", R"({"msg":"success","marker_data":{"id":"abc"}})",
                      ContentFailure::Kind::UnusableRecord, "the record cannot be read"},
        BadAnswerCase{"html_page",
                      "<html><head><title>Bad gateway</title></head><body>upstream down"
                      "</body></html>",
                      ContentFailure::Kind::UnusableRecord, "is not a marker record"},
        BadAnswerCase{"html_error_page",
                      "<html><body><h1>Internal error</h1><p>try later</p></body></html>",
                      ContentFailure::Kind::NoRecord, "no record for bad"}));

TEST_F(MarkerDataPosterTest, ALargeAnswerIsLoggedAsABoundedExcerpt) {
    std::string items;
    // Builds 2000 empty objects with a comma before each but the first: 4000 bytes of braces and
    // 1999 commas, 5999 in all.
    for (int i = 0; i < 2000; ++i) {
        items += std::string(i ? "," : "") + "{}";
    }
    Answer(R"({"msg": "success", "marker_data": {"id": 41, "marker_name": "Big", "type": )"
           R"("video_mp4", "marker_video_playlist": [{"id": 1, "video_item": [)" +
           items + "]}]}}");
    poster->PostOnlineMarkerData("big", "scanning", Collect());
    ASSERT_TRUE(Settled());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(Debug::HistoryContains("bytes)")) << "the log names the whole length";
}

TEST_F(MarkerDataPosterTest, AnAnswerBeyondTheReadersCapIsRefusedWhileItArrives) {
    const PanelTrace trace;
    // A valid record padded far past what the JSON reader takes: it is never held whole.
    const std::string padded = R"({"msg": "success", "marker_data": {"id": 41}, "pad": ")" +
                               std::string(3 * Json::kMaxTextBytes, 'x') + "\"}";
    Answer(padded);
    poster->PostOnlineMarkerData("big", "scanning", Collect());
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(PanelTrace::HasError("Post error to url "));
    EXPECT_TRUE(server.WaitForClientGone("/v2/api/mobile_add_log_by_marker"))
        << "the answer was dropped before its end";
}

TEST_F(MarkerDataPosterTest, CapturePostWithoutCallbackParsesAndDrops) {
    Answer(kRecord);
    // With no callback the record has nowhere to go, but the answer is still logged and nothing
    // throws.
    poster->PostOnlineMarkerData("m", "capture", nullptr);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(runtime->exceptionCount(), 0);
    EXPECT_TRUE(Debug::HistoryContains("\"marker_name\": \"Poster\""));
}

// The whole app: a post that fails at the network level cancels what is on screen.
class PosterInAppTest : public HttpEngineTest {};

TEST_F(PosterInAppTest, NetworkFailureHidesTheLoadingDisplay) {
    // The start of the app needs a probe that answers 200, as no other status counts as online.
    server.Serve("/probe", TestReply::Status(200));
    server.Serve("/v2/api/mobile_api_version",
                 TestReply::Body(R"({"version": 1, "status": "ok"})"));
    BackendSettings::backendBaseUrl = server.Url("");
    InternetChecker::connectivityProbeUrl = server.Url("/probe");
    app::RegisterApp();
    SceneManager::LoadScene(app::FirstScene());
    ASSERT_TRUE(RunUntil([] {
        return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
    }));
    ASSERT_TRUE(MarkerDataPoster::Instance.get());
    UIControl::EnableLoadingCanvas(true, "test");
    ASSERT_TRUE(runtime->Find("LoadingCanvas"));
    // Changed only after the main state is reached, because the start itself needs the test
    // server. Nothing is expected to listen on this port, so the post fails while connecting and
    // gets no HTTP status.
    BackendSettings::backendBaseUrl = "http://127.0.0.1:1";
    bool calledBack = false;
    MarkerDataPoster::Instance.get()->PostOfflineMarkerData(
        "OFF", "scanning", [&](std::shared_ptr<MarkerData>) { calledBack = true; });
    // The poster is given no failure callback here, so the canvas has to disappear through the
    // app's own handling of the network error.
    ASSERT_TRUE(RunUntil([&] { return runtime->Find("LoadingCanvas") == nullptr; }));
    EXPECT_FALSE(calledBack);
}

} // namespace
} // namespace lumora::test
