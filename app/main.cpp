// The viewer executable: starts the app against a content backend (the embedded development
// backend by default), runs a scenario on the engine's clock and writes a trace of what the app
// did.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "AppRegistration.h"
#include "AudioSetup.h"
#include "CloudService.h"
#include "DevBackend.h"
#include "OutputFile.h"
#include "RunSummary.h"
#include "Scenario.h"
#include "TrackerSetup.h"
#include "ViewerDisplay.h"
#include "ViewerOptions.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "capture/RecordManager.h"
#include "context/AppSettings.h"
#include "context/UserData.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/ar/TrackerManager.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/device/Browser.h"
#include "platform/device/DeepLinks.h"
#include "platform/device/Gallery.h"
#include "platform/device/NativeDialog.h"
#include "platform/device/Permissions.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/Preferences.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"
#include "platform/render/Renderer.h"
#include "scenes/ImageTargets.h"
#include "states/MainSceneStateManager.h"

using namespace lumora;
namespace fs = std::filesystem;

namespace {

std::string Readable(const TraceEvent& event) {
    char head[64];
    std::snprintf(head, sizeof head, "  [frame %5lld %7.2f s] ",
                  static_cast<long long>(event.frame), event.time);
    std::string line = std::string(head) + event.name;
    for (const auto& [key, value] : event.fields) {
        line += " " + key + "=";
        std::visit(
            [&line](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    line += v.size() > 80 ? v.substr(0, 77) + "..." : v;
                } else if constexpr (std::is_same_v<V, bool>) {
                    line += v ? "true" : "false";
                } else {
                    line += std::to_string(v);
                }
            },
            value);
    }
    return line;
}

