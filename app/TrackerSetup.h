#pragma once

#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace lumora {

class ICloudRecognitionService;
class ScriptedCameraView;
class SyntheticCamera;
class ITrackerDriver;
class Renderer;
class VisionTrackerDriver;

namespace app {

// Which tracker drives the viewer's targets: the scripted one of scenarios that set statuses,
// or the vision tracker on a camera. "auto" (the default) picks by the scenario (see
// ResolveTracker).
struct TrackerOptions {
    std::string tracker = "auto"; // "auto", "scripted" or "vision"
    std::string camera;           // the vision tracker's camera: synthetic, /dev/videoN, FILE
    // What a video file camera does at its end: "loop" (start over), "stop", or "auto" (loop
    // in a window, stop headless; see ResolveCameraEnd).
    std::string cameraEnd = "auto";
    int opencvThreads = 1; // OpenCV's threads for the vision tracker; 0: one per core
    // The camera-feed mode's two cameras: synthetic, /dev/videoN, a video file, or auto (in a
    // window the V4L2 devices, headless the synthetic cameras).
    std::string frontCamera = "auto";
    std::string backCamera = "auto";
};

// Adds --tracker, --camera, --camera-end, --opencv-threads, --front-camera and --back-camera to the
// viewer's command line.
void AddTrackerOptions(CLI::App& cli, TrackerOptions& options);
// The run's webcams from --front-camera and --back-camera ("auto" is synthetic unless
// `windowed`). Throws std::runtime_error with a readable reason.
void SetupWebCams(const TrackerOptions& options, bool windowed);
// What is wrong with the combination given, or an empty text.
std::string CheckTrackerOptions(const TrackerOptions& options);
// Settles "auto": the scripted tracker for a scenario that sets statuses (and names no camera),
// else the vision tracker, on the synthetic camera unless a camera is named.
void ResolveTracker(TrackerOptions& options, bool scenarioDrivesScriptedTracker);

// Settles --camera-end "auto": a window loops the file, as a camera goes on filming; a headless
// run stops at its end.
void ResolveCameraEnd(TrackerOptions& options, bool windowed);
// Whether the run's tracker films from a video file or a device, not the synthetic camera: with
// no scenario, what it films until it ends is the run.
bool FilmsRealCamera(const TrackerOptions& options);

// The run's tracker as the options ask, installed in the tracker manager and, for the vision
// tracker, as the renderer's AR view, with the cloud recognition service that goes with it
// (the scripted service beside the scripted tracker; beside the vision tracker, the client of
// the recognition service at `cloudServiceUrl`, keeping its targets in the data folder). All
// are taken back when this goes, so keep it inside the runtime's and the renderer's lifetime.
class TrackerSetup {
public:
    // "auto" not yet settled by ResolveTracker is the scripted tracker unless a camera is
    // named. The vision tracker's targets are the pictures in <contentDir>/targets; their database
    // is kept in the data folder. The synthetic camera also films the cloud pictures of
    // <contentDir>/cloud, which only the recognition service knows. Throws std::runtime_error
    // with a readable reason.
    TrackerSetup(const TrackerOptions& options, const std::string& contentDir,
                 const std::string& dataDir, Renderer* renderer,
                 const std::string& cloudServiceUrl = {});
    ~TrackerSetup();
    TrackerSetup(const TrackerSetup&) = delete;
    TrackerSetup& operator=(const TrackerSetup&) = delete;

    // Null when the scripted tracker drives the run.
    VisionTrackerDriver* vision() const { return vision_.get(); }
    // The scripted tracker's camera picture; null when the vision tracker drives the run.
    ScriptedCameraView* scriptedView() const { return scriptedView_.get(); }
    std::string description() const;

    const std::shared_ptr<ICloudRecognitionService>& cloud() const { return cloud_; }

private:
    void FilmCloudPictures(const std::string& cloudDir);
    static void FilmPictures(SyntheticCamera& camera, const std::string& folder);

    std::shared_ptr<ITrackerDriver> driver_;
    std::shared_ptr<ICloudRecognitionService> cloud_;
    std::shared_ptr<VisionTrackerDriver> vision_;
    std::shared_ptr<ScriptedCameraView> scriptedView_;
    Renderer* renderer_ = nullptr;
};

} // namespace app
} // namespace lumora
