/*
 * Runs image tracking from camera pixels and carries the outcome into the scene. A nested feed
 * owns the camera source and yields at most one frame per tracking update, read in place or by a
 * reader thread that hands frames over through one mutex-guarded slot. The update passes that
 * frame to the vision tracker, copies it to the background texture, then applies poses, statuses
 * and button presses to scene objects looked up by name. A reconcile pass then brings scene
 * objects that missed an event up to the tracker's state. Added targets are merged into a new
 * database on a background task and swapped in between frames. The remaining methods steer the
 * synthetic camera or give other readers the last frame.
 */
#include "platform/ar/VisionTrackerDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <time.h>

#include <opencv2/imgproc.hpp>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"

namespace lumora {

Matrix4x4 CameraSpacePose(const TargetPose& pose) {
    // Camera: y flips (down to up). Target: the AR layer's local (x, y, z) is the picture's
    // (x, -z, -y): right stays right, the front (+Y) is out of the print, the top (+Z) is up.
    const cv::Matx33d flipCamera(1, 0, 0, 0, -1, 0, 0, 0, 1);
    // Each of the two axis changes is a mirror (determinant -1), so their product with the pose
    // stays a true rotation, which Place needs to make a quaternion. For an unrotated pose the
    // local front (0, 1, 0) becomes (0, 0, -1) here, pointing back at the camera, and a
    // translation of (0, 0.1, 0.5) becomes (0, -0.1, 0.5).
    const cv::Matx33d targetAxes(1, 0, 0, 0, 0, -1, 0, -1, 0);
    const cv::Matx33d r = flipCamera * pose.rotation * targetAxes;
    const cv::Vec3d t = flipCamera * pose.translation;
    Matrix4x4 out(1.0f);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // glm indexes by column first and OpenCV by row first, hence the swapped indices;
            // column 3 takes the translation.
            out[col][row] = static_cast<float>(r(row, col));
        }
        out[3][row] = static_cast<float>(t[row]);
    }
    return out;
}

CameraIntrinsics RenderIntrinsics(const PinholeIntrinsics& k) {
    CameraIntrinsics out;
    out.fx = static_cast<float>(k.fx);
    out.fy = static_cast<float>(k.fy);
    // The centre of the first pixel is 0 for the tracker but 0.5 from the picture's corner, so a
    // centre of 319.5 in a 640 pixel wide picture becomes 320. Focal lengths are distances and
    // need no shift.
    out.cx = static_cast<float>(k.cx + 0.5);
    out.cy = static_cast<float>(k.cy + 0.5);
    out.width = k.width;
    out.height = k.height;
    return out;
}

// Owns the camera source and hands its frames to the tracking update, reading them on the
// caller's thread or on one of its own as the feed says.
class VisionTrackerDriver::Feed {
public:
    // A rate of zero or less gives a period of 0, which turns pacing off for an on-demand feed.
    // The reader starts in the body, when the mutex, flags and slot it uses have all been
    // initialised.
    Feed(std::unique_ptr<CameraSource> source, CameraFeed mode, double framesPerSecond)
        : source_(std::move(source)), mode_(mode),
          period_(framesPerSecond > 0 ? 1.0 / framesPerSecond : 0.0) {
        if (mode_ != CameraFeed::OnDemand) {
            thread_ = std::thread([this] { Run(); });
        }
    }

    ~Feed() {
        {
            // The flag is set under the mutex so that a reader between checking its wait condition
            // and going to sleep can't miss the wake-up. The join then has to finish before the
            // source and slot are destroyed, since the reader uses both.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join(); // a device read returns within a frame period
        }
    }

