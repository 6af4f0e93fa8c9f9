/*
 * Runs the start-up version check end to end against a local HTTP server: an internet probe first,
 * then a version request whose number is compared with the app's own. The check ends in the main
 * state, in an update dialog, or in a failure that leaves its last text on screen with a retry
 * button. Tests choose the server replies, call Start, run frames until the outcome they wait for,
 * and then read status text, dialog and AppVerChecked. The backend addresses are static settings,
 * so Start fills them in before it loads the first scene.
 */
#include "AppRegistration.h"
#include "HttpEngineTest.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "context/UserData.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Preferences.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "states/CheckVersionState.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora::test {
namespace {

// The whole start-up against a backend on 127.0.0.1; the app's own version number is 1. The
// check's own texts are English; the screen shows them so in English mode.
class VersionCheckTest : public HttpEngineTest {
protected:
    // The probe answers 200 unless a test serves "/probe" again. The platform hooks record opened
    // addresses and the quit request in the fixture, so tests can assert on both.
    VersionCheckTest() {
        server.Serve("/probe", TestReply::Status(200));
        Application::SetPlatformHooks(
            {[this](const std::string& url) { opened.push_back(url); }, [this] { quit = true; }});
    }

    // The language goes in as a stored preference and the addresses as static settings, all before
    // the first scene loads. Two frames then lead through the Permission scene into Main, where
    // the check is under way but its outcome is still to be waited for.
    void Start(LanguageSetting language = LanguageSetting::English) {
        Preferences::SetInt("Language", static_cast<int>(language));
        BackendSettings::backendBaseUrl = server.Url("");
        BackendSettings::storePageUrl = "https://store.example/lumora";
        InternetChecker::connectivityProbeUrl = server.Url("/probe");
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        RunFrames(2);
        ASSERT_EQ(SceneManager::GetActiveScene().name(), "Main");
    }

    void ServeVersion(const std::string& body) {
        server.Serve("/v2/api/mobile_api_version", TestReply::Body(body, "application/json"));
    }

    std::string Status() {
        auto* state = FindComponentOfType<CheckVersionState>(true);
        return state && state->statusText ? state->statusText->text : "<none>";
    }

    Button* RetryButton() {
        auto* state = FindComponentOfType<CheckVersionState>(true);
        return state && state->retryButton ? state->retryButton.TryGet() : nullptr;
    }

    // The cast yields null for any other current state, so this is false while the check runs,
    // while it has failed and while the dialog is open.
    bool InMainState() {
        return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
    }

    // Covers the two outcomes of a check that got a usable version. A failed check meets neither,
    // so the failure tests wait on the status text or the retry button instead.
    bool Settled() { return InMainState() || NativeDialog::IsOpen(); }

