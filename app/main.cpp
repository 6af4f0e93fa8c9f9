// The viewer executable: boots the engine, runs the registered scenes and prints a summary.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "AppRegistration.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/device/Browser.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Time.h"
#include "states/MainSceneStateManager.h"
#include "tracking/UserData.h"

using namespace lumora;

namespace {

std::string StateName(const Ref<IState>& state) {
    auto component = state.As<Component>();
    return component ? component->GetTypeName() : "(none)";
}

std::string RegisteredStates() {
    std::string names;
    for (const auto& [type, state] : MainSceneStateManager::stateDict->entries()) {
        names += (names.empty() ? "" : ", ") + StateName(state);
    }
    return names.empty() ? "(none)" : names;
}

std::string CloudScanning() {
    auto* cloud = FindObjectOfType<CloudRecognitionBehaviour>();
    if (!cloud) {
        return "(no service in this scene)";
    }
    return cloud->IsScanning() ? "on" : "off";
}

} // namespace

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
    CLI11_PARSE(cli, argc, argv);

    RealClock realClock;
    VirtualClock virtualClock;
    Clock& clock = realtime ? static_cast<Clock&>(realClock) : virtualClock;
    int ran = 0;
    {
        Runtime runtime(clock, RuntimeOptions{dataPath, {}});
        Debug::SetLogFile(Application::persistentDataPath() + "/lumora.log");
        Application::SetPlatformHooks({[](const std::string& url) { Browser::Open(url); }, {}});
        if (!deviceModel.empty()) {
            SystemInfo::SetDeviceModel(deviceModel);
        }
        Debug::Log("Lumora engine started; data folder " + Application::persistentDataPath());
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        while (!runtime.quitRequested() && (frames == 0 || ran < frames)) {
            if (realtime) {
                runtime.TickFromClock();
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
        std::printf("  current state   : %s\n",
                    StateName(MainSceneStateManager::CurrentState).c_str());
        std::printf("  states          : %s\n", RegisteredStates().c_str());
        std::printf("  cloud scanning  : %s\n", CloudScanning().c_str());
        std::printf("  user context    : %s\n",
                    UserData::Instance.get() ? "kept across scene loads" : "(none)");
        std::printf("  objects alive   : %zu\n", runtime.objectCount());
        std::printf("  tasks running   : %zu\n", runtime.runningTaskCount());
        std::printf("  exceptions      : %d\n", runtime.exceptionCount());
    }
    return 0;
}
