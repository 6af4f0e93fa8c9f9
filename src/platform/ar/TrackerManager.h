#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ar/Trackable.h"

namespace lumora {

class TrackerManager;

// Where target statuses come from: the scripted tracker in tests and scenarios, the vision
// tracker on camera frames. Called once per frame in the tracking update.
class ITrackerDriver {
public:
    virtual ~ITrackerDriver() = default;
    virtual void Update(TrackerManager& manager) = 0;
};

// The run's registry of targets and virtual buttons, and the tracking update of the frame
// order: the driver reports, then each change is applied and its events raised.
class TrackerManager {
public:
    // The run's manager, made on first use; it goes with the run.
    static TrackerManager& Instance();

    void Register(TrackedTarget& trackable);
    void Unregister(TrackedTarget& trackable);
    // Active targets by name, or none.
    TrackedTarget* Find(const std::string& trackableName) const;
    std::vector<TrackedTarget*> Trackables() const;
    // Active virtual buttons by name, or none.
    VirtualButton* FindVirtualButton(const std::string& name) const;

    void SetDriver(std::shared_ptr<ITrackerDriver> driver) {
        driver_ = std::move(driver);
        cameraEnded_ = false;
    }
    const std::shared_ptr<ITrackerDriver>& driver() const { return driver_; }

    void Update();

    // What the tracker can tell a scanning person: a picture is in view that it cannot find
    // because it is too small, or blurred (or turned too far). Set by the vision tracker.
    enum class ScanHint { None, TooSmall, Blurred };
    ScanHint scanHint() const { return scanHint_; }
    // Traces a change (scan_hint).
    void SetScanHint(ScanHint hint, const std::string& target = {});
    static const char* ScanHintName(ScanHint hint);

    // The tracker's camera delivers no more frames (a video file that ended, a device that
    // stopped): nothing more will be found. Traces camera_ended once, naming the camera.
    void SetCameraEnded(const std::string& camera, const std::string& reason = {});
    bool cameraEnded() const { return cameraEnded_; }

private:
    TrackerManager();
    ScanHint scanHint_ = ScanHint::None;
    bool cameraEnded_ = false;
    std::vector<Ref<TrackedTarget>> trackables_;
    std::shared_ptr<ITrackerDriver> driver_;
    std::uint64_t hook_ = 0;
};

// A tracker driven by hand: statuses and presses set now are reported at the next tracking
// update, exactly as a real tracker's would be. Unknown names wait until such a target exists.
class ScriptedTracker : public ITrackerDriver {
public:
    void SetStatus(const std::string& trackableName, TrackingStatus status);
    void SetVirtualButton(const std::string& buttonName, bool pressed);
    void Update(TrackerManager& manager) override;
    bool HasPending() const { return !statuses_.empty() || !buttons_.empty(); }

    // The pose a scripted target has while found: facing the camera, centred, at the distance
    // where a target of `width` metres spans about half the view across.
    static Matrix4x4 DefaultPose(float width, float verticalFovDegrees, float aspect);

private:
    std::vector<std::pair<std::string, TrackingStatus>> statuses_;
    std::vector<std::pair<std::string, bool>> buttons_;
};

} // namespace lumora
