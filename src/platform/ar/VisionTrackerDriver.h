#pragma once

#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ar/CameraDevice.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/vision/CameraSource.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/ar/vision/VisionTracker.h"
#include "platform/engine/ARView.h"

namespace lumora {

// How camera frames reach the tracking update.
enum class CameraFeed {
    OnDemand, // read inside the update; the synthetic camera renders each frame when asked
    Latest,   // read on a thread of its own; the update takes the newest frame (a device)
    InOrder,  // read one frame ahead on a thread; every frame is taken in turn (a video file)
};

struct VisionTrackerDriverOptions {
    VisionTrackerOptions tracker;
    CameraFeed feed = CameraFeed::OnDemand;
    // Game-time frame rate of an on-demand feed; 0: a frame at every tracking update. In-order
    // feeds keep their frames' own timestamps, latest feeds take what the device delivers.
    double framesPerSecond = 0;
    // The camera Open makes for "synthetic" (its size, seed, rate).
    SyntheticCameraOptions synthetic;
    // The synthetic camera films in the screen's shape, turning with it (about as many pixels
    // as the synthetic size), so its picture fills the screen without losing the print.
    bool syntheticFollowsScreen = false;
    // A video file starts over at its end (see CaptureCameraSource::OpenFile).
    bool loopFile = false;
};

// A vision pose (camera x right, y down, z forward; the picture's x along its top edge, y down
// its left edge, z into the print) as the AR layer's target-to-camera placement (camera x
// right, y up, z forward; the picture in the target's local XZ plane, front towards +Y, top
// along +Z). Both origins sit at the picture's centre; metres throughout.
Matrix4x4 CameraSpacePose(const TargetPose& pose);
// The renderer counts picture coordinates from the picture's corner; the tracker from the
// centre of its first pixel.
CameraIntrinsics RenderIntrinsics(const PinholeIntrinsics& intrinsics);
// Copies a camera frame into the AR background texture (made or resized as needed), rows
// turned to run bottom to top as in any texture.
void CopyToBackground(const CameraFrame& frame, std::shared_ptr<Texture2D>& texture);

// The tracker driver that works from pixels: in each tracking update it takes one camera frame,
// runs the vision tracker on it and applies what it found to the scene's targets (pose, then
// status, in the order the tracker reported) and virtual buttons, by name. It also hands the
// renderer the frame as the AR background with its intrinsics.
class VisionTrackerDriver : public ITrackerDriver, public ARRenderSource, public IARCameraFrames {
public:
    VisionTrackerDriver(std::unique_ptr<CameraSource> camera,
                        std::shared_ptr<const TargetDatabase> database,
                        VisionTrackerDriverOptions options = {});
    ~VisionTrackerDriver() override;
    VisionTrackerDriver(const VisionTrackerDriver&) = delete;
    VisionTrackerDriver& operator=(const VisionTrackerDriver&) = delete;

    // What the viewer runs: the camera a --camera value names, the database of the pictures in
    // `targetsDir` (loaded from `databaseFile`, or built there on first use), a feed that suits
    // the source. A synthetic camera films those pictures at their printed widths. Throws
    // CameraSourceError or TargetDatabaseError with the reason.
    static std::shared_ptr<VisionTrackerDriver> Open(const std::string& cameraSource,
                                                     const std::string& targetsDir,
                                                     const std::string& databaseFile,
                                                     VisionTrackerDriverOptions options = {});

    void Update(TrackerManager& manager) override;

    // Targets added while the viewer runs (the cloud targets the device keeps), followed beside
    // the packaged ones; the list replaces the previous one. The combined database is built on
    // a thread of its own and taken up by a later tracking update, so the frame never waits;
    // until then the tracker goes on with what it had. A transient target named like a packaged
    // one is left out.
    void SetTransientTargets(std::vector<std::shared_ptr<const TargetDatabase>> targets);
    // No target is followed in the last frame seen.
    bool TracksNothing() const { return lastResult_.targets.empty(); }

