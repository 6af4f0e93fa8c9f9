#include <filesystem>
#include <fstream>

#include "EngineFixture.h"
#include "platform/device/Browser.h"
#include "platform/device/NativeDialog.h"
#include "platform/device/Permissions.h"
#include "platform/engine/Debug.h"

namespace lumora::test {
namespace {

class DialogTest : public EngineTest {};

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
    EXPECT_FALSE(NativeDialog::Answer("Update"));
}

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
    NativeDialog::Confirm(
        "Detect QR code", "https://example.org", "Cancel", "Go to link", [&] { chosen = "cancel"; },
        [&] { chosen = "go"; });
    EXPECT_EQ(NativeDialog::OpenDialogs().front().buttons,
              (std::vector<std::string>{"Cancel", "Go to link"}));
    EXPECT_TRUE(NativeDialog::Answer("Go to link"));
    EXPECT_EQ(chosen, "go");
}

TEST_F(DialogTest, DialogsDoNotOutliveTheirRun) {
    NativeDialog::Show("Left over", "", {});
    StartRuntime();
    EXPECT_FALSE(NativeDialog::IsOpen());
}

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
    Browser::SetLauncher([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    });
    EXPECT_EQ(Browser::Open(GetParam().url), GetParam().opens);
    if (GetParam().opens) {
        ASSERT_EQ(launched.size(), 1u);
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
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Browser::SetOpener(script.string());
    ASSERT_TRUE(Browser::Open("https://example.org/?q=$(whoami)"));
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(marker);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "https://example.org/?q=$(whoami)");
    Browser::SetOpener((dir.path() / "missing-opener").string());
    EXPECT_FALSE(Browser::Open("https://example.org"));
}

TEST(DeviceModelTest, ReadsMakerAndModelFromTheMachine) {
    TempDir dmi;
    EXPECT_EQ(DetectDeviceModel(dmi.str()), "");
    std::ofstream(dmi.path() / "sys_vendor") << "LENOVO\n";
    EXPECT_EQ(DetectDeviceModel(dmi.str()), "LENOVO");
    std::ofstream(dmi.path() / "product_name") << "ThinkPad X1\n";
    EXPECT_EQ(DetectDeviceModel(dmi.str()), "LENOVO ThinkPad X1");
    std::ofstream(dmi.path() / "product_name", std::ios::trunc) << "LENOVO 20XW\n";
    EXPECT_EQ(DetectDeviceModel(dmi.str()), "LENOVO 20XW");
}

} // namespace
} // namespace lumora::test
