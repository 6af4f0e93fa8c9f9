/*
 * Chooses what finds the targets, a vision tracker on camera frames or a scripted one, and
 * connects it to the rest of the program. The option functions come first: they register the
 * flags, settle "auto" values and reject combinations that cannot work. The constructor then
 * builds the tracker with a matching cloud recognition service, hands the tracker's view to the
 * renderer if there is one, and publishes driver and service in program-wide places. The
 * destructor withdraws them again.
 */
#include "TrackerSetup.h"

#include <filesystem>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "platform/ar/CloudRecognition.h"
#include "platform/ar/ScriptedCameraView.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/ar/cloud/CloudRecognitionClient.h"
#include "platform/ar/cloud/ScriptedCloudRecognition.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/render/Renderer.h"
#include "platform/webcam/WebCams.h"

namespace lumora::app {

// Options with a fixed set of words are checked while parsing. The camera options take free text,
// because a device or file path is valid there, so a bad one only shows when the camera is opened.
void AddTrackerOptions(CLI::App& cli, TrackerOptions& options) {
    cli.add_option("--tracker", options.tracker,
                   "What finds the targets: scripted (by the scenario), vision (camera frames) "
                   "or auto (scripted for a scenario that sets target statuses, else vision)")
        ->check(CLI::IsMember({"auto", "scripted", "vision"}))
        ->capture_default_str();
    cli.add_option("--camera", options.camera,
                   "Camera of the vision tracker: synthetic (the default), a device such as "
                   "/dev/video0, or a video file");
    cli.add_option("--camera-end", options.cameraEnd,
                   "What a video file camera does at its end: loop (start over), stop, or auto "
                   "(loop in a window, stop headless)")
        ->check(CLI::IsMember({"auto", "loop", "stop"}))
        ->capture_default_str();
    cli.add_option("--opencv-threads", options.opencvThreads,
                   "OpenCV's threads for the vision tracker (0: one per core)")
        ->check(CLI::Range(0, 64))
        ->capture_default_str();
    cli.add_option("--front-camera", options.frontCamera,
                   "Front camera of the camera-feed mode: synthetic, a device such as "
                   "/dev/video0, a video file, none, or auto (the devices in a window, else "
                   "synthetic)")
        ->capture_default_str();
    cli.add_option("--back-camera", options.backCamera,
                   "Back camera of the camera-feed mode, as --front-camera")
        ->capture_default_str();
}

// Only a headless run replaces "auto" with synthetic here; in a window the word is passed on for
// WebCams to resolve. A source that cannot be used ends as a runtime_error that says which cameras
// were meant.
void SetupWebCams(const TrackerOptions& options, bool windowed) {
    auto source = [windowed](const std::string& value) {
        return value == "auto" && !windowed ? std::string("synthetic") : value;
    };
    try {
        WebCams::Set(WebCams::FromSources(source(options.frontCamera), source(options.backCamera)));
    } catch (const CameraSourceError& error) {
        throw std::runtime_error(std::string("camera-feed cameras: ") + error.what());
    }
}

// Call this before building TrackerSetup, which only compares the value with "loop": an "auto"
// left in place would act as "stop". An explicit choice is kept.
void ResolveCameraEnd(TrackerOptions& options, bool windowed) {
    if (options.cameraEnd == "auto") {
        options.cameraEnd = windowed ? "loop" : "stop";
    }
}

// A tracker still at "auto" counts as well, since ResolveTracker picks vision as soon as a camera
// is named.
bool FilmsRealCamera(const TrackerOptions& options) {
    return options.tracker != "scripted" && !options.camera.empty() &&
           options.camera != "synthetic";
}

// Returns the problem as a message, or an empty string when the options fit together. "auto"
// passes with or without a camera, as ResolveTracker can settle both.
std::string CheckTrackerOptions(const TrackerOptions& options) {
    if (options.tracker == "vision" && options.camera.empty()) {
        return "--tracker vision needs --camera SOURCE (synthetic, /dev/videoN or a video file)";
    }
    if (options.tracker == "scripted" && !options.camera.empty()) {
        return "--camera is the vision tracker's; use --tracker vision";
    }
    if (options.tracker != "vision" && options.tracker != "scripted" && options.tracker != "auto") {
        return "--tracker is auto, scripted or vision, not " + options.tracker;
    }
    return {};
}

// Settles "auto" only; an explicit tracker keeps its options untouched, even without a camera. A
// named camera outweighs the scenario: "auto" with /dev/video0 becomes vision on that device even
// when the scenario drives the scripted tracker. With no camera and no such scenario it becomes
// vision on the synthetic camera.
void ResolveTracker(TrackerOptions& options, bool scenarioDrivesScriptedTracker) {
    if (options.tracker != "auto") {
        return;
    }
    if (scenarioDrivesScriptedTracker && options.camera.empty()) {
        options.tracker = "scripted";
        return;
    }
    options.tracker = "vision";
    if (options.camera.empty()) {
        options.camera = "synthetic";
    }
}

// Throws runtime_error when the options clash or the camera or target database cannot be opened.
// The data folder and the cloud service address matter to the vision tracker only; the scripted
// one answers cloud recognition from the script.
TrackerSetup::TrackerSetup(const TrackerOptions& given, const std::string& contentDir,
                           const std::string& dataDir, Renderer* renderer,
                           const std::string& cloudServiceUrl) {
    // Without a scenario to settle "auto", the scripted tracker unless a camera is named.
    TrackerOptions options = given;
    // Changes nothing when the caller has already resolved the options.
    ResolveTracker(options, true);
    if (const std::string problem = CheckTrackerOptions(options); !problem.empty()) {
        throw std::runtime_error(problem);
    }

    if (options.tracker == "vision") {
        VisionTrackerDriverOptions vision;
        // 0 hands OpenCV back its own choice of one thread per core.
        vision.tracker.opencvThreads = options.opencvThreads > 0 ? options.opencvThreads : -1;
        // A phone held upright films upright frames: the synthetic camera films in the
        // screen's shape and turns with it, keeping a held print whole in view.
        vision.syntheticFollowsScreen = true;
        vision.synthetic.fitHeldShots = true;
        vision.loopFile = options.cameraEnd == "loop";
        try {
            vision_ = VisionTrackerDriver::Open(options.camera, contentDir + "/targets",
                                                dataDir + "/targets.db", vision);
        } catch (const CameraSourceError& error) {
            throw std::runtime_error(std::string("vision tracker: ") + error.what());
        } catch (const TargetDatabaseError& error) {
            throw std::runtime_error(std::string("vision tracker targets: ") + error.what());
        }
        driver_ = vision_;
        if (renderer) {
            renderer_ = renderer;
            // The renderer gets a bare pointer, so the destructor has to clear it before the
            // tracker is released.
            renderer_->SetARSource(vision_.get());
        }
        FilmCloudPictures(contentDir + "/cloud");
        CloudRecognitionOptions cloud;
        cloud.serviceUrl = cloudServiceUrl;
        cloud.storeFolder = dataDir + "/CloudTargets";
        cloud_ = std::make_shared<CloudRecognitionClient>(vision_, cloud);
    } else {
        auto scripted = std::make_shared<ScriptedTracker>();
        // The scripted targets are filmed where the scripted tracker holds them, so a scripted
        // run has a camera picture with the print under its content.
        auto camera = std::make_unique<SyntheticCamera>();
        // Targets go in before cloud pictures: when both folders hold the same name, the first one
        // added stays.
        FilmPictures(*camera, contentDir + "/targets");
        FilmPictures(*camera, contentDir + "/cloud");
        scriptedView_ = std::make_shared<ScriptedCameraView>(scripted, std::move(camera));
        driver_ = scriptedView_;
        if (renderer) {
            renderer_ = renderer;
            renderer_->SetARSource(scriptedView_.get());
        }
        cloud_ = std::make_shared<ScriptedCloudRecognition>(scripted);
    }
    TrackerManager::Instance().SetDriver(driver_);
    CloudRecognizer::runService = cloud_;
}

// Does nothing when the vision tracker has no synthetic camera, as there is then nothing to add
// pictures to. Needs vision_ to be set.
void TrackerSetup::FilmCloudPictures(const std::string& cloudDir) {
    if (SyntheticCamera* camera = vision_->syntheticCamera()) {
        FilmPictures(*camera, cloudDir);
    }
}

// Pictures are optional: a missing folder is passed over silently, and one that cannot be read
// costs a warning, not the run. The error_code form makes is_directory return false where it would
// otherwise throw.
void TrackerSetup::FilmPictures(SyntheticCamera& camera, const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return;
    }
    try {
        for (const TargetSource& source : TargetDatabase::ReadDirectory(folder)) {
            // A negative index means the camera has no picture of that name yet.
            if (camera.FindPicture(source.name) < 0) {
                camera.AddPicture(source.name, source.image, source.widthMetres);
            }
        }
    } catch (const TargetDatabaseError& e) {
        Debug::LogWarning("The synthetic camera films no pictures of " + folder + ": " + e.what());
    }
}

// The renderer lets go first, while the view it points to still exists. The service and driver are
// withdrawn only if they are still the ones set here, so a replacement installed since then stays
// in place.
TrackerSetup::~TrackerSetup() {
    if (renderer_) {
        renderer_->SetARSource(nullptr);
    }
    // A scene's cloud component may hold the service until the scene goes; new scenes no more.
    if (CloudRecognizer::runService.get() == cloud_) {
        CloudRecognizer::runService = std::shared_ptr<ICloudRecognitionService>{};
    }
    // The driver's threads end here, inside the run, not when the class-wide values go.
    if (TrackerManager::Instance().driver() == driver_) {
        TrackerManager::Instance().SetDriver(nullptr);
    }
}

// Only the vision branch of the constructor sets vision_, so it tells which tracker is running.
std::string TrackerSetup::description() const {
    return vision_ ? "vision tracker on the " + vision_->cameraDescription()
                   : "scripted tracker, filmed by the synthetic camera";
}

} // namespace lumora::app
