// The viewer executable: boots the engine, runs the registered scenes and prints a summary.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "AppRegistration.h"
#include "DevBackend.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/device/Browser.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Time.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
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
    int frames = 0;
    double seconds = 10.0;
    bool untilScanning = true;
    std::string dataPath;
    std::string backendUrl;
    std::string contentDir = LUMORA_SAMPLE_CONTENT_DIR;
    std::string storeUrl = "https://lumora.example/app";
    cli.add_option("--frames", frames, "Frames to run before exiting (0: no frame limit)")
        ->check(CLI::NonNegativeNumber);
    cli.add_option("--seconds", seconds, "Seconds to run before exiting (0: until quit)")
        ->capture_default_str();
    cli.add_flag("!--keep-running", untilScanning,
                 "Keep running after scanning starts (default: exit once the main state runs)");
    cli.add_option("--data-dir,--data", dataPath,
                   "App data folder (default: the user's data folder)");
    cli.add_option("--backend", backendUrl,
                   "Content backend address (default: the embedded development backend)");
    cli.add_option("--content", contentDir, "Content folder of the embedded backend")
        ->capture_default_str();
    cli.add_option("--store-url", storeUrl, "App store page the update dialog opens")
        ->capture_default_str();
    std::string deviceModel = DetectDeviceModel();
    cli.add_option("--device-model", deviceModel, "Device model name the app reports")
        ->capture_default_str();
    CLI11_PARSE(cli, argc, argv);

    // The embedded default: the development backend in this process on 127.0.0.1.
    std::unique_ptr<tools::DevBackend> embedded;
    if (backendUrl.empty()) {
        tools::DevBackendOptions options;
        options.contentDir = contentDir;
        embedded = std::make_unique<tools::DevBackend>(options);
        if (!embedded->Start()) {
            return 1;
        }
        backendUrl = embedded->baseUrl();
    }
    while (!backendUrl.empty() && backendUrl.back() == '/') {
        backendUrl.pop_back();
    }

    RealClock clock;
    int ran = 0;
    bool reachedScanning = false;
    {
        Runtime runtime(clock, RuntimeOptions{dataPath, {}});
        Debug::SetLogFile(Application::persistentDataPath() + "/lumora.log");
        Application::SetPlatformHooks({[](const std::string& url) { Browser::Open(url); }, {}});
        if (!deviceModel.empty()) {
            SystemInfo::SetDeviceModel(deviceModel);
        }
        BackendSettings::backendBaseUrl = backendUrl;
        BackendSettings::storePageUrl = storeUrl;
        // The development backend answers the probe itself, so the default needs no internet.
        InternetChecker::connectivityProbeUrl =
            embedded ? embedded->probeUrl() : std::string("https://www.example.com/");
        Debug::Log("Lumora engine started; data folder " + Application::persistentDataPath() +
                   "; backend " + backendUrl);
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        const auto frameTime = std::chrono::microseconds(16667);
        auto next = std::chrono::steady_clock::now();
        while (!runtime.quitRequested() && (frames == 0 || ran < frames) &&
               (seconds <= 0.0 || clock.Now() < seconds)) {
            runtime.TickFromClock();
            ++ran;
            if (MainSceneStateManager::CurrentState.get().As<MainState>()) {
                reachedScanning = true;
                if (untilScanning) {
                    break;
                }
            }
            next += frameTime;
            std::this_thread::sleep_until(next);
        }
        runtime.Quit();
        std::printf("Lumora %s\n", Application::version().c_str());
        std::printf("  backend         : %s%s\n", backendUrl.c_str(),
                    embedded ? " (embedded development backend)" : "");
        std::printf("  frames run      : %d\n", ran);
        std::printf("  time            : %.2f s\n", static_cast<double>(Time::time()));
        std::printf("  active scene    : %s\n", runtime.activeScene().name().empty()
                                                    ? "(none)"
                                                    : runtime.activeScene().name().c_str());
        std::printf("  current state   : %s\n",
                    StateName(MainSceneStateManager::CurrentState).c_str());
        std::printf("  states          : %s\n", RegisteredStates().c_str());
        std::printf("  version check   : %s\n",
                    UserData::AppVerChecked.get() ? "passed" : "not passed");
        std::printf("  cloud scanning  : %s\n", CloudScanning().c_str());
        std::printf("  user context    : %s\n",
                    UserData::Instance.get() ? "kept across scene loads" : "(none)");
        std::printf("  objects alive   : %zu\n", runtime.objectCount());
        std::printf("  exceptions      : %d\n", runtime.exceptionCount());
    }
    if (embedded) {
        embedded->Stop();
    }
    return reachedScanning || !untilScanning ? 0 : 2;
}