    std::vector<std::string> opened;
    bool quit = false;
};

struct VersionCase {
    const char* name;
    const char* body;
    bool offersUpdate;
};

class VersionCompareTest : public VersionCheckTest,
                           public ::testing::WithParamInterface<VersionCase> {};

// Opening the dialog does not count as a finished check: AppVerChecked stays false there and turns
// true only on the way into the main state.
TEST_P(VersionCompareTest, NewerBackendVersionOffersTheUpdateOthersGoOn) {
    ServeVersion(GetParam().body);
    Start();
    ASSERT_TRUE(RunUntil([&] { return Settled(); }));
    if (GetParam().offersUpdate) {
        ASSERT_TRUE(NativeDialog::IsOpen());
        const auto dialog = NativeDialog::OpenDialogs().front();
        EXPECT_EQ(dialog.title, "Update Version");
        EXPECT_EQ(dialog.message, "คุณสามารถอัพเดต Application เพื่อการใช้งานที่ดีที่สุด");
        EXPECT_EQ(dialog.buttons, std::vector<std::string>{"Update"});
        // rfind with position 0 can match only at the start, so this is a prefix test; the version
        // that follows differs by case.
        EXPECT_EQ(Status().rfind("Asking to update version to ", 0), 0u) << Status();
        EXPECT_FALSE(UserData::AppVerChecked.get());
    } else {
        EXPECT_FALSE(NativeDialog::IsOpen());
        EXPECT_EQ(Status(), "Proceeding to next scene");
        EXPECT_TRUE(UserData::AppVerChecked.get());
    }
}

// Against the app's version 1, the values 1 and 0 go on while 2 and 12 ask for the update. The
// quoted "12" shows that a number sent as text is accepted and compared by value.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionCompareTest,
    ::testing::Values(VersionCase{"equal", R"({"version": 1, "status": "ok"})", false},
                      VersionCase{"lower", R"({"version": 0, "status": "ok"})", false},
                      VersionCase{"higher", R"({"version": 2, "status": "ok"})", true},
                      VersionCase{"digitsAsText", R"({"version": "12", "status": "ok"})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VersionCheckTest, StatusTextsFollowTheCheckInOrder) {
    ServeVersion(R"({"version": "12", "status": "fresh"})");
    Start();
    std::vector<std::string> seen{Status()};
    // Records the status each time the predicate finds it changed. A text replaced between two
    // calls would be missed, so the test checks the first, the last and one middle entry, not the
    // full sequence.
    ASSERT_TRUE(RunUntil([&] {
        if (seen.back() != Status()) {
            seen.push_back(Status());
        }
        return Settled();
    }));
    EXPECT_EQ(seen.front(), "Checking internetConnection...");
    EXPECT_EQ(seen.back(), "Asking to update version to 12");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Getting Appver data..."), seen.end());
}

TEST_F(VersionCheckTest, DismissContinuesAndUpdateOpensTheStoreThenQuits) {
    ServeVersion(R"({"version": 9, "status": "ok"})");
    Start();
    ASSERT_TRUE(RunUntil([&] { return NativeDialog::IsOpen(); }));
    EXPECT_TRUE(NativeDialog::Dismiss());
    EXPECT_TRUE(Debug::HistoryContains("dismiss listener"));
    EXPECT_TRUE(InMainState());
    EXPECT_TRUE(UserData::AppVerChecked.get());
    EXPECT_TRUE(opened.empty());

    // The second half repeats the start on a new runtime, with the hooks set again before Start.
    // Nothing was opened in the first half, so the single address expected below comes from the
    // Update press alone.
    StartRuntime();
    Application::SetPlatformHooks(
        {[this](const std::string& url) { opened.push_back(url); }, [this] { quit = true; }});
    Start();
    ASSERT_TRUE(RunUntil([&] { return NativeDialog::IsOpen(); }));
    EXPECT_TRUE(NativeDialog::Answer("Update"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://store.example/lumora"});
    EXPECT_TRUE(quit);
    EXPECT_FALSE(InMainState());
}

// One broken reply per case, either from the probe or from the version request, with the status
// text at which the check is expected to stop.
struct FailureCase {
    const char* name;
    int probeStatus;
    int probeDelayMs;
    int versionStatus;
    const char* versionBody;
    const char* expectedStatus;
};

class VersionFailureTest : public VersionCheckTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(VersionFailureTest, FailedCheckStaysOnScreenWithItsLastText) {
    const auto& p = GetParam();
    TestReply probe = TestReply::Status(p.probeStatus);
    probe.delay = std::chrono::milliseconds(p.probeDelayMs);
    server.Serve("/probe", probe);
    TestReply version = TestReply::Body(p.versionBody, "application/json");
    version.status = p.versionStatus;
    server.Serve("/v2/api/mobile_api_version", version);
    // Far shorter than the 3000 ms delay of the probeTimeout case, so that probe runs out of time
    // quickly while undelayed replies still arrive.
    InternetChecker::probeTimeoutSeconds = 0.3;
    Start();
    InternetChecker::probeTimeoutSeconds = 0.3;
    // The text alone is not enough: "Getting Appver data..." also shows while the request is in
    // flight. Only with no task left running is it the final text.
    ASSERT_TRUE(RunUntil([&] {
        return Status() == p.expectedStatus && runtime->runningTaskCount() == 0;
    })) << Status();
    // Further frames show that the check really has stopped and does not move on by itself.
    RunFrames(30);
    EXPECT_EQ(Status(), p.expectedStatus);
    // A failed probe says under the status which address gave no answer.
    auto* state = FindComponentOfType<CheckVersionState>(true);
    ASSERT_TRUE(state && state->detailText);
    if (std::string(p.expectedStatus) == "Network not reachable") {
        EXPECT_EQ(state->detailText->text.rfind("No answer from " + server.Url("/probe") + ": ", 0),
                  0u)
            << state->detailText->text;
    } else {
        EXPECT_EQ(state->detailText->text, "");
    }
    EXPECT_FALSE(InMainState());
    EXPECT_FALSE(NativeDialog::IsOpen());
    EXPECT_FALSE(UserData::AppVerChecked.get());
}

// The first two cases stop at the probe, where even a 204 counts as not reachable; the others pass
// it and stop at the version request. The status must be present and be text, and the version must
// be a whole number, so "1.5" fails where "12" passes.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionFailureTest,
    ::testing::Values(
        FailureCase{"probe204", 204, 0, 200, R"({"version": 1, "status": "ok"})",
                    "Network not reachable"},
        FailureCase{"probeTimeout", 200, 3000, 200, R"({"version": 1, "status": "ok"})",
                    "Network not reachable"},
        FailureCase{"requestFails", 200, 0, 500, "oops", "Getting Appver data..."},
        FailureCase{"noStatus", 200, 0, 200, R"({"version": 1})", "Getting Appver data..."},
        FailureCase{"statusNotText", 200, 0, 200, R"({"version": 1, "status": 3})",
                    "Getting Appver data..."},
        FailureCase{"versionNotInteger", 200, 0, 200, R"({"version": "1.5", "status": "ok"})",
                    "Getting Appver data..."},
        FailureCase{"notAnObject", 200, 0, 200, "[1, 2]", "Getting Appver data..."}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed check offers a retry, whatever failed; the retry runs the whole check again, so a
// backend that answers now is reached without a restart.
TEST_P(VersionFailureTest, RetryAfterTheFailureGoesOnOnceTheBackendAnswers) {
    const auto& p = GetParam();
    TestReply probe = TestReply::Status(p.probeStatus);
    probe.delay = std::chrono::milliseconds(p.probeDelayMs);
    server.Serve("/probe", probe);
    TestReply version = TestReply::Body(p.versionBody, "application/json");
    version.status = p.versionStatus;
    server.Serve("/v2/api/mobile_api_version", version);
    InternetChecker::probeTimeoutSeconds = 0.3;
    std::vector<std::string> events;
    Trace::SetSink([&events](const TraceEvent& event) { events.push_back(event.name); });
    Start();
    ASSERT_NE(RetryButton(), nullptr);
    EXPECT_FALSE(RetryButton()->gameObject().activeInHierarchy()) << "nothing failed yet";
    // Waiting for the tasks to end as well as for the button means the retry starts from a check
    // that has finished completely.
    ASSERT_TRUE(RunUntil([&] {
        return RetryButton()->gameObject().activeInHierarchy() && runtime->runningTaskCount() == 0;
    }));
    EXPECT_EQ(Status(), p.expectedStatus) << "the failure's text stays";

    // The backend comes up; the person presses the retry.
    server.Serve("/probe", TestReply::Status(200));
    // Both replies are good now, whichever of them the case had broken, so the same steps lead
    // every case into the main state.
    ServeVersion(R"({"version": 1, "status": "ok"})");
    ASSERT_TRUE(UIInput::Press(*RetryButton()));
    // Checked without running a frame: the press itself hides the button.
    EXPECT_FALSE(RetryButton()->gameObject().activeInHierarchy());
    ASSERT_TRUE(RunUntil([&] { return InMainState(); })) << Status();
    EXPECT_TRUE(UserData::AppVerChecked.get());
    EXPECT_NE(std::find(events.begin(), events.end(), "version_check_retried"), events.end());
    // Removes the sink before the local events vector, which its lambda holds by reference, goes
    // out of scope.
    Trace::SetSink({});
}

// In Thai mode every status the person reads comes from the language table, the update dialog
// shows its Thai texts while its code keeps its own labels.
TEST_F(VersionCheckTest, ThaiModeShowsTheStatusTextsAndTheDialogInThai) {
    // Failing the probe first lets one start cover both the failure texts with the retry button
    // and, after the retry, the update dialog.
    server.Serve("/probe", TestReply::Status(204));
    ServeVersion(R"({"version": 2, "status": "ok"})");
    Start(LanguageSetting::Thai);
    ASSERT_TRUE(RunUntil([&] { return RetryButton()->gameObject().activeInHierarchy(); }));
    EXPECT_EQ(Status(), "เชื่อมต่อเครือข่ายไม่ได้");
    auto* state = FindComponentOfType<CheckVersionState>(true);
    EXPECT_EQ(state->detailText->text.rfind("ไม่มีการตอบกลับจาก ", 0), 0u) << state->detailText->text;
    const Text* retryLabel = RetryButton()->GetComponentInChildren<Text>();
    ASSERT_NE(retryLabel, nullptr);
    EXPECT_EQ(retryLabel->text, "ลองอีกครั้ง");

    server.Serve("/probe", TestReply::Status(200));
    ASSERT_TRUE(UIInput::Press(*RetryButton()));
    // Taken right after the press, before another frame runs, so the first entry is the opening
    // text of the repeated check.
    std::vector<std::string> seen{Status()};
    ASSERT_TRUE(RunUntil([&] {
        if (seen.back() != Status()) {
            seen.push_back(Status());
        }
        return NativeDialog::IsOpen();
    }));
    EXPECT_EQ(seen.front(), "กำลังตรวจสอบการเชื่อมต่ออินเทอร์เน็ต...");
    EXPECT_EQ(seen.back(), "ขอให้อัปเดตเป็นเวอร์ชัน 2");
    // Digits and punctuation pass, as in the version number 2; a single lowercase Latin letter
    // marks a status that was left untranslated.
    for (const std::string& text : seen) {
        EXPECT_EQ(text.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos)
            << "no English in \"" << text << "\"";
    }
    // Two views of the same dialog: ShownDialogs holds the wording on screen, OpenDialogs the
    // wording the code passed in.
    const DialogInfo shown = NativeDialog::ShownDialogs().back();
    EXPECT_EQ(shown.title, "อัปเดตเวอร์ชัน");
    EXPECT_EQ(shown.buttons, std::vector<std::string>{"อัปเดต"});
    EXPECT_EQ(NativeDialog::OpenDialogs().back().title, "Update Version") << "traced as written";
    // Pressed by what the person reads, answered as its own label.
    EXPECT_TRUE(NativeDialog::Answer("อัปเดต"));
    EXPECT_TRUE(quit);
}

TEST_F(VersionCheckTest, SecondMainLoadSkipsTheCheckAndANewStartChecksAgain) {
    ServeVersion(R"({"version": 1, "status": "ok"})");
    Start();
    ASSERT_TRUE(RunUntil([&] { return InMainState(); }));
    // A check that ran would add at least a probe to this count, so an equal count after the
    // reload proves it was skipped.
    const auto requests = server.Requests().size();
    SceneManager::LoadScene("Main");
    RunFrames(2);
    EXPECT_TRUE(InMainState());
    EXPECT_EQ(server.Requests().size(), requests) << "no probe and no version request";

    // Going through the Permission scene clears AppVerChecked, so Main starts a new check: two
    // frames later it is still running, and the request count then grows.
    SceneManager::LoadScene("Permission");
    RunFrames(2);
    EXPECT_FALSE(InMainState());
    ASSERT_TRUE(RunUntil([&] { return InMainState(); }));
    EXPECT_GT(server.Requests().size(), requests);
}

} // namespace
} // namespace lumora::test