    bool ended() const { return ended_; }
    std::string failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    // The frame due at game time `now`, if there is one.
    bool Take(double now, CameraFrame& frame) {
        // On demand there is no second thread, so the pacing fields and the source are used here
        // without the lock.
        if (mode_ == CameraFeed::OnDemand) {
            // The first frame is taken at once; later ones wait for nextDue_, with a microsecond
            // of slack for rounding. With a period of 0.1, a frame taken at 0.00 makes the next
            // due at 0.10; taking that one at 0.11 still leaves 0.20 as the next due time, so
            // small delays don't add up. If the next is taken only at 0.35, the due time becomes
            // 0.35 instead of 0.30.
            if (ended_ || (period_ > 0 && started_ && now + 1e-6 < nextDue_)) {
                return false;
            }
            if (!ReadOne(frame)) {
                ended_ = true;
                return false;
            }
            // Behind schedule the next frame is due at once, but never a burst to catch up.
            nextDue_ = started_ ? std::max(nextDue_ + period_, now) : now + period_;
            started_ = true;
            return true;
        }
        std::unique_lock lock(mutex_);
        // Freshness is tested, not ended_, so a last frame still waiting in the slot is handed out
        // after the source has ended.
        if (!fresh_) {
            return false;
        }
        if (mode_ == CameraFeed::InOrder) {
            // A file plays at its own pace on the game clock; far behind, the clock resets.
            const double due = slot_.timestamp + offset_;
            // offset_ maps file timestamps to game time. A first frame stamped 0 and taken at 5.0
            // sets it to 5.0, so a frame stamped 0.04 is due at 5.04. When a frame is more than
            // 0.25 s overdue, it is shown now and the offset moves with it, so the frames after it
            // keep their normal spacing.
            if (!started_ || now - due > 0.25) {
                offset_ = now - slot_.timestamp;
                started_ = true;
            } else if (due > now + 1e-6) {
                // The frame stays in the slot and fresh_ stays true, which also keeps the reader
                // waiting, so no frame is overwritten.
                return false;
            }
        }
        frame = std::move(slot_);
        slot_ = CameraFrame{};
        fresh_ = false;
        // Unlocking before the notify lets the woken reader take the mutex without blocking on
        // this thread.
        lock.unlock();
        wake_.notify_all();
        return true;
    }

private:
    // Turns a read error into an ordinary end of the feed with its reason kept; on the reader
    // thread an escaping exception would terminate the process. Call it without holding mutex_,
    // because the error path locks it and the mutex is not recursive.
    bool ReadOne(CameraFrame& frame) {
        try {
            return source_->Read(frame, PixelFormat::RGB24);
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            failure_ = e.what();
            return false;
        }
    }

    void Run() {
        for (;;) {
            {
                // The lock covers just the wait and the stop check. It is released before the
                // read, which may take a whole frame period, so that Take doesn't stall the update
                // meanwhile.
                std::unique_lock lock(mutex_);
                if (mode_ == CameraFeed::InOrder) {
                    // In order, the reader sleeps until the slot has been emptied, so it is one
                    // frame ahead at most. A latest feed skips this wait and overwrites the slot.
                    wake_.wait(lock, [this] { return stop_ || !fresh_; });
                }
                if (stop_) {
                    return;
                }
            }
            CameraFrame frame;
            if (!ReadOne(frame)) {
                ended_ = true;
                return;
            }
            std::lock_guard lock(mutex_);
            slot_ = std::move(frame); // a device's older frame is dropped here
            fresh_ = true;
        }
    }

