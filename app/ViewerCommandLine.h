#pragma once

#include <string>
#include <vector>

#include "AudioSetup.h"
#include "TrackerSetup.h"
#include "ViewerDisplay.h"

namespace CLI {
class App;
}

namespace lumora::app {

// Everything the viewer's command line sets, with the defaults a run without it has.
struct ViewerCommand {
    std::string dataPath;
    std::string backendUrl; // empty: the embedded backend
    bool embedded = false;
    std::string contentDir;
    std::string scenarioPath;
    std::string tracePath;
    std::string storeUrl = "https://lumora.example/app";
    double seconds = 120.0;
    bool quiet = false;
    std::string probeUrl;
    std::string deviceModel;
    std::string link;
    std::string linkSocket;
    TrackerOptions tracker;
    AudioOptions audio;
    std::string microphone = "default";
    std::string recordMic;
    std::string galleryDir;
    std::vector<std::string> refusedPermissions;
    DisplayOptions display;
    std::string windowSize = "720x1280";
    std::string headlessSize = "720x1280";
    // Whether the command line named these itself (set by SettleViewerCommand).
    bool scenarioGiven = false;
    bool secondsGiven = false;
};

// Adds every option of the viewer to `cli`, bound to `command`, with its exit statuses in the
// help's footer. `command` holds the defaults shown in the help.
void AddViewerOptions(CLI::App& cli, ViewerCommand& command);
// After parsing `cli`: the sizes given as text into the display options, and which defaults
// were left as they are.
void SettleViewerCommand(const CLI::App& cli, ViewerCommand& command);
// The run's time limit: --seconds as given; left out, 120 s headless, and none in a window,
// which stays until the person closes it.
double RunSecondsLimit(const ViewerCommand& command, bool windowed);

} // namespace lumora::app