// The files the app keeps in its data folder, for the trace's closing listing.
void TraceDataFolder(const std::string& root, const std::string& traceFile) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file() || it->path() == fs::path(traceFile)) {
            continue;
        }
        Trace::Emit("data_file", {{"path", fs::relative(it->path(), root).string()},
                                  {"bytes", static_cast<std::int64_t>(it->file_size())}});
    }
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Lumora: augmented-reality viewer for printed markers"};
    std::string dataPath;
    std::string backendUrl;
    bool embeddedFlag = false;
    std::string contentDir = LUMORA_SAMPLE_CONTENT_DIR;
    std::string scenarioPath = LUMORA_DEFAULT_SCENARIO;
    std::string tracePath;
    std::string storeUrl = "https://lumora.example/app";
    double seconds = 120.0;
    bool quiet = false;
    auto* backendOption =
        cli.add_option("--backend", backendUrl,
                       "Content backend address, http or https (default: the embedded backend)")
            ->check(app::WebAddress());
    cli.add_flag("--embedded", embeddedFlag,
                 "Start the development backend in this process on 127.0.0.1 (the default)")
        ->excludes(backendOption);
    cli.add_option("--content", contentDir, "Content folder of the embedded backend")
        ->capture_default_str();
    cli.add_option("--data-dir,--data", dataPath, "App data folder: cache, preferences, trace");
    cli.add_option("--scenario", scenarioPath, "Scenario to run (JSON array of steps)")
        ->capture_default_str();
    cli.add_option("--trace", tracePath, "Trace file (default: trace.jsonl in the data folder)");
    cli.add_option("--seconds", seconds, "Longest run in seconds (0: no limit)")
        ->check(app::RunSeconds())
        ->capture_default_str();
    std::string probeUrl;
    cli.add_option("--probe-url", probeUrl,
                   "Address the connectivity probe asks before the version check (default: the "
                   "backend's own /connectivity, which the development backend answers)")
        ->check(app::WebAddress());
    cli.add_option("--store-url", storeUrl, "App store page the update dialog opens")
        ->capture_default_str();
    std::string deviceModel = DetectDeviceModel();
    cli.add_option("--device-model", deviceModel, "Device model name the app reports")
        ->capture_default_str();
    cli.add_flag("--quiet", quiet, "Print only the summary, not the road");
    std::string link;
    cli.add_option("--link", link,
                   "A lumora:// link to open: handed to the viewer already running for this "
                   "user, or opened by this one when none runs");
    std::string linkSocket = DeepLinkSocket::DefaultPath();
    cli.add_option("--link-socket", linkSocket,
                   "Where the running viewer takes links (a socket in the user's runtime folder)")
        ->capture_default_str();
    app::TrackerOptions trackerOptions;
    app::AddTrackerOptions(cli, trackerOptions);
    AudioOptions audioOptions;
    app::AddAudioOptions(cli, audioOptions);
    std::string microphone = "default";
    cli.add_option("--microphone", microphone,
                   "Microphone for recordings: default (the capture device), tone (a generated "
                   "tone, for machines without one) or none")
        ->check(CLI::IsMember({"default", "tone", "none"}))
        ->capture_default_str();
    std::string recordMic;
    cli.add_option("--record-mic", recordMic,
                   "Store the microphone setting for recordings before the app starts: on "
                   "(the microphone) or off (the app's own sound)")
        ->check(CLI::IsMember({"on", "off"}));
    std::string galleryDir;
    cli.add_option("--gallery", galleryDir,
                   "Folder holding the gallery's Pictures and Videos albums (default: the "
                   "user's pictures and videos folders)");
    std::vector<std::string> refusedPermissions;
    cli.add_option("--refuse-permission", refusedPermissions,
                   "A runtime permission this device refuses (e.g. android.permission.CAMERA); "
                   "all are granted by default");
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
    cli.add_option("--render-threads", display.rasterThreads,
                   "Threads of the software rasteriser (0: one per core)")
        ->check(CLI::Range(0, 64))
        ->capture_default_str();
    cli.footer("Exit status: 0 completed; 1 the embedded backend did not start; 2 a bad command "
               "line, scenario or trace file; 3 a scenario step failed or the time limit was "
               "reached; 4 a file of the run (trace, screenshot, cache) could not be written.");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return cli.exit(error) == 0 ? app::kExitCompleted : app::kExitBadInput;
    }
    // The data folder is fixed as an absolute path at start: the cache checks every write against
    // it, and a relative one would not match the resolved paths.
    if (!dataPath.empty()) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(dataPath, ec);
        if (!ec) {
            dataPath = absolute.lexically_normal().string();
        }
    }
    if (!link.empty()) {
        std::string why;
        if (DeepLinkSocket::Send(linkSocket, link, why)) {
            std::printf("lumora: the running viewer took the link\n");
            return app::kExitCompleted;
        }
        if (link.size() > DeepLinkSocket::kMaxLinkBytes) {
            std::fprintf(stderr, "lumora: %s\n", why.c_str());
            return app::kExitBadInput;
        }
    }
    // Before any thread starts: the rasteriser reads its setting from the environment.
    Renderer::SetSoftwareRasterThreads(display.rasterThreads);
    ParseSize(windowSize, display.windowWidth, display.windowHeight);
    ParseSize(headlessSize, display.headlessWidth, display.headlessHeight);

    std::optional<app::Scenario> scenario;
    try {
        scenario = app::Scenario::Load(scenarioPath);
    } catch (const app::ScenarioError& error) {
        std::fprintf(stderr, "lumora: %s\n", error.what());
        return app::kExitBadInput;
    }
    app::ResolveTracker(trackerOptions, scenario->DrivesScriptedTracker());

    std::unique_ptr<tools::DevBackend> embedded;
    if (backendUrl.empty()) {
        tools::DevBackendOptions options;
        options.contentDir = contentDir;
        embedded = std::make_unique<tools::DevBackend>(options);
        if (!embedded->Start()) {
            return app::kExitBackendFailed;
        }
        backendUrl = embedded->baseUrl();
    }
    while (!backendUrl.empty() && backendUrl.back() == '/') {
        backendUrl.pop_back();
    }

    RealClock clock;
    app::Scenario::Status status = app::Scenario::Status::Running;
    std::string failure;
    // Files of the run that could not be written: the first one's path and reason, and a count.
    std::string writeFailure;
    int writeFailures = 0;
    {
        Runtime runtime(clock, RuntimeOptions{dataPath, {}});
        if (tracePath.empty()) {
            tracePath = Application::persistentDataPath() + "/trace.jsonl";
        }
        std::unique_ptr<app::TraceRecorder> trace;
        try {
            trace = std::make_unique<app::TraceRecorder>(tracePath);
        } catch (const app::ScenarioError& error) {
            std::fprintf(stderr, "lumora: %s\n", error.what());
            return app::kExitBadInput;
        }
        Trace::SetSink([&trace, quiet, &writeFailure, &writeFailures](const TraceEvent& event) {
            trace->Record(event);
            if (event.name == "write_failed") {
                ++writeFailures;
                if (writeFailure.empty()) {
                    std::string path;
                    std::string reason;
                    for (const auto& [key, value] : event.fields) {
                        if (const auto* text = std::get_if<std::string>(&value)) {
                            (key == "path" ? path : reason) = *text;
                        }
                    }
                    writeFailure = "cannot write " + path + ": " + reason;
                }
            }
            if (!quiet) {
                std::printf("%s\n", Readable(event).c_str());
            }
        });
        const std::string logPath = Application::persistentDataPath() + "/lumora.log";
        Debug::SetLogFile(logPath);
        // The road is the trace; the log's own lines (the backend's answers among them) stay in
        // the log file, and only what went wrong is echoed, only errors when quiet.
        Debug::SetEchoLevel(quiet ? LogType::Error : LogType::Warning);
        // Pages open in the browser only where a person sits at a window; a headless run
        // records them in its trace.
        bool openPages = false;
        Application::SetPlatformHooks({[&openPages](const std::string& url) {
                                           Trace::Emit("page_opened", {{"url", url}});
                                           if (openPages) {
                                               Browser::Open(url);
                                           }
                                       },
                                       [&runtime] {
                                           Trace::Emit("quit");
                                           runtime.Quit();
                                       }});
        NativeDialog::onShown().AddListener([](const DialogInfo& dialog) {
            std::string buttons;
            for (const auto& b : dialog.buttons) {
                buttons += (buttons.empty() ? "" : "|") + b;
            }
            Trace::Emit(
                "dialog_shown",
                {{"title", dialog.title}, {"message", dialog.message}, {"buttons", buttons}});
        });
        NativeDialog::onClosed().AddListener([](const DialogInfo& dialog,
                                                const std::string& label) {
            Trace::Emit("dialog_closed",
                        {{"title", dialog.title}, {"button", label.empty() ? "dismiss" : label}});
        });
        if (!deviceModel.empty()) {
            SystemInfo::SetDeviceModel(deviceModel);
        }
        for (const auto& permission : refusedPermissions) {
            Permission::Refuse(permission);
        }
        BackendSettings::backendBaseUrl = backendUrl;
        BackendSettings::storePageUrl = storeUrl;
        // The backend's own address answers the probe (the development backend does), so a
        // backend on this machine needs no internet.
        InternetChecker::connectivityProbeUrl = !probeUrl.empty() ? probeUrl
                                                : embedded        ? embedded->probeUrl()
                                                                  : backendUrl + "/connectivity";
        Debug::Log("Lumora started; data folder " + Application::persistentDataPath() +
                   "; backend " + backendUrl);
        Trace::Emit("app_started", {{"backend", backendUrl}, {"scenario", scenarioPath}});
        auto viewer = ViewerDisplay::Open(display, runtime);
        openPages = viewer->windowed();
        // Scenarios drive the targets by default; --tracker vision finds them in camera frames.
        std::optional<app::TrackerSetup> tracker;
        try {
            app::SetupWebCams(trackerOptions, viewer->windowed());
            tracker.emplace(trackerOptions, contentDir, Application::persistentDataPath(),
                            viewer->renderer(), backendUrl);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "lumora: %s\n", error.what());
            Trace::SetSink({});
            return app::kExitBadInput;
        }
        // The sound goes out from the first frame on, whatever the device does.
        std::optional<app::AudioSetup> audio;
        try {
            audio.emplace(audioOptions, runtime);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "lumora: %s\n", error.what());
            Trace::SetSink({});
            return 2;
        }
        // Recordings take the AR view from the renderer and the app's sound from the mix.
        CaptureSources::Set(viewer->renderer(), &audio->system());
        RecordManager::microphoneDevice = microphone;
        if (!recordMic.empty()) {
            Preferences::SetInt(AppSettings::kRecordMicKey, recordMic == "on" ? 1 : 0);
        }
        if (!galleryDir.empty()) {
            Gallery::SetFolders(galleryDir + "/Pictures", galleryDir + "/Videos");
        }
        scenario->SetSoundPlayer([&audio](const std::string& path, std::string& outcome) {
            return audio->PlaySound(path, outcome);
        });
        scenario->SetTouchInput(&viewer->touchInput());
        scenario->SetCloudServiceSwitch([&embedded](bool on, std::string& error) {
            if (!embedded) {
                error = "only the embedded backend's recognition service can be switched";
                return false;
            }
            embedded->cloud().SetAvailable(on);
            return true;
        });
        scenario->SetScreenshotter([&viewer](const std::string& requested, std::string& outcome) {
            std::string& error = outcome;
            // A relative name lands in the app data folder, beside the trace.
            const std::string path = fs::path(requested).is_absolute()
                                         ? requested
                                         : Application::persistentDataPath() + "/" + requested;
            Renderer* renderer = viewer->renderer();
            if (!renderer) {
                error = "no OpenGL context in this run";
                return false;
            }
            Texture2D frame(Screen::width(), Screen::height(), TextureFormat::RGBA32);
            if (!renderer->ReadPixels(frame,
                                      Rect{0, 0, static_cast<float>(Screen::width()),
                                           static_cast<float>(Screen::height())},
                                      0, 0)) {
                error = "the frame could not be read";
                return false;
            }
            const auto png = ImageCodec::EncodeToPNG(frame);
            if (png.empty()) {
                error = "the frame could not be encoded as PNG";
                return false;
            }
            // A name with folders ("screens/home.png") gets its folders; a failure to make
            // them is the write's failure.
            std::error_code folderError;
            fs::create_directories(fs::path(path).parent_path(), folderError);
            std::string reason;
            if (!app::OutputFile::WriteWhole(
                    path, {reinterpret_cast<const char*>(png.data()), png.size()}, reason)) {
                Debug::LogWriteFailure(path, reason);
                error = "cannot write " + path + ": " + reason;
                return false;
            }
            outcome = path;
            return true;
        });
        app::PackagedTargetsFolder = contentDir + "/targets";
        app::RegisterApp();
        // Links from other processes of this user (`lumora --link`, the desktop's scheme
        // handler) reach the run through a queue bound to an object that lives as long as it.
        GameObject& linkInbox = GameObject::Create("DeepLinkInbox");
        DontDestroyOnLoad(linkInbox);
        DeepLinkSocket linkListener;
        if (std::string why;
            !linkListener.Listen(linkSocket, runtime.MainThreadQueueFor(linkInbox), why)) {
            Debug::LogWarning("Deep links: " + why);
        }
        if (!link.empty()) {
            DeepLinkService::Activate(link); // kept until the deep-link receiver listens
        }
        SceneManager::LoadScene(app::FirstScene());

        const auto frameTime = std::chrono::microseconds(16667);
        auto next = std::chrono::steady_clock::now();
        while (!runtime.quitRequested() &&
               (viewer->windowed() || seconds <= 0.0 || clock.Now() < seconds)) {
            viewer->BeginFrame();
            runtime.TickFromClock();
            if (status == app::Scenario::Status::Running) {
                status = scenario->Advance(*trace);
            }
            // A window stays until the person closes it; headless runs end with the scenario.
            if (status != app::Scenario::Status::Running && !viewer->windowed()) {
                break;
            }
            next += frameTime;
            std::this_thread::sleep_until(next);
        }
        if (status == app::Scenario::Status::Failed) {
            failure = scenario->error();
        } else if (status == app::Scenario::Status::Running && !runtime.quitRequested()) {
            failure = "the run reached its time limit at step " +
                      std::to_string(scenario->currentStep() + 1);
        }
        linkListener.Stop();
        runtime.Quit();
        CaptureSources::Set(nullptr, nullptr);
        // The mix ends here, so a WAV file of it is complete before the folder is listed.
        Debug::Log("Sound: " + audio->system().description() + "; underruns " +
                   std::to_string(audio->system().underruns()));
        audio.reset();
        TraceDataFolder(Application::persistentDataPath(), tracePath);
        Trace::Emit("run_ended", {{"ok", failure.empty() && writeFailures == 0}});
        if (!trace->Finish()) {
            ++writeFailures;
            writeFailure = trace->writeError(); // the trace's own failure says most
        }
        if (writeFailures > 0) {
            std::fprintf(stderr, "lumora: %s\n", writeFailure.c_str());
            if (failure.empty()) {
                failure = writeFailure;
            }
        }

        app::RunFacts facts;
        facts.version = Application::version();
        facts.failure = failure;
        facts.seconds = Time::timeAsDouble();
        facts.frames = static_cast<long long>(Time::frameCount());
        facts.backend = backendUrl;
        facts.embedded = embedded != nullptr;
        facts.tracker = tracker ? tracker->description() : std::string("none");
        facts.versionChecked = UserData::AppVerChecked.get();
        for (const auto& event : trace->events()) {
            if (event.name == "probe_failed" && !facts.versionChecked) {
                std::string url;
                std::string error;
                for (const auto& [key, value] : event.fields) {
                    if (const auto* text = std::get_if<std::string>(&value)) {
                        (key == "url" ? url : error) = *text;
                    }
                }
                facts.versionCheckNote = "no answer from " + url + ": " + error;
            }
        }
        facts.exceptions = runtime.exceptionCount();
        facts.writeFailures = writeFailures;
        facts.firstWriteFailure = writeFailure;
        facts.soundFile = audioOptions.outputFile;
        facts.tracePath = tracePath;
        facts.logPath = logPath;
        std::fputs(app::RunSummary(facts, trace->events()).c_str(), stdout);
        Trace::SetSink({});
    }
    if (embedded) {
        embedded->Stop();
    }
    if (writeFailures > 0) {
        return app::kExitOutputFailed;
    }
    return failure.empty() ? app::kExitCompleted : app::kExitRunFailed;
}