    std::unique_ptr<CameraSource> source_;
    const CameraFeed mode_;
    const double period_;
    // Pacing, main thread only.
    bool started_ = false;
    // Game time at which an on-demand frame is next due.
    double nextDue_ = 0;
    // Game time minus frame timestamp for an in-order feed.
    double offset_ = 0;
    // Shared with the reader thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    // True while slot_ holds a frame that Take has not handed out; read and written under mutex_.
    bool fresh_ = false;
    CameraFrame slot_;
    // Stays empty when the source simply ran out, and holds the exception's text when a read
    // failed.
    std::string failure_;
    // Atomic because the reader sets it and the update reads it without taking the mutex.
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// `camera` must not be null. The initialisers follow the members' declaration order: packaged_
// copies the pointer before database_ moves it, and the tracker is built from database_. The
// synthetic pointer and the description are taken before the camera moves into the feed, and the
// pointer stays valid because the feed owns that camera for the driver's lifetime.
VisionTrackerDriver::VisionTrackerDriver(std::unique_ptr<CameraSource> camera,
                                         std::shared_ptr<const TargetDatabase> database,
                                         VisionTrackerDriverOptions options)
    : packaged_(database), database_(std::move(database)),
      tracker_(std::make_unique<VisionTracker>(database_, options.tracker)),
      synthetic_(dynamic_cast<SyntheticCamera*>(camera.get())),
      description_(camera->description()) {
    // Scenario steps steer the synthetic camera from the main thread, so it is read there too.
    const CameraFeed feed = synthetic_ ? CameraFeed::OnDemand : options.feed;
    followScreen_ = synthetic_ && options.syntheticFollowsScreen;
    syntheticSize_ = {options.synthetic.width, options.synthetic.height};
    feed_ = std::make_unique<Feed>(std::move(camera), feed, options.framesPerSecond);
}

// Defined here because destroying the feed's unique_ptr needs the complete Feed type, which the
// header only declares.
VisionTrackerDriver::~VisionTrackerDriver() = default;

std::shared_ptr<VisionTrackerDriver> VisionTrackerDriver::Open(const std::string& cameraSource,
                                                               const std::string& targetsDir,
                                                               const std::string& databaseFile,
                                                               VisionTrackerDriverOptions options) {
    std::unique_ptr<CameraSource> camera;
    if (cameraSource == "synthetic") {
        camera = std::make_unique<SyntheticCamera>(options.synthetic);
    } else if (IsCameraFile(cameraSource)) {
        camera = CaptureCameraSource::OpenFile(cameraSource, options.loopFile);
    } else {
        camera = OpenCameraSource(cameraSource);
    }
    auto database = std::make_shared<const TargetDatabase>(
        TargetDatabase::LoadOrBuild(targetsDir, databaseFile));
    if (auto* synthetic = dynamic_cast<SyntheticCamera*>(camera.get())) {
        // The synthetic camera needs the pictures themselves to film, so they are read from the
        // directory in addition to the database.
        for (const TargetSource& source : TargetDatabase::ReadDirectory(targetsDir)) {
            synthetic->AddPicture(source.name, source.image, source.widthMetres);
        }
        options.feed = CameraFeed::OnDemand;
        // Without a requested rate the camera's own one is used; a rate of 0 would draw a frame at
        // every tracking update.
        if (options.framesPerSecond <= 0) {
            options.framesPerSecond = synthetic->options().fps;
        }
    } else {
        // Frames of a live device go stale, so older ones may be dropped; any other source is
        // played frame by frame.
        options.feed =
            cameraSource.rfind("/dev/video", 0) == 0 ? CameraFeed::Latest : CameraFeed::InOrder;
    }
    Debug::Log("Vision tracker on " + camera->description() + " with " +
               std::to_string(database->size()) + " targets from " + targetsDir);
    return std::make_shared<VisionTrackerDriver>(std::move(camera), std::move(database),
                                                 std::move(options));
}

namespace {

// Counts processor time of all the process's threads, so an interval measured with it also
// includes what other threads did meanwhile.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

void VisionTrackerDriver::SetTransientTargets(
    std::vector<std::shared_ptr<const TargetDatabase>> targets) {
    // Just records the list; Update picks it up. No lock guards these two members, so call this on
    // the thread that runs Update. A second call before then replaces the first list.
    transient_ = std::move(targets);
    transientChanged_ = true;
}

// Takes up a finished merge, then starts the next one if the list has changed. One merge runs at a
// time: a list set during a merge waits until that result has been collected, and its own merge
// can start in the same call, because get() leaves the future invalid.
void VisionTrackerDriver::TakeUpCombined(TrackerManager& manager) {
    if (combining_.valid() &&
        combining_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        Combined combined = combining_.get();
        for (const std::string& note : combined.notes) {
            Debug::LogWarning("Vision tracker: " + note);
        }
        // The database is null when combining failed, and the tracker then keeps the one it has.
        // It equals the current one when the packaged set alone was in use and still is, so the
        // tracker isn't disturbed.
        if (combined.database && combined.database != database_) {
            // Carries the events the swap produces to the scene, stamped with the last frame; it
            // holds no poses.
            VisionFrameResult result;
            result.frame = lastResult_.frame;
            tracker_->ReplaceDatabase(combined.database, &result.events);
            database_ = std::move(combined.database);
            // Names reported as missing may exist in the new database, so they are checked, and if
            // need be reported, afresh.
            unknownTargets_.clear();
            Debug::Log("Vision tracker: " + std::to_string(database_->size()) + " targets, " +
                       std::to_string(database_->size() - packaged_->size()) + " added");
            Apply(manager, result);
        }
    }
    if (combining_.valid() || !transientChanged_) {
        return;
    }
    transientChanged_ = false;
    // The task works on its own copies of the shared pointers. They keep the databases alive for
    // the raw pointers in `parts` and leave packaged_ and transient_ to the update thread.
    combining_ = std::async(std::launch::async, [packaged = packaged_, transient = transient_] {
        Combined out;
        std::vector<const TargetDatabase*> parts{packaged.get()};
        std::set<std::string> names;
        for (const TargetRecord& t : packaged->targets()) {
            names.insert(t.name);
        }
        for (const auto& extra : transient) {
            bool clash = false;
            // One clashing name leaves out the whole added database. Names of sets accepted
            // earlier count too, so the first in the list wins: with "a" packaged, the sets {b},
            // {a, c} and {b} yield just the first.
            for (const TargetRecord& t : extra->targets()) {
                clash = clash || names.count(t.name) > 0;
            }
            if (clash) {
                out.notes.push_back("an added target has the name of one already there; left out");
                continue;
            }
            // Names are entered after the set is accepted, so a set left out blocks no later one;
            // "c" above would still be free.
            for (const TargetRecord& t : extra->targets()) {
                names.insert(t.name);
            }
            parts.push_back(extra.get());
        }
        try {
            // With nothing to add, the packaged pointer itself is returned, which lets the pointer
            // comparison in TakeUpCombined recognise an unchanged database.
            out.database =
                parts.size() == 1
                    ? packaged
                    : std::make_shared<const TargetDatabase>(TargetDatabase::Combine(parts));
        } catch (const std::exception& e) {
            out.notes.push_back(std::string("added targets not taken up: ") + e.what());
        }
        return out;
    });
}

void VisionTrackerDriver::Update(TrackerManager& manager) {
    TakeUpCombined(manager);
    if (followScreen_) {
        const cv::Size size = FrameSizeForScreen(Screen::width(), Screen::height(),
                                                 syntheticSize_.width, syntheticSize_.height);
        // Must come before Take, which draws the synthetic frame, so that this very frame has the
        // screen's current shape. followScreen_ is set only with a synthetic camera, so the
        // pointer is not null here.
        synthetic_->Resize(size.width, size.height);
    }
    CameraFrame frame;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuSeconds();
    const bool taken = feed_->Take(Time::timeAsDouble(), frame);
    cameraCpuSeconds_ = ProcessCpuSeconds() - cpu0;
    cameraSeconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    if (taken) {
        bool processed = false;
        try {
            // If the tracker throws, neither assignment happens, and lastResult_ and lastFrame_
            // still belong to the same earlier frame.
            lastResult_ = tracker_->ProcessFrame(frame);
            lastFrame_ = std::move(frame);
            UpdateBackground(lastFrame_);
            processed = true;
        } catch (const std::exception& e) {
            Debug::LogError(std::string("Vision tracker: frame skipped: ") + e.what());
        }
        // Scene changes are made outside the try block, so an exception from them isn't logged as
        // a skipped frame.
        if (processed) {
            Apply(manager, lastResult_);
            UpdateScanHint(manager, lastResult_);
        }
    } else if (feed_->ended() && !endReported_) {
        // Nothing more will be seen: every target is lost, as when a camera stops.
        endReported_ = true;
        const std::string reason = feed_->failure();
        Debug::LogWarning("Vision tracker: " + description_ + " delivers no more frames" +
                          (reason.empty() ? "" : ": " + reason));
        // The reset supplies the events for the targets that were followed. Storing a result
        // without targets makes TracksNothing true and keeps Reconcile from reusing old poses.
        VisionFrameResult result;
        result.frame = lastResult_.frame;
        tracker_->Reset(&result.events);
        lastResult_ = result;
        Apply(manager, result);
        manager.SetScanHint(TrackerManager::ScanHint::None);
        manager.SetCameraEnded(description_, reason);
    }
    // Runs even when no frame was due, so an object that has just joined needn't wait for the next
    // one.
    Reconcile(manager);
}

void VisionTrackerDriver::UpdateScanHint(TrackerManager& manager, const VisionFrameResult& result) {
    using Hint = TrackerManager::ScanHint;
    // A picture that fills less than this share of the view has too few pixels to be found; a
    // larger one that is still not found is smeared, or turned too far from the camera.
    constexpr double kSmallShare = 0.06;
    // A hint is said once it held this many frames running: one odd frame says nothing.
    constexpr int kSteadyFrames = 5;
    Hint hint = result.viewBlurred ? Hint::Blurred : Hint::None;
    std::string target;
    // A near miss outranks the general blur and names its target: a share of 0.03 gives TooSmall,
    // 0.2 gives Blurred.
    if (result.nearMiss) {
        hint = result.nearMiss->areaShare < kSmallShare ? Hint::TooSmall : Hint::Blurred;
        target = result.nearMiss->name;
    }
    // The count restarts when the kind of hint changes, not when only the target's name does.
    if (hint != pendingHint_) {
        pendingHint_ = hint;
        pendingFrames_ = 0;
    }
    // The first frame of a hint counts as 1, so it is passed on from the fifth frame on, each time
    // with the current target. None is passed on at once, so a hint disappears as soon as its
    // cause does.
    if (++pendingFrames_ >= kSteadyFrames || hint == Hint::None) {
        manager.SetScanHint(hint, target);
    }
}

void VisionTrackerDriver::Apply(TrackerManager& manager, const VisionFrameResult& result) {
    // Poses go in before the status events below, so a target reported as found already stands in
    // its new place when its status changes.
    for (const TargetObservation& o : result.targets) {
        if (TrackedTarget* target = manager.Find(o.name)) {
            const Matrix4x4 pose = CameraSpacePose(o.pose);
            target->ApplyPose(pose);
            Place(*target, pose);
        }
    }
    // What the tracker saw goes into the trace with the camera frame, whether or not the scene
    // holds the target, so a run from pixels can be checked step by step.
    for (const VisionEvent& e : result.events) {
        if (e.type == VisionEvent::Type::StatusChanged) {
            Trace::Emit("vision_status", {{"target", e.targetName},
                                          {"status", std::string(TrackingStatusName(e.status))},
                                          {"camera_frame", static_cast<std::int64_t>(e.frame)}});
            if (TrackedTarget* target = manager.Find(e.targetName)) {
                target->ApplyStatus(e.status);
            }
            continue;
        }
        // Events that aren't status changes are handled as button events, and those that aren't
        // presses as releases.
        const bool pressed = e.type == VisionEvent::Type::ButtonPressed;
        Trace::Emit("vision_button", {{"target", e.targetName},
                                      {"button", e.button},
                                      {"pressed", pressed},
                                      {"camera_frame", static_cast<std::int64_t>(e.frame)}});
        if (VirtualButton* button = FindButton(manager, e.targetName, e.button)) {
            button->ApplyPressed(pressed);
        }
    }
}

// Targets that joined the scene (or came back) after the tracker's events for them get the
// tracker's current state, so a picture already in view is found when its scene loads.
void VisionTrackerDriver::Reconcile(TrackerManager& manager) {
    // Names are gathered first and each is looked up again, so a target that leaves the manager
    // while statuses are applied is skipped rather than reached through an old pointer.
    std::vector<std::string> names;
    for (TrackedTarget* target : manager.Trackables()) {
        names.push_back(target->TrackableName);
    }
    for (const std::string& name : names) {
        TrackedTarget* target = manager.Find(name);
        if (!target) {
            continue;
        }
        const int index = database_->Find(name);
        if (index < 0) {
            // insert reports true only for a new name, which limits the warning to one per name
            // until the database changes.
            if (unknownTargets_.insert(name).second) {
                Debug::LogWarning("Vision tracker: no picture of the image target " + name +
                                  " in the target database; it is never found");
            }
            continue;
        }
        const TrackingStatus status = tracker_->Status(index);
        // Usually equal, since Apply has handled the events; they differ for an object that missed
        // them. Its pose is then taken from the last result before the status, in the same order
        // as in Apply.
        if (target->CurrentStatus() != status) {
            for (const TargetObservation& o : lastResult_.targets) {
                if (o.name == name) {
                    const Matrix4x4 pose = CameraSpacePose(o.pose);
                    target->ApplyPose(pose);
                    Place(*target, pose);
                }
            }
            target->ApplyStatus(status);
        }
        for (const VirtualButtonRegion& region : database_->target(index).buttons) {
            const bool pressed = tracker_->IsPressed(index, region.name);
            // Searches this target's own children, so a button of the same name under another
            // target is left alone.
            for (auto* button : target->GetComponentsInChildren<VirtualButton>()) {
                if (button->VirtualButtonName == region.name && button->Pressed() != pressed) {
                    button->ApplyPressed(pressed);
                }
            }
        }
    }
}

// A target's own buttons first, since two pictures may both carry a button of one name.
VirtualButton* VisionTrackerDriver::FindButton(TrackerManager& manager, const std::string& target,
                                               const std::string& button) const {
    if (TrackedTarget* trackable = manager.Find(target)) {
        for (auto* b : trackable->GetComponentsInChildren<VirtualButton>()) {
            if (b->VirtualButtonName == button) {
                return b;
            }
        }
    }
    // Reached when the target isn't in the scene or has no such button; the name alone then
    // decides.
    return manager.FindVirtualButton(button);
}

void VisionTrackerDriver::Place(TrackedTarget& target, const Matrix4x4& pose) {
    // Without a designated AR camera the scene's main camera serves as reference; with neither,
    // the target stays where it is.
    Camera* camera = arCamera() ? arCamera() : Camera::main();
    if (!camera) {
        return;
    }
    Pose placement;
    // Column 3 holds the translation and the upper 3x3 part the rotation, as CameraSpacePose fills
    // them.
    placement.position = Vector3(pose[3]);
    placement.rotation = glm::quat_cast(glm::mat3(pose));
    PlaceAtCameraPose(target.transform(), camera->transform(), placement);
}

void VisionTrackerDriver::UpdateBackground(const CameraFrame& frame) {
    // An empty frame leaves both the previous texture and its intrinsics, so the two still match.
    if (frame.pixels.empty()) {
        return;
    }
    CopyToBackground(frame, background_);
    intrinsics_ = RenderIntrinsics(frame.intrinsics);
}

void CopyToBackground(const CameraFrame& frame, std::shared_ptr<Texture2D>& texture) {
    if (frame.pixels.empty()) {
        return;
    }
    // Shares the frame's pixels without copying. A conversion below changes the channel count, so
    // OpenCV allocates a new buffer for `rgb` and the frame itself stays unchanged.
    cv::Mat rgb = frame.pixels;
    if (frame.format == PixelFormat::Gray8) {
        cv::cvtColor(frame.pixels, rgb, cv::COLOR_GRAY2RGB);
    } else if (frame.format == PixelFormat::RGBA32) {
        cv::cvtColor(frame.pixels, rgb, cv::COLOR_RGBA2RGB);
    }
    // The same texture object is kept across frames and is only resized when the frame size
    // changes, so holders of the pointer stay up to date.
    if (!texture) {
        texture = std::make_shared<Texture2D>(rgb.cols, rgb.rows, TextureFormat::RGB24);
        texture->name = "ARCameraBackground";
    } else if (texture->width() != rgb.cols || texture->height() != rgb.rows) {
        texture->Reinitialize(rgb.cols, rgb.rows, TextureFormat::RGB24);
    }
    // Texture rows run bottom to top, the camera's top to bottom.
    const size_t rowBytes = static_cast<size_t>(rgb.cols) * 3;
    // Rows are written tightly packed, three bytes a pixel, while ptr(y) copes with padding in the
    // source rows. In a picture of 480 rows, camera row 0 lands in texture row 479.
    std::uint8_t* out = texture->pixels().data();
    for (int y = 0; y < rgb.rows; ++y) {
        std::memcpy(out + static_cast<size_t>(rgb.rows - 1 - y) * rowBytes, rgb.ptr(y), rowBytes);
    }
    texture->Apply();
}

BackgroundFrame VisionTrackerDriver::backgroundFrame() {
    BackgroundFrame frame;
    // Null until the first frame with pixels has been processed.
    frame.texture = background_;
    return frame;
}

std::optional<CameraIntrinsics> VisionTrackerDriver::intrinsics() {
    return intrinsics_;
}

bool VisionTrackerDriver::RequireSynthetic(std::string& error) const {
    // Guards the synthetic camera's controls: synthetic_ may be dereferenced only after this
    // returned true. `error` is written on failure alone.
    if (!synthetic_) {
        error = "the camera of this run is " + description_ + ", not the synthetic camera";
        return false;
    }
    return true;
}

bool VisionTrackerDriver::ShowTarget(const std::string& target, CameraMotion motion,
                                     std::string& error) {
    if (!RequireSynthetic(error)) {
        return false;
    }
    const int index = synthetic_->FindPicture(target);
    if (index < 0) {
        error = "the synthetic camera has no picture named \"" + target + "\"";
        return false;
    }
    synthetic_->Show(index, motion);
    return true;
}

bool VisionTrackerDriver::CoverButton(const std::string& button, std::string& error) {
    if (!RequireSynthetic(error)) {
        return false;
    }
    const int shown = synthetic_->shownPicture();
    if (shown < 0) {
        error = "no picture is in view to cover a button of";
        return false;
    }
    const std::string& name = synthetic_->pictureName(shown);
    // The button's region comes from the tracking database, not the camera. A filmed picture that
    // is no target has no entry there and ends in the error below.
    const int index = database_->Find(name);
    if (index >= 0) {
        for (const VirtualButtonRegion& region : database_->target(index).buttons) {
            if (region.name == button) {
                synthetic_->Cover(region.rect);
                return true;
            }
        }
    }
    error = "the picture \"" + name + "\" has no virtual button named \"" + button + "\"";
    return false;
}

bool VisionTrackerDriver::Uncover(std::string& error) {
    if (!RequireSynthetic(error)) {
        return false;
    }
    synthetic_->Uncover();
    return true;
}

bool VisionTrackerDriver::ShowPicture(const std::string& name, const cv::Mat& image,
                                      double widthMetres, const ViewPlacement& placement,
                                      std::string& error) {
    if (!RequireSynthetic(error)) {
        return false;
    }
    if (image.empty() || widthMetres <= 0) {
        error = "the picture \"" + name + "\" is empty";
        return false;
    }
    // Reusing the index of a known name replaces its picture in place, so repeated calls don't
    // pile up pictures in the camera.
    int index = synthetic_->FindPicture(name);
    if (index < 0) {
        index = synthetic_->AddPicture(name, image, widthMetres);
    } else {
        synthetic_->ReplacePicture(index, image, widthMetres);
    }
    synthetic_->ShowAt(index, placement);
    return true;
}

bool VisionTrackerDriver::SetFrameFormat(PixelFormat format, bool enabled) {
    if (enabled) {
        // Enabling a format just permits it; the conversion is done when GetCameraImage asks for
        // it.
        frameFormats_.insert(format);
    } else {
        frameFormats_.erase(format);
    }
    return true;
}

bool VisionTrackerDriver::GetCameraImage(PixelFormat format, CameraFrame& frame) {
    // Fails for a format not enabled through SetFrameFormat and before the first processed frame,
    // leaving `frame` untouched.
    if (!frameFormats_.count(format) || lastFrame_.pixels.empty()) {
        return false;
    }
    frame.index = lastFrame_.index;
    frame.timestamp = lastFrame_.timestamp;
    frame.intrinsics = lastFrame_.intrinsics;
    // The known true poses of a synthetic frame are not passed on to these readers.
    frame.groundTruth.reset();
    frame.format = format;
    if (lastFrame_.format == format) {
        // Assigning a cv::Mat shares its buffer, so the caller must not write to these pixels:
        // they are also lastFrame_'s.
        frame.pixels = lastFrame_.pixels;
        return true;
    }
    // Indexed by the enum's value, so the order here must follow PixelFormat's.
    static constexpr int kChannels[] = {1, 3, 4}; // Gray8, RGB24, RGBA32
    const int from = kChannels[static_cast<int>(lastFrame_.format)];
    const int to = kChannels[static_cast<int>(format)];
    // Equal formats have returned above, which leaves two possible targets for each source. An
    // RGB24 frame asked for as Gray8 has from 3 and to 1, giving COLOR_RGB2GRAY.
    const int code = from == 1   ? (to == 3 ? cv::COLOR_GRAY2RGB : cv::COLOR_GRAY2RGBA)
                     : from == 3 ? (to == 1 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGB2RGBA)
                                 : (to == 1 ? cv::COLOR_RGBA2GRAY : cv::COLOR_RGBA2RGB);
    cv::cvtColor(lastFrame_.pixels, frame.pixels, code);
    return true;
}

bool VisionTrackerDriver::HideTarget(std::string& error) {
    if (!RequireSynthetic(error)) {
        return false;
    }
    synthetic_->Hide();
    return true;
}

} // namespace lumora
