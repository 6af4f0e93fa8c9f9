// The viewer executable: starts the app against a content backend (the embedded development
// backend by default), runs a scenario on the engine's clock and writes a trace of what the app
// did.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "AppRegistration.h"
#include "AudioSetup.h"
#include "CloudService.h"
#include "DevBackend.h"
#include "LinkCall.h"
#include "OutputFile.h"
#include "PageOpening.h"
#include "RunSummary.h"
#include "Scenario.h"
#include "TrackerSetup.h"
#include "ViewerCommandLine.h"
#include "ViewerDisplay.h"
#include "ViewerOptions.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "capture/RecordManager.h"
#include "context/AppSettings.h"
#include "context/UserData.h"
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
#include "platform/render/ShaderCache.h"
#include "scenes/ImageTargets.h"

using namespace lumora;
namespace fs = std::filesystem;

namespace {

// The run of a camera file or device given without a scenario: until the camera ends (a window
// loops a file unless told to stop, and stays until it is closed).
constexpr const char* kRealCameraScenario =
    R"([{"until": "camera_ended", "since": "start", "timeout": 1e9}])";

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

// The text fields of an event, by key.
std::string TextField(const TraceEvent& event, const std::string& key) {
    for (const auto& [name, value] : event.fields) {
        if (const auto* text = std::get_if<std::string>(&value); text && name == key) {
            return *text;
        }
    }
    return {};
}

// Files of the run that could not be written: the first one's path and reason, and a count.
struct WriteFailures {
    std::string first;
    int count = 0;

