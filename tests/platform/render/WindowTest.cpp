#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "XTestInput.h"
#include "platform/engine/Application.h"
#include "platform/engine/UI.h"
#include "platform/render/DesktopWindow.h"
#include "platform/render/PointerInput.h"
#include "platform/render/Renderer.h"
#include "platform/render/TextLayout.h"
#include "platform/render/UIEventSystem.h"

extern char** environ;

namespace lumora::test {
namespace {

std::string FindXvfb() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/Xvfb";
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// An X server of our own on a free display number, for the length of one test program.
class VirtualDisplay {
public:
    bool Start(std::string& error) {
        const std::string xvfb = FindXvfb();
        if (xvfb.empty()) {
            error = "no Xvfb";
            return false;
        }
        // The server picks a free display number itself and writes it to our pipe, so test
        // programs running side by side never share a server.
        int fds[2];
        if (pipe(fds) != 0) {
            error = "no pipe";
            return false;
        }
        std::string arguments[] = {xvfb,        "-displayfd", std::to_string(fds[1]),
                                   "-screen",   "0",          "1280x1024x24",
                                   "-nolisten", "tcp"};
        char* argv[9];
        for (int i = 0; i < 8; ++i) {
            argv[i] = arguments[i].data();
        }
        argv[8] = nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            pid_ = -1;
            error = "cannot start Xvfb";
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 20000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            error = "Xvfb did not report its display";
            return false;
        }
        display_ = ":" + number;
        return XTestInput::CanConnect(display_);
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    ~VirtualDisplay() { Stop(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Mesa unloads its GL driver when the window's display closes, and a leak report from inside
// an unloaded library cannot name it for tests/lsan.supp. Keep the loaded drivers mapped.
void PinGraphicsDrivers() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string::npos ||
                name.find("libgallium") != std::string::npos) {
                dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

class WindowTest : public EngineTest {
protected:
    static void SetUpTestSuite() {
        if (FindXvfb().empty()) {
            return;
        }
        server_ = new VirtualDisplay();
        std::string error;
        if (!server_->Start(error)) {
            startError_ = error;
            return;
        }
        setenv("DISPLAY", server_->display().c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        unsetenv("WAYLAND_DISPLAY");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (FindXvfb().empty()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(startError_.empty()) << startError_;
    }

    static inline VirtualDisplay* server_ = nullptr;
    static inline std::string startError_;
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
    ASSERT_TRUE(x.Open(server_->display()));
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
