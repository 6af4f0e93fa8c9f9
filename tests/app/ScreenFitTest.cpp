// Every screen of the main scene at window sizes from a small phone to a desktop monitor,
// either way round: every control a person can press, and its caption, lies whole on the screen.
#include <string>
#include <vector>

#include "MainSceneFixture.h"
#include "platform/render/UILayout.h"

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

} // namespace
} // namespace lumora::test