    void Note(const TraceEvent& event) {
        if (event.name != "write_failed") {
            return;
        }
        ++count;
        if (first.empty()) {
            first = "cannot write " + TextField(event, "path") + ": " + TextField(event, "error");
        }
    }
};

// The current rendered frame as a PNG file; a relative name lands in the app data folder,
// beside the trace. `outcome` receives the path written, or why it could not be.
bool SaveScreenshot(Renderer* renderer, const std::string& requested, std::string& outcome) {
    std::string& error = outcome;
    const std::string path = fs::path(requested).is_absolute()
                                 ? requested
                                 : Application::persistentDataPath() + "/" + requested;
    if (!renderer) {
        error = "no OpenGL context in this run";
        return false;
    }
    Texture2D frame(Screen::width(), Screen::height(), TextureFormat::RGBA32);
    if (!renderer->ReadPixels(
            frame,
            Rect{0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())},
            0, 0)) {
        error = "the frame could not be read";
        return false;
    }
    const auto png = ImageCodec::EncodeToPNG(frame);
    if (png.empty()) {
        error = "the frame could not be encoded as PNG";
        return false;
    }
    // A name with folders ("screens/home.png") gets its folders; a failure to make them is the
    // write's failure.
    std::error_code folderError;
    fs::create_directories(fs::path(path).parent_path(), folderError);
    std::string reason;
    if (!app::OutputFile::WriteWhole(path, {reinterpret_cast<const char*>(png.data()), png.size()},
                                     reason)) {
        Debug::LogWriteFailure(path, reason);
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    outcome = path;
    return true;
}

// Pages open in the browser only where a person sits at a window (`openPages`); a headless
// run records them in its trace. Quitting is traced, and so is every dialog.
void InstallAppHooks(Runtime& runtime, const bool& openPages) {
    Application::SetPlatformHooks(
        {[&openPages](const std::string& url) { app::OpenPageFromApp(url, openPages); },
         [&runtime] {
             Trace::Emit("quit");
             runtime.Quit();
         }});
    NativeDialog::onShown().AddListener([](const DialogInfo& dialog) {
        std::string buttons;
        for (const auto& b : dialog.buttons) {
            buttons += (buttons.empty() ? "" : "|") + b;
        }
        Trace::Emit("dialog_shown",
                    {{"title", dialog.title}, {"message", dialog.message}, {"buttons", buttons}});
    });
    NativeDialog::onClosed().AddListener([](const DialogInfo& dialog, const std::string& label) {
        Trace::Emit("dialog_closed",
                    {{"title", dialog.title}, {"button", label.empty() ? "dismiss" : label}});
    });
}

// The device and backend the app meets, as the command line set them.
void ConfigureDevice(const app::ViewerCommand& command, const std::string& backendUrl,
                     const tools::DevBackend* embedded) {
    if (!command.deviceModel.empty()) {
        SystemInfo::SetDeviceModel(command.deviceModel);
    }
    for (const auto& permission : command.refusedPermissions) {
        Permission::Refuse(permission);
    }
    BackendSettings::backendBaseUrl = backendUrl;
    BackendSettings::storePageUrl = command.storeUrl;
    // The backend's own address answers the probe (the development backend does), so a
    // backend on this machine needs no internet.
    InternetChecker::connectivityProbeUrl = !command.probeUrl.empty() ? command.probeUrl
                                            : embedded                ? embedded->probeUrl()
                                                       : backendUrl + "/connectivity";
    RecordManager::microphoneDevice = command.microphone;
    if (!command.recordMic.empty()) {
        Preferences::SetInt(AppSettings::kRecordMicKey, command.recordMic == "on" ? 1 : 0);
    }
    if (!command.galleryDir.empty()) {
        Gallery::SetFolders(command.galleryDir + "/Pictures", command.galleryDir + "/Videos");
    }
}

// The scenario's reach into the run: sound, fingers, the recognition service, screenshots.
void WireScenario(app::Scenario& scenario, app::AudioSetup& audio, ViewerDisplay& viewer,
                  tools::DevBackend* embedded) {
    scenario.SetSoundPlayer([&audio](const std::string& path, std::string& outcome) {
        return audio.PlaySound(path, outcome);
    });
    scenario.SetTouchInput(&viewer.touchInput());
    scenario.SetCloudServiceSwitch([embedded](bool on, std::string& error) {
        if (!embedded) {
            error = "only the embedded backend's recognition service can be switched";
            return false;
        }
        embedded->cloud().SetAvailable(on);
        return true;
    });
    scenario.SetScreenshotter([&viewer](const std::string& requested, std::string& outcome) {
        return SaveScreenshot(viewer.renderer(), requested, outcome);
    });
}

// Frames at 60 a second until the app quits, the time limit is reached (0: none), the
// scenario fails, or (headless) the scenario ends; the scenario's last status. A window stays
// after its scenario is done, until the person closes it.
app::Scenario::Status RunFrames(Runtime& runtime, const RealClock& clock, ViewerDisplay& viewer,
                                app::Scenario& scenario, const app::TraceRecorder& trace,
                                double seconds) {
    app::Scenario::Status status = app::Scenario::Status::Running;
    const auto frameTime = std::chrono::microseconds(16667);
    auto next = std::chrono::steady_clock::now();
    while (!runtime.quitRequested() && (seconds <= 0.0 || clock.Now() < seconds)) {
        viewer.BeginFrame();
        runtime.TickFromClock();
        if (status == app::Scenario::Status::Running) {
            status = scenario.Advance(trace);
        }
        if (status == app::Scenario::Status::Failed ||
            (status == app::Scenario::Status::Done && !viewer.windowed())) {
            break;
        }
        next += frameTime;
        std::this_thread::sleep_until(next);
    }
    return status;
}

// The version check's note for the summary: the probe that got no answer, if any.
std::string VersionCheckNote(const std::vector<TraceEvent>& events) {
    std::string note;
    for (const auto& event : events) {
        if (event.name == "probe_failed") {
            note = "no answer from " + TextField(event, "url") + ": " + TextField(event, "error");
        }
    }
    return note;
}

// What stays of a run once its runtime is gone.
struct RunOutcome {
    std::string failure;
    WriteFailures writes;
};

int ExitStatus(const RunOutcome& outcome) {
    if (outcome.writes.count > 0) {
        return app::kExitOutputFailed;
    }
    return outcome.failure.empty() ? app::kExitCompleted : app::kExitRunFailed;
}

// The run's last trace events, the trace closed, and a failed write as the run's failure when
// nothing else failed.
void CloseTrace(const app::ViewerCommand& command, app::TraceRecorder& trace, RunOutcome& outcome) {
    WriteFailures& writes = outcome.writes;
    TraceDataFolder(Application::persistentDataPath(), command.tracePath);
    Trace::Emit("run_ended", {{"ok", outcome.failure.empty() && writes.count == 0}});
    if (!trace.Finish()) {
        ++writes.count;
        writes.first = trace.writeError(); // the trace's own failure says most
    }
    if (writes.count > 0) {
        std::fprintf(stderr, "lumora: %s\n", writes.first.c_str());
        if (outcome.failure.empty()) {
            outcome.failure = writes.first;
        }
    }
}

// What the summary says of a run that has ended.
app::RunFacts SummaryFacts(const app::ViewerCommand& command, const std::string& backendUrl,
                           const tools::DevBackend* embedded,
                           const std::optional<app::TrackerSetup>& tracker, const Runtime& runtime,
                           const app::TraceRecorder& trace, const RunOutcome& outcome,
                           const std::string& logPath) {
    app::RunFacts facts;
    facts.version = Application::version();
    facts.failure = outcome.failure;
    facts.seconds = Time::timeAsDouble();
    facts.frames = static_cast<long long>(Time::frameCount());
    facts.backend = backendUrl;
    facts.embedded = embedded != nullptr;
    facts.tracker = tracker ? tracker->description() : std::string("none");
    facts.versionChecked = UserData::AppVerChecked.get();
    if (!facts.versionChecked) {
        facts.versionCheckNote = VersionCheckNote(trace.events());
    }
    facts.exceptions = runtime.exceptionCount();
    facts.writeFailures = outcome.writes.count;
    facts.firstWriteFailure = outcome.writes.first;
    facts.soundFile = command.audio.outputFile;
    facts.tracePath = command.tracePath;
    facts.logPath = logPath;
    return facts;
}

// The run itself, from the runtime's start to the summary. Returns an exit status when the
// run could not start, else fills `outcome`.
std::optional<int> RunViewer(app::ViewerCommand& command, app::Scenario& scenario,
                             const std::string& backendUrl, tools::DevBackend* embedded,
                             RunOutcome& outcome) {
    RealClock clock;
    Runtime runtime(clock, RuntimeOptions{command.dataPath, {}});
    if (command.tracePath.empty()) {
        command.tracePath = Application::persistentDataPath() + "/trace.jsonl";
    }
    std::unique_ptr<app::TraceRecorder> trace;
    try {
        trace = std::make_unique<app::TraceRecorder>(command.tracePath);
    } catch (const app::TraceFileError& error) {
        std::fprintf(stderr, "lumora: %s\n", error.what());
        return app::kExitBadInput;
    }
    WriteFailures& writes = outcome.writes;
    Trace::SetSink([&trace, quiet = command.quiet, &writes](const TraceEvent& event) {
        trace->Record(event);
        writes.Note(event);
        if (!quiet) {
            std::printf("%s\n", app::ReadableTraceLine(event).c_str());
        }
    });
    const std::string logPath = Application::persistentDataPath() + "/lumora.log";
    Debug::SetLogFile(logPath);
    // The road is the trace; the log's own lines (the backend's answers among them) stay in
    // the log file, and only what went wrong is echoed, only errors when quiet.
    Debug::SetEchoLevel(command.quiet ? LogType::Error : LogType::Warning);
    bool openPages = false;
    InstallAppHooks(runtime, openPages);
    ConfigureDevice(command, backendUrl, embedded);
    Debug::Log("Lumora started; data folder " + Application::persistentDataPath() + "; backend " +
               backendUrl);
    Trace::Emit("app_started", {{"backend", backendUrl}, {"scenario", command.scenarioPath}});
    // The driver's shader cache in the viewer's own folder, or off where it would fill a disk.
    Debug::Log(ShaderCache::Configure(Application::persistentDataPath()));
    auto viewer = ViewerDisplay::Open(command.display, runtime);
    openPages = viewer->windowed();
    app::ResolveCameraEnd(command.tracker, viewer->windowed());
    // Scenarios drive the targets by default; --tracker vision finds them in camera frames.
    std::optional<app::TrackerSetup> tracker;
    std::optional<app::AudioSetup> audio;
    try {
        app::SetupWebCams(command.tracker, viewer->windowed());
        tracker.emplace(command.tracker, command.contentDir, Application::persistentDataPath(),
                        viewer->renderer(), backendUrl);
        // The sound goes out from the first frame on, whatever the device does.
        audio.emplace(command.audio, runtime);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumora: %s\n", error.what());
        Trace::SetSink({});
        return app::kExitBadInput;
    }
    // Recordings take the AR view from the renderer and the app's sound from the mix.
    CaptureSources::Set(viewer->renderer(), &audio->system());
    WireScenario(scenario, *audio, *viewer, embedded);
    app::PackagedTargetsFolder = command.contentDir + "/targets";
    app::RegisterApp();
    // Links from other processes of this user (`lumora --link`, the desktop's scheme handler)
    // reach the run through a queue bound to an object that lives as long as it.
    GameObject& linkInbox = GameObject::Create("DeepLinkInbox");
    DontDestroyOnLoad(linkInbox);
    DeepLinkSocket linkListener;
    if (std::string why;
        !linkListener.Listen(command.linkSocket, runtime.MainThreadQueueFor(linkInbox), why)) {
        Debug::LogWarning("Deep links: " + why);
    }
    if (!command.link.empty()) {
        DeepLinkService::Activate(command.link); // kept until the deep-link receiver listens
    }
    SceneManager::LoadScene(app::FirstScene());

    const auto status = RunFrames(runtime, clock, *viewer, scenario, *trace,
                                  app::RunSecondsLimit(command, viewer->windowed()));
    if (status == app::Scenario::Status::Failed) {
        outcome.failure = scenario.error();
    } else if (status == app::Scenario::Status::Running && !runtime.quitRequested()) {
        outcome.failure =
            "the run reached its time limit at step " + std::to_string(scenario.currentStep() + 1);
    }
    linkListener.Stop();
    runtime.Quit();
    CaptureSources::Set(nullptr, nullptr);
    // The mix ends here, so a WAV file of it is complete before the folder is listed.
    Debug::Log("Sound: " + audio->system().description() + "; underruns " +
               std::to_string(audio->system().underruns()));
    audio.reset();
    CloseTrace(command, *trace, outcome);

    const app::RunFacts facts =
        SummaryFacts(command, backendUrl, embedded, tracker, runtime, *trace, outcome, logPath);
    std::fputs(app::RunSummary(facts, trace->events()).c_str(), stdout);
    Trace::SetSink({});
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Lumora: augmented-reality viewer for printed markers"};
    app::ViewerCommand command;
    command.contentDir = LUMORA_SAMPLE_CONTENT_DIR;
    command.scenarioPath = LUMORA_DEFAULT_SCENARIO;
    command.deviceModel = DetectDeviceModel();
    command.linkSocket = DeepLinkSocket::DefaultPath();
    app::AddViewerOptions(cli, command);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return cli.exit(error) == 0 ? app::kExitCompleted : app::kExitBadInput;
    }
    // The data folder is fixed as an absolute path at start: the cache checks every write against
    // it, and a relative one would not match the resolved paths.
    if (!command.dataPath.empty()) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(command.dataPath, ec);
        if (!ec) {
            command.dataPath = absolute.lexically_normal().string();
        }
    }
    if (const auto done = app::PrepareLinks(command.link, command.linkSocket)) {
        return *done;
    }
    // Before any thread starts: the rasteriser reads its setting from the environment.
    Renderer::SetSoftwareRasterThreads(command.display.rasterThreads);
    app::SettleViewerCommand(cli, command);

    std::optional<app::Scenario> scenario;
    try {
        if (!command.link.empty() && !command.scenarioGiven) {
            // A link call opens the link, and nothing else.
            command.scenarioPath = "(the link)";
            scenario = app::Scenario::Parse(
                app::LinkRunSteps(!ViewerDisplay::WindowWanted(command.display), command.seconds));
        } else if (!command.scenarioGiven && app::FilmsRealCamera(command.tracker)) {
            // What a person does with a video of a print or a webcam: watch what it films.
            scenario = app::Scenario::Parse(kRealCameraScenario);
            command.scenarioPath = "none: what the camera films, until it ends";
        } else {
            scenario = app::Scenario::Load(command.scenarioPath);
        }
    } catch (const app::ScenarioError& error) {
        std::fprintf(stderr, "lumora: %s\n", error.what());
        return app::kExitBadInput;
    }
    app::ResolveTracker(command.tracker, scenario->DrivesScriptedTracker());

    std::unique_ptr<tools::DevBackend> embedded;
    std::string backendUrl = command.backendUrl;
    if (backendUrl.empty()) {
        tools::DevBackendOptions options;
        options.contentDir = command.contentDir;
        embedded = std::make_unique<tools::DevBackend>(options);
        if (!embedded->Start()) {
            return app::kExitBackendFailed;
        }
        backendUrl = embedded->baseUrl();
    }
    while (!backendUrl.empty() && backendUrl.back() == '/') {
        backendUrl.pop_back();
    }
    RunOutcome outcome;
    if (auto refused = RunViewer(command, *scenario, backendUrl, embedded.get(), outcome)) {
        return *refused;
    }
    if (embedded) {
        embedded->Stop();
    }
    return ExitStatus(outcome);
}
