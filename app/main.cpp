// The viewer executable: boots the engine, runs the registered scenes and prints a summary.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "ViewerDisplay.h"
#include "platform/device/Browser.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Time.h"

using namespace lumora;

int main(int argc, char** argv) {
    CLI::App cli{"Lumora: augmented-reality viewer for printed markers"};
    int frames = 120;
    bool realtime = false;
    std::string dataPath;
    cli.add_option("--frames", frames, "Frames to run before exiting (0: until quit)")
        ->check(CLI::NonNegativeNumber);
    cli.add_flag("--realtime", realtime, "Run frames on the wall clock instead of 60 fps steps");
    cli.add_option("--data", dataPath, "App data folder (default: the user's data folder)");
    std::string deviceModel = DetectDeviceModel();
    cli.add_option("--device-model", deviceModel, "Device model name the app reports")
        ->capture_default_str();
    DisplayOptions display;
    std::string windowSize = "720x1280";
    std::string headlessSize = "720x1280";
    auto sizeCheck = CLI::Validator(
        [](std::string& value) {
            int w = 0;
            int h = 0;
            return ParseSize(value, w, h) ? std::string() : "expected WIDTHxHEIGHT, e.g. 720x1280";
        },
        "WxH");
    cli.add_flag("--headless", display.headless, "Draw off-screen even where a display exists");
    cli.add_option("--window", windowSize, "Window size before fitting it to the display")
        ->check(sizeCheck)
        ->capture_default_str();
    cli.add_option("--size", headlessSize, "Screen size when headless")
        ->check(sizeCheck)
        ->capture_default_str();
    CLI11_PARSE(cli, argc, argv);
    ParseSize(windowSize, display.windowWidth, display.windowHeight);
    ParseSize(headlessSize, display.headlessWidth, display.headlessHeight);

    RealClock realClock;
    VirtualClock virtualClock;
    // A window shows frames as they happen: wall-clock time.
    const bool wallClock = realtime || ViewerDisplay::WindowWanted(display);
    Clock& clock = wallClock ? static_cast<Clock&>(realClock) : virtualClock;
    int ran = 0;
    {
        Runtime runtime(clock, RuntimeOptions{dataPath, {}});
        Debug::SetLogFile(Application::persistentDataPath() + "/lumora.log");
        Application::SetPlatformHooks({[](const std::string& url) { Browser::Open(url); }, {}});
        if (!deviceModel.empty()) {
            SystemInfo::SetDeviceModel(deviceModel);
        }
        Debug::Log("Lumora engine started; data folder " + Application::persistentDataPath());
        auto viewer = ViewerDisplay::Open(display, runtime);
        if (viewer->windowed() && cli.count("--frames") == 0) {
            frames = 0; // a window runs until it is closed
        }
        auto nextFrame = std::chrono::steady_clock::now();
        while (!runtime.quitRequested() && (frames == 0 || ran < frames)) {
            viewer->BeginFrame();
            if (wallClock) {
                runtime.TickFromClock();
                if (viewer->windowed()) {
                    nextFrame += std::chrono::microseconds(16667);
                    std::this_thread::sleep_until(nextFrame);
                    nextFrame = std::max(nextFrame, std::chrono::steady_clock::now() -
                                                        std::chrono::milliseconds(100));
                }
            } else {
                virtualClock.Advance(1.0 / 60.0);
                runtime.Tick(1.0 / 60.0);
            }
            ++ran;
        }
        runtime.Quit();
        std::printf("Lumora %s\n", Application::version().c_str());
        std::printf("  frames run      : %d\n", ran);
        std::printf("  game time       : %.2f s\n", static_cast<double>(Time::time()));
        std::printf("  active scene    : %s\n", runtime.activeScene().name().empty()
                                                    ? "(none)"
                                                    : runtime.activeScene().name().c_str());
        std::printf("  objects alive   : %zu\n", runtime.objectCount());
        std::printf("  tasks running   : %zu\n", runtime.runningTaskCount());
        std::printf("  exceptions      : %d\n", runtime.exceptionCount());
        std::printf("  display         : %s\n", viewer->description().c_str());
    }
    return 0;
}
