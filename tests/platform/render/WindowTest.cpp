
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "VirtualDisplay.h"
#include "XTestInput.h"
#include "platform/engine/Application.h"
#include "platform/engine/UI.h"
#include "platform/render/DesktopWindow.h"
#include "platform/render/PointerInput.h"
#include "platform/render/Renderer.h"
#include "platform/render/TextLayout.h"
#include "platform/render/UIEventSystem.h"

namespace lumora::test {
namespace {

class WindowTest : public EngineTest {
protected:
    static void SetUpTestSuite() { SuiteDisplay::Start(); }
    static void TearDownTestSuite() { SuiteDisplay::Stop(); }
    void SetUp() override {
        if (FindXvfb().empty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(SuiteDisplay::startError.empty()) << SuiteDisplay::startError;
    }
};

TEST_F(WindowTest, SyntheticClickOnTheWindowPressesAButton) {
    ASSERT_TRUE(DesktopWindow::DisplayAvailable());
    std::string error;
    auto window = DesktopWindow::Open({360, 640, false, "Lumora test"}, &error);
    ASSERT_NE(window, nullptr) << error;
    PinGraphicsDrivers();
    EXPECT_EQ(Screen::width(), 360);
    EXPECT_EQ(Screen::height(), 640);
    Renderer renderer(window->TakeContext());
    ASSERT_TRUE(renderer.ok());
    renderer.Attach(*runtime);
    UIEventSystem events(&FontLibrary::Shared());
    PointerInput input(events);
    renderer.SetEventSystem(&events);

    // A button filling the lower half of the screen.
    auto& canvasGo = GameObject::Create("Canvas");
    canvasGo.AddComponent<RectTransform>().Stretch();
    canvasGo.AddComponent<Canvas>();
    auto& buttonGo = GameObject::Create("Button", &canvasGo.transform());
    auto& rect = buttonGo.AddComponent<RectTransform>();
    rect.anchorMin = {0, 0};
    rect.anchorMax = {1, 0.5f};
    rect.sizeDelta = {0, 0};
    buttonGo.AddComponent<Image>().color = Color::green();
    int clicks = 0;
    buttonGo.AddComponent<Button>().onClick.AddListener([&] { ++clicks; });

    XTestInput x;
    ASSERT_TRUE(x.Open(SuiteDisplay::server->display()));
    // X delivers events in its own time: every phase pumps with short real waits, bounded, so
    // a loaded machine only makes the test slower.
    auto pumpFor = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            window->PumpEvents(input);
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // Frames until the window is mapped and shows the button.
    pumpFor(50);
    // A synthetic click can be lost while a loaded X server settles the new window: try again
    // a few times, each one a whole move, press and release.
    for (int attempt = 0; attempt < 5 && clicks == 0; ++attempt) {
        int wx = 0;
        int wy = 0;
        SDL_GetWindowPosition(window->handle(), &wx, &wy);
        // Into the lower half of the window (window coordinates run top down).
        x.MoveTo(wx + 180, wy + 500);
        pumpFor(20);
        x.Button(true);
        pumpFor(10);
        x.Button(false);
        for (int i = 0; i < 100 && clicks == 0; ++i) {
            window->PumpEvents(input);
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(clicks, 1);

    // The frame the window shows is the renderer's: the button is green.
    Texture2D frame(360, 640, TextureFormat::RGB24);
    ASSERT_TRUE(frame.ReadPixels(Rect{0, 0, 360, 640}, 0, 0));
    EXPECT_GT(frame.GetPixel32(180, 100).g, 200);

    // Resizing to landscape changes the Screen.
    SDL_SetWindowSize(window->handle(), 800, 400);
    for (int i = 0; i < 300 && Screen::width() != 800; ++i) {
        window->PumpEvents(input);
        RunFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Screen::width(), 800);
    EXPECT_EQ(Screen::height(), 400);
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::LandscapeLeft);

    // The app asks for portrait: the window turns.
    Screen::setOrientation(ScreenOrientation::Portrait);
    for (int i = 0; i < 300 && window->drawableWidth() > window->drawableHeight(); ++i) {
        window->PumpEvents(input);
        RunFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(window->drawableWidth(), 400);
    EXPECT_EQ(window->drawableHeight(), 800);
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
    EXPECT_EQ(Screen::width(), 400);
    renderer.Detach();
}

TEST_F(WindowTest, ClosingTheWindowQuitsThroughTheQuitNotifications) {
    std::string error;
    auto window = DesktopWindow::Open({200, 300, false, "Lumora test"}, &error);
    ASSERT_NE(window, nullptr) << error;
    PinGraphicsDrivers();
    UIEventSystem events;
    PointerInput input(events);
    SDL_Event close{};
    close.type = SDL_QUIT;
    SDL_PushEvent(&close);
    window->PumpEvents(input);
    EXPECT_TRUE(runtime->quitRequested());
}

} // namespace
} // namespace lumora::test
