// Every screen of the main scene at window sizes from a small phone to a desktop monitor,
// either way round: every control a person can press, and its caption, lies whole on the screen.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MainSceneFixture.h"
#include "capture/RecordManager.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/device/Browser.h"
#include "platform/render/TextLayout.h"
#include "platform/render/UILayout.h"
#include "states/ActionNoticeText.h"
#include "ui/ActionNotice.h"

namespace lumora::test {
namespace {

struct WindowSize {
    int width;
    int height;
};

// The screens, each opened from the home screen by the presses a person makes.
struct ScreenRoute {
    const char* name;
    std::vector<const char*> presses;
};

const ScreenRoute kScreens[] = {
    {"home", {}},
    {"menu", {"OptionPanelButton"}},
    {"marker", {"OptionPanelButton", "MarkerButton"}},
    {"howto", {"OptionPanelButton", "HowToUseButton"}},
    {"settings", {"OptionPanelButton", "SettingButton"}},
    {"history", {"OptionPanelButton", "HistoryButton"}},
    {"qr", {"QRButton"}},
    {"capture", {"CaptureButton"}},
};

class ScreenFitTest : public MainSceneTest, public ::testing::WithParamInterface<WindowSize> {
protected:
    // What of the pressable controls and their labels sticks out of the screen.
    std::vector<std::string> CutOff() {
        const float w = static_cast<float>(Screen::width());
        const float h = static_cast<float>(Screen::height());
        std::vector<std::string> out;
        const auto check = [&](const Component& part, const std::string& what) {
            const auto* rect = part.GetComponent<RectTransform>();
            if (!rect) {
                return;
            }
            const Rect r = rect->GetScreenRect();
            if (r.x < -0.5f || r.y < -0.5f || r.x + r.width > w + 0.5f ||
                r.y + r.height > h + 0.5f) {
                out.push_back(what + " at " + std::to_string(static_cast<int>(r.x)) + "," +
                              std::to_string(static_cast<int>(r.y)) + " size " +
                              std::to_string(static_cast<int>(r.width)) + "x" +
                              std::to_string(static_cast<int>(r.height)));
            }
        };
        for (Selectable* control : FindComponentsOfType<Selectable>()) {
            if (!control->gameObject().activeInHierarchy()) {
                continue;
            }
            const std::string name = control->gameObject().name();
            check(*control, name);
            for (Text* label : control->GetComponentsInChildren<Text>()) {
                check(*label, name + "'s label");
            }
        }
        return out;
    }
};

TEST_P(ScreenFitTest, NoControlOfAnyScreenIsCutOff) {
    const WindowSize size = GetParam();
    for (const ScreenRoute& screen : kScreens) {
        RestartApp();
        Screen::SetSize(size.width, size.height);
        RunFrames(2);
        for (const char* press : screen.presses) {
            ASSERT_TRUE(Press(press)) << screen.name;
            RunFor(0.6); // panels slide in
        }
        for (const std::string& problem : CutOff()) {
            ADD_FAILURE() << size.width << "x" << size.height << " " << screen.name << ": "
                          << problem;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenFitTest,
                         ::testing::Values(WindowSize{480, 640}, WindowSize{640, 480},
                                           WindowSize{720, 1280}, WindowSize{1280, 720},
                                           WindowSize{1080, 1920}, WindowSize{1920, 1080},
                                           WindowSize{800, 600}, WindowSize{1024, 768}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// The cloud scanning indicator at phone and desktop sizes: whole on the screen, below the top
// bar, its text not cut, and out of screenshots and recordings like the other controls.
class ScanningIndicatorTest : public MainSceneTest,
                              public ::testing::WithParamInterface<WindowSize> {
protected:
    GameObject& Indicator() { return *FindComponentOfType<CloudRecognizer>()->scanningIndicator; }
};

TEST_P(ScanningIndicatorTest, ShowsWholeBelowTheTopBarAndNeverInACapture) {
    const WindowSize size = GetParam();
    Screen::SetSize(size.width, size.height);
    RunFrames(2);
    ASSERT_TRUE(FindComponentOfType<CloudRecognizer>()->IsScanning());
    GameObject& indicator = Indicator();
    ASSERT_TRUE(indicator.activeInHierarchy()) << "shown while cloud scanning is on";
    const Rect box = indicator.GetComponent<RectTransform>()->GetScreenRect();
    const float w = static_cast<float>(size.width);
    const float h = static_cast<float>(size.height);
    EXPECT_GE(box.x, 0.0f);
    EXPECT_LE(box.x + box.width, w);
    const Rect bar = Find("TopBar")->GetComponent<RectTransform>()->GetScreenRect();
    EXPECT_LE(box.y + box.height, bar.y + 0.5f) << "below the top bar, not under it";
    EXPECT_GT(box.y, h * 0.5f) << "near the top of the screen";

    // The text scales with the screen as every label does and fits its box whole.
    auto* label = indicator.GetComponentInChildren<Text>();
    ASSERT_NE(label, nullptr);
    const Rect textBox = label->GetComponent<RectTransform>()->GetScreenRect();
    FontLibrary& fonts = FontLibrary::Shared();
    TextStyle style = TextStyle::Of(*label);
    const TextLayoutResult shown = fonts.Layout(label->text, style, textBox);
    style.verticalOverflow = VerticalWrapMode::Overflow;
    const TextLayoutResult whole = fonts.Layout(label->text, style, textBox);
    EXPECT_EQ(shown.lineCount, whole.lineCount) << "no line of \"" << label->text << "\" cut";
    EXPECT_LE(shown.width, textBox.width + 0.5f);
    const float scale = std::min(w / 720.0f, h / 1280.0f);
    EXPECT_GT(static_cast<float>(style.fontSize), 14.0f * scale) << "scaled, not fixed";

    // A screenshot leaves it out while it is taken and previewed; so does a recording.
    ASSERT_TRUE(Press("CaptureButton"));
    RunFrames(1);
    EXPECT_FALSE(indicator.activeInHierarchy()) << "left out of the screenshot";
    RunFrames(2);
    ASSERT_TRUE(Press("CaptureDeleteButton"));
    RunFrames(1);
    EXPECT_TRUE(indicator.activeInHierarchy()) << "back after the preview";
    Main().recordManager->StartRecord();
    RunFrames(2);
    EXPECT_FALSE(indicator.activeInHierarchy()) << "left out of the recording";
    // Stopped without a preview, the screen comes back at once.
    Main().recordManager->StopRecord(false);
    RunFrames(1);
    EXPECT_TRUE(indicator.activeInHierarchy());
    for (int frame = 0; frame < 600 && RecordManager::IsRecording; ++frame) {
        RunFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// What a button did is said on the main screen's status line, and on a line of its own where
// that is not on screen (the content view hides the main screen), in the user's language.
TEST_F(MainSceneTest, AnActionsAnswerIsSaidWhereAPersonLooks) {
    Settings().LanguageSetting = LanguageSetting::English;
    ActionNotice::Say("Saved to the gallery", false);
    RunFrames(2);
    Text* statusLine = Find("StatusLine")->GetComponent<Text>();
    EXPECT_EQ(statusLine->text, "Saved to the gallery");
    GameObject* pill = runtime->Find("ActionNoticeCanvas")
                           ->GetComponentInChildren<ActionNoticeText>()
                           ->display.TryGet();
    ASSERT_NE(pill, nullptr);
    EXPECT_FALSE(pill->activeInHierarchy()) << "said once, on the status line";

    // The main screen goes (as for the content view): its own line says it, in Thai in Thai mode.
    Settings().LanguageSetting = LanguageSetting::Thai;
    Main().stateCanvas->gameObject().SetActive(false);
    RunFrames(2);
    EXPECT_TRUE(pill->activeInHierarchy());
    EXPECT_EQ(pill->GetComponentInChildren<Text>()->text, "บันทึกลงแกลเลอรีแล้ว");
    // A few seconds later it is gone.
    RunFor(ActionNotice::kShowSeconds + 0.5);
    EXPECT_FALSE(pill->activeInHierarchy());

    // What became of a program started for the person, in the few words a line holds.
    Main().stateCanvas->gameObject().SetActive(true);
    Settings().LanguageSetting = LanguageSetting::English;
    struct Answer {
        Browser::Outcome outcome;
        const char* says;
    };
    for (const Answer& answer :
         {Answer{{"https://lumora.example/about", "xdg-open", false,
                  "xdg-open found no program to open it"},
                 "The page did not open: no browser"},
          Answer{{"https://lumora.example/about", "xdg-open", true, ""},
                 "Opened the page in the browser"},
          Answer{{"javascript:alert(1)", "", false, "only http and https addresses open"},
                 "The page did not open: not a web address"},
          Answer{{"/tmp/shared img.png", "xdg-open", false, "xdg-open failed (exit status 4)"},
                 "Not shared: no mail program or file manager"},
          Answer{{"/tmp/shared img.png", "xdg-open", true, ""}, "Opened the file's folder"}}) {
        Browser::RecordOutcome(answer.outcome);
        RunFrames(2);
        EXPECT_EQ(statusLine->text, answer.says);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScanningIndicatorTest,
                         ::testing::Values(WindowSize{360, 640}, WindowSize{465, 828},
                                           WindowSize{1080, 1920}, WindowSize{1920, 1080},
                                           WindowSize{480, 640}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

} // namespace
} // namespace lumora::test
