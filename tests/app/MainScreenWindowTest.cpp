#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <SDL.h>

#include "MainSceneFixture.h"
#include "platform/render/DesktopWindow.h"
#include "platform/render/PointerInput.h"
#include "platform/render/Renderer.h"
#include "platform/render/TextLayout.h"
#include "platform/render/UIEventSystem.h"
#include "platform/render/UILayout.h"
#include "platform/render/VirtualDisplay.h"
#include "states/SettingState.h"

namespace lumora::test {
namespace {

// The viewer's main scene in a desktop window on an X server of the test's own, clicked with
// the X test extension as a person would with the mouse.
class MainScreenWindowTest : public MainSceneTest {
protected:
    static void SetUpTestSuite() { SuiteDisplay::Start(); }
    static void TearDownTestSuite() { SuiteDisplay::Stop(); }
    void SetUp() override {
        if (FindXvfb().empty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(SuiteDisplay::startError.empty()) << SuiteDisplay::startError;
        std::string error;
        window = DesktopWindow::Open({360, 640, false, "Lumora test"}, &error);
        ASSERT_NE(window, nullptr) << error;
        PinGraphicsDrivers();
        renderer = std::make_unique<Renderer>(window->TakeContext());
        ASSERT_TRUE(renderer->ok());
        renderer->Attach(*runtime);
        renderer->SetEventSystem(&events_);
        ASSERT_TRUE(x.Open(SuiteDisplay::server->display()));
        Pump(50); // until the window is mapped and drawn
    }
    void TearDown() override {
        if (renderer) {
            renderer->Detach();
        }
        renderer.reset();
        window.reset();
    }

    // Frames with short real waits: X delivers events in its own time.
    void Pump(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            window->PumpEvents(input);
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Clicks the middle of the object's rectangle until `done` holds; a click can be lost
    // while a loaded X server settles, so it is tried a few times.
    bool Click(const std::string& name, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            GameObject* object = Find(name);
            if (!object) {
                ADD_FAILURE() << "no active object named " << name;
                return false;
            }
            const Rect r = object->GetComponent<RectTransform>()->GetScreenRect();
            int wx = 0;
            int wy = 0;
            SDL_GetWindowPosition(window->handle(), &wx, &wy);
            // Screen pixels count from the bottom, window pixels from the top.
            x.MoveTo(wx + static_cast<int>(r.x + r.width / 2),
                     wy + Screen::height() - static_cast<int>(r.y + r.height / 2));
            Pump(10);
            x.Button(true);
            Pump(5);
            x.Button(false);
            for (int i = 0; i < 100 && !done(); ++i) {
                Pump(1);
            }
            if (done()) {
                return true;
            }
        }
        return false;
    }

    // Drags with the mouse across the object's rectangle, from `from` to `to` of its width, in
    // a few moves; true when `done` holds afterwards.
    bool DragAcross(const std::string& name, float from, float to,
                    const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            GameObject* object = Find(name);
            if (!object) {
                ADD_FAILURE() << "no active object named " << name;
                return false;
            }
            const Rect r = object->GetComponent<RectTransform>()->GetScreenRect();
            int wx = 0;
            int wy = 0;
            SDL_GetWindowPosition(window->handle(), &wx, &wy);
            const int y = wy + Screen::height() - static_cast<int>(r.y + r.height / 2);
            auto at = [&](float share) { return wx + static_cast<int>(r.x + r.width * share); };
            x.MoveTo(at(from), y);
            Pump(10);
            x.Button(true);
            Pump(5);
            for (int step = 1; step <= 8; ++step) {
                x.MoveTo(at(from + (to - from) * static_cast<float>(step) / 8.0f), y);
                Pump(3);
            }
            x.Button(false);
            Pump(10);
            if (done()) {
                return true;
            }
        }
        return false;
    }

    UIEventSystem events_{&FontLibrary::Shared()};
    PointerInput input{events_};
    XTestInput x;
    std::unique_ptr<DesktopWindow> window;
    std::unique_ptr<Renderer> renderer;
};

TEST_F(MainScreenWindowTest, AClickOnASwitchChangesTheSettingKeptAfterARestart) {
    ASSERT_TRUE(Settings().CacheContent) << "the app ships keeping downloaded models";
    ASSERT_TRUE(Click("OptionPanelButton", [&] { return Shown("OptionSheet"); }));
    Pump(30); // the sheet slides in
    ASSERT_TRUE(Click("SettingButton", [&] { return Shown("SettingPanel"); }));
    ASSERT_TRUE(Click("ModelToggle", [&] { return !Settings().CacheContent; }));
    EXPECT_FALSE(Main().settingState->modelToggle->isOn());
    ASSERT_TRUE(Click("SettingExitButton", [&] { return !Shown("SettingPanel"); }));

    // Closing the app stores the settings; the next start shows them.
    runtime->Quit();
    renderer->Detach();
    RestartApp();
    renderer->Attach(*runtime);
    EXPECT_FALSE(Settings().CacheContent);
    EXPECT_TRUE(Settings().CacheVideoContent);
    EXPECT_FALSE(Main().settingState->modelToggle->isOn());
}

TEST_F(MainScreenWindowTest, ClicksReachTheScreensAndADragMovesTheSlider) {
    auto menu = [&] {
        ASSERT_TRUE(Click("OptionPanelButton", [&] { return Shown("OptionSheet"); }));
        Pump(30);
    };
    menu();
    ASSERT_TRUE(Click("HowToUseButton", [&] { return Shown("HowToUsePanel"); }));
    ASSERT_TRUE(Click("HowToUseNextButton", [&] { return Shown("HowToUsePage2"); }));
    ASSERT_TRUE(Click("HowToUseExitButton", [&] { return !Shown("HowToUsePanel"); }));
    ASSERT_TRUE(Click("QRButton", [&] { return Shown("QRPanel"); }));
    ASSERT_TRUE(Click("QRExitButton", [&] { return !Shown("QRPanel") && Shown("QRButton"); }));

    menu();
    ASSERT_TRUE(Click("SettingButton", [&] { return Shown("SettingPanel"); }));
    // From the handle's place (2 of 1..4, a third of the way) to three quarters of the track.
    const Rect track = UILayout::SliderTrack(*Main().settingState->downscale);
    const Rect slider = Find("DownscaleSlider")->GetComponent<RectTransform>()->GetScreenRect();
    const float start = (track.x + track.width / 3.0f - slider.x) / slider.width;
    const float end = (track.x + track.width * 0.75f - slider.x) / slider.width;
    ASSERT_TRUE(DragAcross("DownscaleSlider", start, end,
                           [&] { return Settings().DownscaleRatio > 3.0f; }));
    EXPECT_NEAR(Settings().DownscaleRatio, 1.0f + 0.75f * 3.0f, 0.1f);
    ASSERT_TRUE(Click("LanguageEnglishButton",
                      [&] { return Settings().LanguageSetting == LanguageSetting::English; }));
    Pump(2);
    EXPECT_EQ(Find("OptionPanelButton")
                  ->transform()
                  .Find("Caption")
                  ->gameObject()
                  .GetComponent<Text>()
                  ->text,
              "Menu");
}

} // namespace
} // namespace lumora::test
