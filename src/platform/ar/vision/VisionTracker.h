#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ar/vision/CameraFrame.h"
#include "platform/ar/vision/PlanarAligner.h"
#include "platform/ar/vision/PoseFilter.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/ar/vision/TargetRecognizer.h"
#include "platform/ar/vision/TrackingStatus.h"

namespace lumora {

struct VirtualButtonParams {
    double coveredBelow = 0.5;   // correlation of the button's patch with the reference
    int pressFrames = 3;         // covered this many frames running: pressed
    int releaseFrames = 3;       // uncovered this many frames running: released
    double minTargetShare = 0.5; // share of the picture's points that must still agree
};

struct VisionTrackerOptions {
    bool recognitionThread = true; // recognise off the calling thread; false: in ProcessFrame
    // OpenCV's worker threads for the whole process (OpenCV keeps one count); 0 leaves it
    // alone, below 0 restores OpenCV's default (one per core). One is the measured best: the
    // tracker's images are small, and a pool of one thread per core nearly tripled the
    // tracker's processor time without saving wall time.
    int opencvThreads = 1;
    int maxTargets = 1;                // targets followed at once
    int searchInterval = 15;           // frames between searches for more targets while following
    int lostAfterFrames = 3;           // frames without a measurement before a target is lost
    int limitedAfterFrames = 6;        // poor frames running before the status drops to limited
    int recoverAfterFrames = 3;        // good frames running before it comes back
    int extendedAfterFrames = 3;       // frames mostly outside the view before extended tracking
    double extendedBelowVisible = 0.4; // share of the picture in view below which it is extended
    double minTrackCorrelation = 0.45; // below it a frame does not count as a measurement
    double goodInlierShare = 0.45;
    double goodCorrelation = 0.65;
    int nearMissFrames = 30; // frames a search's near miss is still reported
    // While nothing is followed, every blurCheckInterval frames: the view counts as blurred
    // when the frame's fine detail (Laplacian spread at full size) outweighs its detail at half
    // size by this ratio, i.e. only sensor noise is left at the finest scale.
    int blurCheckInterval = 10;
    double blurredAboveRatio = 1.4;
    RecognitionParams recognition;
    AlignerParams aligner;
    PoseFilterParams filter;
    VirtualButtonParams buttons;
};

struct TargetObservation {
    int target = -1;
    std::string name;
    TrackingStatus status = TrackingStatus::NoPose;
    cv::Matx33d homography = cv::Matx33d::eye(); // normalised picture -> frame pixels, smoothed
    Quad corners{};                              // smoothed corners in frame pixels
    Quad measuredCorners{};                      // this frame's corners before smoothing
    TargetPose pose;                             // from the smoothed corners
    bool measured = false; // false: this frame's pose is predicted (the picture was not seen)
    double quality = 0;    // share of the picture's points that agreed, 0..1
};

struct VisionEvent {
    enum class Type { StatusChanged, ButtonPressed, ButtonReleased };
    Type type = Type::StatusChanged;
    int64_t frame = 0;
    int target = -1;
    std::string targetName;
    TrackingStatus previous = TrackingStatus::NoPose; // status changes only
    TrackingStatus status = TrackingStatus::NoPose;
    std::string button; // button events only
};

struct VisionFrameResult {
    int64_t frame = 0;
    double timestamp = 0;
    std::vector<TargetObservation> targets; // every target with a status other than NoPose
    std::vector<VisionEvent> events;        // in the order they happened in this frame
    // Nothing followed, but a recent search nearly found this picture (too small, blurred or
    // turned too far to be recognised).
    std::optional<NearMiss> nearMiss;
    // Nothing followed and the view is too blurred for any picture to be found in it.
    bool viewBlurred = false;
};

// Recognises and tracks the database's printed pictures on camera frames. Each ProcessFrame
// follows the targets already found (drift-free alignment against their reference, smoothed),
// updates statuses with hysteresis, judges virtual buttons, and — when a target is missing —
// hands recognition to its own thread, whose findings are taken up in a later frame, so the
// caller never waits for a search. Call from one thread.
class VisionTracker {
public:
    explicit VisionTracker(std::shared_ptr<const TargetDatabase> database,
                           VisionTrackerOptions options = {});
    ~VisionTracker();
    VisionTracker(const VisionTracker&) = delete;
    VisionTracker& operator=(const VisionTracker&) = delete;

    VisionFrameResult ProcessFrame(const CameraFrame& frame);

    TrackingStatus Status(int target) const;
    bool IsPressed(int target, const std::string& button) const;
    // Blocks until the recognition thread has nothing in hand; results are still taken up by
    // the next ProcessFrame. For tools and tests that want a repeatable order.
    void WaitForRecognition();
    // Forgets every target, as after the camera restarts.
    void Reset(std::vector<VisionEvent>* events = nullptr);
    // Goes on with another database (targets added or taken away at run time) without waiting
    // for the recognition thread: followed targets are kept by name, those no longer in it are
    // lost (their events in `events`). A search still running on the old one is taken up by
    // name when it ends.
    void ReplaceDatabase(std::shared_ptr<const TargetDatabase> database,
                         std::vector<VisionEvent>* events = nullptr);

    const TargetDatabase& database() const { return *database_; }
    const VisionTrackerOptions& options() const { return options_; }

private:
    struct Track;
    class Worker;

    void Adopt(const Detection& detection, bool fromEarlierFrame, VisionFrameResult& result);
    void Follow(Track& track);
    void Conclude(Track& track, VisionFrameResult& result);
    void NoteNearMiss(const std::optional<NearMiss>& nearMiss,
                      const std::shared_ptr<const TargetDatabase>& searched, int64_t frame);
    void JudgeButtons(Track& track, VisionFrameResult& result);
    void SetStatus(Track& track, TrackingStatus status, VisionFrameResult& result);
    void ReleaseButtons(Track& track, VisionFrameResult& result);

    std::shared_ptr<const TargetDatabase> database_;
    VisionTrackerOptions options_;
    std::shared_ptr<ReferenceCache> references_;
    std::unique_ptr<TargetRecognizer> recognizer_; // in-call recognition
    std::unique_ptr<Worker> worker_;
    std::vector<std::unique_ptr<Track>> tracks_;
    FramePyramid pyramid_;
    PinholeIntrinsics intrinsics_;
    int64_t frameIndex_ = 0;
    double lastTimestamp_ = 0;
    bool haveTimestamp_ = false;
    double dt_ = 1.0 / 30;
    int framesSinceSearch_ = 0;
    std::optional<NearMiss> nearMiss_;
    bool viewBlurred_ = false;
    int64_t nearMissFrame_ = 0;
};

} // namespace lumora