    BackgroundFrame backgroundFrame() override;
    std::optional<CameraIntrinsics> intrinsics() override;

    // Controls of the synthetic camera by target and button name, for scenarios. False with
    // the reason when this run's camera is another one or the name is unknown.
    bool ShowTarget(const std::string& target, CameraMotion motion, std::string& error);
    // Covers the named virtual button's region of the picture being filmed.
    bool CoverButton(const std::string& button, std::string& error);
    bool Uncover(std::string& error);
    bool HideTarget(std::string& error);
    // Films a picture that is no target (a printed QR code card) held at `placement`; a picture
    // of the same name is replaced.
    bool ShowPicture(const std::string& name, const cv::Mat& image, double widthMetres,
                     const ViewPlacement& placement, std::string& error);

    // The AR camera's frames for readers besides the tracker (every layout of PixelFormat).
    bool SetFrameFormat(PixelFormat format, bool enabled) override;
    bool GetCameraImage(PixelFormat format, CameraFrame& frame) override;
    // The synthetic camera, or null when frames come from elsewhere.
    SyntheticCamera* syntheticCamera() const { return synthetic_; }

    // The last frame the tracker saw (with its ground truth on the synthetic camera), and what
    // it made of it; empty before the first.
    const CameraFrame& lastFrame() const { return lastFrame_; }
    const VisionFrameResult& lastResult() const { return lastResult_; }
    const VisionTracker& tracker() const { return *tracker_; }
    const TargetDatabase& database() const { return *database_; }
    std::string cameraDescription() const { return description_; }
    // What taking the last update's camera frame cost the process (wall and processor
    // seconds): a simulated camera draws its frame there, a device's frame is only handed
    // over. Lets a profile tell the camera apart from the tracking.
    double lastCameraSeconds() const { return cameraSeconds_; }
    double lastCameraCpuSeconds() const { return cameraCpuSeconds_; }

private:
    class Feed;

    void UpdateScanHint(TrackerManager& manager, const VisionFrameResult& result);
    TrackerManager::ScanHint pendingHint_ = TrackerManager::ScanHint::None;
    int pendingFrames_ = 0;
    void Apply(TrackerManager& manager, const VisionFrameResult& result);
    void Reconcile(TrackerManager& manager);
    VirtualButton* FindButton(TrackerManager& manager, const std::string& target,
                              const std::string& button) const;
    void Place(TrackedTarget& target, const Matrix4x4& pose);
    void UpdateBackground(const CameraFrame& frame);
    bool RequireSynthetic(std::string& error) const;

    struct Combined {
        std::shared_ptr<const TargetDatabase> database;
        std::vector<std::string> notes; // what was left out, and why
    };
    void TakeUpCombined(TrackerManager& manager);

    std::shared_ptr<const TargetDatabase> packaged_;
    std::shared_ptr<const TargetDatabase> database_; // packaged_ and the transient targets
    std::vector<std::shared_ptr<const TargetDatabase>> transient_;
    bool transientChanged_ = false;
    std::future<Combined> combining_;
    std::unique_ptr<VisionTracker> tracker_;
    SyntheticCamera* synthetic_ = nullptr; // owned by the feed's source
    std::string description_;
    std::unique_ptr<Feed> feed_;
    CameraFrame lastFrame_;
    VisionFrameResult lastResult_;
    std::shared_ptr<Texture2D> background_;
    std::optional<CameraIntrinsics> intrinsics_;
    std::set<std::string> unknownTargets_; // scene targets without a picture, reported once
    bool endReported_ = false;
    bool followScreen_ = false;
    cv::Size syntheticSize_; // the size asked for, as pixels to spread over the screen's shape
    double cameraSeconds_ = 0;
    double cameraCpuSeconds_ = 0;
    std::set<PixelFormat> frameFormats_;
};

} // namespace lumora
