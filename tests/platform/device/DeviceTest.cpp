/*
 * Checks what the device layer shows to the person or hands to the desktop: dialogs, permissions,
 * opened addresses, shared files and the machine's model name. Dialogs and permissions are static
 * state, and StartRuntime is used to show that a new run starts afresh. Opening an address is
 * tested at three depths: with a launcher that records its arguments, with a real script as the
 * opener, and with scripts on a replaced PATH. In the last, the result arrives after the call has
 * returned, so the test polls Browser::TakeOutcomes for it.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineFixture.h"
#include "platform/device/Browser.h"
#include "platform/device/NativeDialog.h"
#include "platform/device/Permissions.h"
#include "platform/device/ShareSheet.h"
#include "platform/engine/Debug.h"

namespace lumora::test {
namespace {

class DialogTest : public EngineTest {};

// Listeners and the button's action write to one list, which fixes the order: shown, closed, then
// the action.
TEST_F(DialogTest, AnswerRunsTheActionAfterTheDialogClosed) {
    std::vector<std::string> events;
    NativeDialog::onShown().AddListener(
        [&](const DialogInfo& d) { events.push_back("shown " + d.title); });
    NativeDialog::onClosed().AddListener([&](const DialogInfo& d, const std::string& label) {
        events.push_back("closed " + d.title + ":" + label);
    });
    bool dismissed = false;
    NativeDialog::Show("Update Version", "message",
                       {{"Update",
                         [&] {
                             // Checked inside the action itself, where the dialog has to be gone
                             // already.
                             EXPECT_FALSE(NativeDialog::IsOpen());
                             events.push_back("update");
                         }}},
                       [&] { dismissed = true; });
    ASSERT_TRUE(NativeDialog::IsOpen());
    EXPECT_EQ(NativeDialog::OpenDialogs().front().buttons, std::vector<std::string>{"Update"});
    EXPECT_FALSE(NativeDialog::Answer("Later")) << "no such button: the dialog stays";
    EXPECT_TRUE(NativeDialog::IsOpen());
    EXPECT_TRUE(NativeDialog::Answer("Update"));
    EXPECT_FALSE(dismissed);
    EXPECT_EQ(events, (std::vector<std::string>{"shown Update Version",
                                                "closed Update Version:Update", "update"}));
    // The first answer used the dialog up, so the same label now finds nothing to answer.
    EXPECT_FALSE(NativeDialog::Answer("Update"));
}

// Dismissing is not the same as pressing Cancel: both buttons raise `acted`, and its staying at 0
// shows that neither action ran.
TEST_F(DialogTest, DismissCallsOnlyTheDismissCallbackAndConfirmKitHasTwoButtons) {
    int dismissed = 0;
    int acted = 0;
    NativeDialog::Show("Alert", "Are you sure to delete content?",
                       {{"Delete", [&] { ++acted; }}, {"Cancel", [&] { ++acted; }}},
                       [&] { ++dismissed; });
    EXPECT_TRUE(NativeDialog::Dismiss());
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(acted, 0);
    EXPECT_FALSE(NativeDialog::Dismiss());

    std::string chosen;
    // The cancelling label and action come before the confirming ones, and the buttons appear in
    // that order.
    NativeDialog::Confirm(
        "Detect QR code", "https://example.org", "Cancel", "Go to link", [&] { chosen = "cancel"; },
        [&] { chosen = "go"; });
    EXPECT_EQ(NativeDialog::OpenDialogs().front().buttons,
              (std::vector<std::string>{"Cancel", "Go to link"}));
    EXPECT_TRUE(NativeDialog::Answer("Go to link"));
    EXPECT_EQ(chosen, "go");
}

// The dialog is left open on purpose; starting the runtime again has to drop it.
TEST_F(DialogTest, DialogsDoNotOutliveTheirRun) {
    NativeDialog::Show("Left over", "", {});
    StartRuntime();
    EXPECT_FALSE(NativeDialog::IsOpen());
}

// A refusal lasts until the next run. A request is recorded even when it is refused, while merely
// asking whether a permission is held, as for the camera, leaves no entry.
TEST_F(EngineTest, PermissionsAreGrantedUnlessTheSettingRefusesThem) {
    EXPECT_TRUE(Permission::HasUserAuthorizedPermission(Permission::Camera));
    Permission::Refuse(Permission::Microphone);
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Microphone));
    Permission::RequestUserPermission(Permission::Microphone);
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Microphone))
        << "the user refused: asking again changes nothing";
    EXPECT_EQ(Permission::Requests(), std::vector<std::string>{"android.permission.RECORD_AUDIO"});
    StartRuntime();
    EXPECT_TRUE(Permission::HasUserAuthorizedPermission(Permission::Microphone));
    EXPECT_TRUE(Permission::Requests().empty());
}

struct UrlCase {
    const char* url;
    bool opens;
};

class BrowserTest : public EngineTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(BrowserTest, OnlyHttpAddressesReachTheOpenerAsOneArgument) {
    std::vector<std::vector<std::string>> launched;
    // Takes the place of starting a process and keeps the argument list, so the test can see
    // exactly what would have been run.
    Browser::SetLauncher([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    });
    EXPECT_EQ(Browser::Open(GetParam().url), GetParam().opens);
    if (GetParam().opens) {
        ASSERT_EQ(launched.size(), 1u);
        // Two elements: the address stays whole as one argument, whatever spaces or semicolons it
        // has.
        EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", GetParam().url}));
    } else {
        EXPECT_TRUE(launched.empty());
        EXPECT_TRUE(Debug::HistoryContains("Refused to open"));
        EXPECT_TRUE(Debug::HistoryContains(Browser::RefusalReason(GetParam().url)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserTest,
    ::testing::Values(UrlCase{"https://example.org/app", true}, UrlCase{"HTTP://example.org", true},
                      UrlCase{"http://example.org/a b;rm -rf ~", true}, // one argument, no shell
                      UrlCase{"file:///etc/passwd", false}, UrlCase{"javascript:alert(1)", false},
                      UrlCase{"--help", false}, UrlCase{"https://", false},
                      UrlCase{"https://example.org/\nsecond", false}, UrlCase{"", false}));

TEST_F(EngineTest, RealOpenerIsStartedWithoutAShell) {
    const auto marker = dir.path() / "opened";
    const auto script = dir.path() / "opener.sh";
    // The script writes its first argument to the marker unchanged, with no newline added. The
    // temporary stream closes at the end of the statement, which matters because Linux will not
    // execute a file still open for writing.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Browser::SetOpener(script.string());
    // A shell on the way would replace `$(whoami)` with a user name, so finding the text intact
    // shows that there was none.
    ASSERT_TRUE(Browser::Open("https://example.org/?q=$(whoami)"));
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The redirection creates the marker before printf has written to it, so its existence alone
    // does not mean that the content is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(marker);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "https://example.org/?q=$(whoami)");
    Browser::SetOpener((dir.path() / "missing-opener").string());
    // A program that cannot be started at all is reported by the call itself.
    EXPECT_FALSE(Browser::Open("https://example.org"));
}

// What became of a program started for the person is known: a desktop without a browser (the
// opener exits 3 at once), a browser that opened, a mail program missing so the folder opens.
struct OpenerCase {
    const char* name;
    const char* emailScript; // the mail draft program's body; empty: none on the path
    const char* openScript;  // the opener's body
    // True shares a picture through ShareSheet, false opens a web address through Browser.
    bool share;
    bool ok;
    // The program named in the outcome is the last one tried: when xdg-email exits 3 the share
    // goes on to xdg-open, and that one is reported.
    const char* program;
    const char* error;
};

// Exit status 3 from the opener has a message of its own, other failures give the number. The
// opener that stays open runs for 4 seconds, within the 8 the test waits, and calls sleep by its
// full path because PATH is replaced.
const OpenerCase kOpenerCases[] = {
    {"noBrowser", "", "exit 3", false, false, "xdg-open", "xdg-open found no program to open it"},
    {"browserOpens", "", "exit 0", false, true, "xdg-open", ""},
    {"browserStaysOpen", "", "exec /bin/sleep 4", false, true, "xdg-open", ""},
    {"noMailProgramOpensTheFolder", "exit 3", "exit 0", true, true, "xdg-open", ""},
    {"nothingWorks", "exit 3", "exit 4", true, false, "xdg-open",
     "xdg-open failed (exit status 4)"},
};

TEST_F(EngineTest, ProgramsStartedForThePersonReportWhatBecameOfThem) {
    const char* oldPath = std::getenv("PATH");
    const std::string path = oldPath ? oldPath : "/usr/bin:/bin";
    for (const OpenerCase& c : kOpenerCases) {
        SCOPED_TRACE(c.name);
        const auto bin = dir.path() / c.name;
        std::filesystem::create_directories(bin);
        const auto write = [&](const char* name, const char* body) {
            std::ofstream(bin / name) << "#!/bin/sh\n" << body << "\n";
            std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
        };
        write("xdg-open", c.openScript);
        if (*c.emailScript) {
            write("xdg-email", c.emailScript);
        }
        // Only this folder's programs: a missing mail program is missing.
        setenv("PATH", (bin.string() + ":/nonexistent").c_str(), 1);
        // Given without a folder, so it is looked up on the PATH set above.
        Browser::SetOpener("xdg-open");
        // Throws away outcomes left from earlier, since exactly one is expected for this case.
        Browser::TakeOutcomes();
        const auto file = dir.path() / "picture.png";
        std::ofstream(file) << "png";
        const bool started = c.share ? ShareSheet::Share(file.string(), "", "")
                                     : Browser::Open("https://example.org/about");
        std::vector<Browser::Outcome> outcomes;
        // Up to 800 pauses of 10 ms, about 8 seconds, and none if nothing was started.
        for (int i = 0; i < 800 && started && outcomes.empty(); ++i) {
            outcomes = Browser::TakeOutcomes();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Restored before the assertions, because a failed ASSERT leaves the test at once and
        // later tests would run with the replaced PATH.
        setenv("PATH", path.c_str(), 1);
        ASSERT_TRUE(started);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].ok, c.ok);
        EXPECT_EQ(outcomes[0].program, c.program);
        EXPECT_EQ(outcomes[0].error, c.error);
        // The subject is still the shared file even when the folder was opened in place of a mail
        // draft.
        EXPECT_EQ(outcomes[0].subject, c.share ? file.string() : "https://example.org/about");
    }
}

// The folder is passed in, so the test can add the files one at a time. The line break at the end
// of each file does not reach the result.
TEST(DeviceModelTest, ReadsMakerAndModelFromTheMachine) {
    TempDir dmi;
    EXPECT_EQ(DetectDeviceModel(dmi.str()), "");
    std::ofstream(dmi.path() / "sys_vendor") << "LENOVO\n";
    EXPECT_EQ(DetectDeviceModel(dmi.str()), "LENOVO");
    std::ofstream(dmi.path() / "product_name") << "ThinkPad X1\n";
    EXPECT_EQ(DetectDeviceModel(dmi.str()), "LENOVO ThinkPad X1");
    // This product name already begins with the maker's name, so the maker is not put in front a
    // second time.
    std::ofstream(dmi.path() / "product_name", std::ios::trunc) << "LENOVO 20XW\n";
    EXPECT_EQ(DetectDeviceModel(dmi.str()), "LENOVO 20XW");
}

} // namespace
} // namespace lumora::test
