/*
 * Binds the viewer's command-line options to the fields of one ViewerCommand and turns the parsed
 * result into settings the run can use. AddViewerOptions registers the groups before parsing; the
 * parser keeps references into the command, so it must outlive the parse, and defaults must be in
 * place beforehand because the help captures them at registration. SettleViewerCommand follows a
 * successful parse, since it reads option counts and converts the sizes from text. RunSecondsLimit
 * relies on what it settled.
 */
#include "ViewerCommandLine.h"

#include <CLI/CLI.hpp>

#include "ViewerOptions.h"

namespace lumora::app {
namespace {

// An empty result accepts the value, and other text becomes the parse error. The parsed numbers
// are dropped here; SettleViewerCommand parses the same text again into the display options.
CLI::Validator ScreenSize() {
    return CLI::Validator(
        [](std::string& value) {
            int w = 0;
            int h = 0;
            return ParseSize(value, w, h) ? std::string() : "expected WIDTHxHEIGHT, e.g. 720x1280";
        },
        "WxH");
}

void AddBackendOptions(CLI::App& cli, ViewerCommand& c) {
    // The option's pointer is kept so that --embedded can exclude it: naming both is a parse
    // error.
    auto* backendOption =
        cli.add_option("--backend", c.backendUrl,
                       "Content backend address, http or https (default: the embedded backend)")
            ->check(WebAddress());
    cli.add_flag("--embedded", c.embedded,
                 "Start the development backend in this process on 127.0.0.1 (the default)")
        ->excludes(backendOption);
    cli.add_option("--content", c.contentDir, "Content folder of the embedded backend")
        ->capture_default_str();
    cli.add_option("--probe-url", c.probeUrl,
                   "Address the connectivity probe asks before the version check (default: the "
                   "backend's own /connectivity, which the development backend answers)")
        ->check(WebAddress());
    cli.add_option("--store-url", c.storeUrl, "App store page the update dialog opens")
        ->capture_default_str();
}

void AddRunOptions(CLI::App& cli, ViewerCommand& c) {
    cli.add_option("--data-dir,--data", c.dataPath, "App data folder: cache, preferences, trace");
    cli.add_option("--scenario", c.scenarioPath, "Scenario to run (JSON array of steps)")
        ->capture_default_str();
    cli.add_option("--trace", c.tracePath, "Trace file (default: trace.jsonl in the data folder)");
    // No default is captured for the help, because the limit that applies when this is left out
    // depends on whether a window opens; RunSecondsLimit decides that.
    cli.add_option("--seconds", c.seconds,
                   "Longest run in seconds (0: no limit; default 120 headless, no limit in a "
                   "window)")
        ->check(RunSeconds());
    cli.add_flag("--quiet", c.quiet, "Print only the summary, not the road");
    cli.add_option("--link", c.link,
                   "A lumora:// link to open: handed to the viewer already running for this "
                   "user, or opened by this one when none runs (then, without --scenario, the "
                   "link is all it does)");
    cli.add_option("--link-socket", c.linkSocket,
                   "Where the running viewer takes links: a socket in a folder of the user's "
                   "own with mode 0700 (default: in the user's private runtime folder)")
        ->capture_default_str();
}

void AddDeviceOptions(CLI::App& cli, ViewerCommand& c) {
    cli.add_option("--device-model", c.deviceModel, "Device model name the app reports")
        ->capture_default_str();
    cli.add_option("--microphone", c.microphone,
                   "Microphone for recordings: default (the capture device), tone (a generated "
                   "tone, for machines without one) or none")
        ->check(CLI::IsMember({"default", "tone", "none"}))
        ->capture_default_str();
    // Left out, the text stays empty and the run keeps the preference already stored.
    cli.add_option("--record-mic", c.recordMic,
                   "Store the microphone setting for recordings before the app starts: on "
                   "(the microphone) or off (the app's own sound)")
        ->check(CLI::IsMember({"on", "off"}));
    cli.add_option("--gallery", c.galleryDir,
                   "Folder holding the gallery's Pictures and Videos albums (default: the "
                   "user's pictures and videos folders)");
    // Bound to a vector, so repeating the option adds further permissions.
    cli.add_option("--refuse-permission", c.refusedPermissions,
                   "A runtime permission this device refuses (e.g. android.permission.CAMERA); "
                   "all are granted by default");
}

void AddDisplayOptions(CLI::App& cli, ViewerCommand& c) {
    cli.add_flag("--headless", c.display.headless, "Draw off-screen even where a display exists");
    // This flag and the thread count go straight into the display options, while the two sizes
    // stay text until SettleViewerCommand.
    cli.add_option("--window", c.windowSize, "Window size before fitting it to the display")
        ->check(ScreenSize())
        ->capture_default_str();
    cli.add_option("--size", c.headlessSize, "Screen size when headless")
        ->check(ScreenSize())
        ->capture_default_str();
    cli.add_option("--render-threads", c.display.rasterThreads,
                   "Threads of the software rasteriser (0: one per core)")
        ->check(CLI::Range(0, 64))
        ->capture_default_str();
}

} // namespace

void AddViewerOptions(CLI::App& cli, ViewerCommand& command) {
    AddBackendOptions(cli, command);
    AddRunOptions(cli, command);
    AddTrackerOptions(cli, command.tracker);
    AddAudioOptions(cli, command.audio);
    AddDeviceOptions(cli, command);
    AddDisplayOptions(cli, command);
    // These numbers repeat the ExitStatus enum in ViewerOptions.h by hand, so change both
    // together.
    cli.footer("Exit status: 0 completed; 1 the embedded backend did not start; 2 a bad command "
               "line, scenario or trace file; 3 a scenario step failed or the time limit was "
               "reached; 4 a file of the run (trace, screenshot, cache) could not be written.");
}

// get_option throws for a name that was not added, so `cli` must be the app given to
// AddViewerOptions. The counts tell an option typed with its default value from one left out.
// ParseSize's results can go unchecked: given sizes passed ScreenSize, and the built-in ones are
// well formed.
void SettleViewerCommand(const CLI::App& cli, ViewerCommand& command) {
    command.scenarioGiven = cli.get_option("--scenario")->count() > 0;
    command.secondsGiven = cli.get_option("--seconds")->count() > 0;
    ParseSize(command.windowSize, command.display.windowWidth, command.display.windowHeight);
    ParseSize(command.headlessSize, command.display.headlessWidth, command.display.headlessHeight);
}

// The frame loop reads 0 as no limit. Without --seconds a window gets 0 and a headless run 120;
// with --seconds 30 both get 30.
double RunSecondsLimit(const ViewerCommand& command, bool windowed) {
    return command.secondsGiven || !windowed ? command.seconds : 0.0;
}

} // namespace lumora::app
