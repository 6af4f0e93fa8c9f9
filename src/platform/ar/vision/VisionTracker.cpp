/*
 * Follows known pictures from frame to frame and turns their poses into observations, status
 * changes and button events. ProcessFrame drives it: it takes finished recognition results, moves
 * the other tracks by prediction and alignment, starts a search when one is due, then has Conclude
 * judge the tracks and drops the lost ones. Recognition runs inline or on a worker thread that
 * holds one job at a time and whose findings are adopted on a later frame. Tracks name targets by
 * index into the current database, so replacing it renumbers them, and findings from an older one
 * are matched by name.
 */
#include "platform/ar/vision/VisionTracker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <opencv2/imgproc.hpp>

namespace lumora {

// State of one followed target. `measured`, `adoptedNow` and `detectedNow` describe the current
// frame and are cleared when ProcessFrame starts; the int counters below are streaks over frames.
// A track whose status is NoPose at the end of a frame is erased.
struct VisionTracker::Track {
    // Streaks of judged frames; at least one of the two is zero, since counting up one clears the
    // other.
    struct Button {
        int covered = 0;
        int uncovered = 0;
        bool pressed = false;
    };

    int target = -1;
    TrackingStatus status = TrackingStatus::NoPose;
    // Shared ownership keeps the picture usable after ReplaceDatabase has exchanged the reference
    // cache.
    std::shared_ptr<const TargetReference> reference;
    cv::Matx33d homography = cv::Matx33d::eye(); // last measured or predicted, unsmoothed
    // Corners before the last Follow step; their distance to the present ones is the velocity.
    // Meaningful only while havePrevious is set.
    Quad previous{};
    bool havePrevious = false;
    PoseFilter filter;
    Quad smoothed{};
    bool measured = false;
    bool adoptedNow = false;
    bool detectedNow = false;
    double quality = 0;
    // Stays from an older frame when Follow fails, so test `measured` before relying on it.
    AlignmentResult alignment;
    int missed = 0;
    int poor = 0;
    int good = 0;
    int outside = 0;
    int inside = 0;
    // Paired by index with the buttons of the target's database record, so both must have the same
    // length and order.
    std::vector<Button> buttons;
};

// The recognition thread: one frame in hand at a time, its findings kept until taken. Each job
// names the database it searches, so the tracker can swap its database without waiting.
class VisionTracker::Worker {
public:
    struct Result {
        int64_t frame = 0;
        std::shared_ptr<const TargetDatabase> database; // the one searched
        std::vector<Detection> detections;
        std::optional<NearMiss> nearMiss;
    };

    Worker(const RecognitionParams& params, const AlignerParams& aligner)
        : params_(params), aligner_(aligner), thread_([this] { Run(); }) {}

    // stop_ is set under the mutex so that the thread cannot miss it between testing its condition
    // and falling asleep. A search already running is finished before join returns; a job not yet
    // picked up is dropped.
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Refuses instead of queueing: returns false while a job is in hand or a finished result has
    // not been taken. So work never piles up behind the camera and no result is overwritten.
    bool Submit(std::shared_ptr<const TargetDatabase> database,
                std::shared_ptr<ReferenceCache> references, cv::Mat gray, std::vector<int> exclude,
                int maxResults, int64_t frame) {
        std::lock_guard lock(mutex_);
        if (busy_ || result_) {
            return false;
        }
        job_ = Job{std::move(database), std::move(references),
                   std::move(gray),     std::move(exclude),
                   maxResults,          frame};
        // Separate from job_, which is emptied as soon as the thread picks the job up: busy_ stays
        // set until the result is stored, so WaitIdle covers the search itself.
        busy_ = true;
        wake_.notify_all();
        return true;
    }

    std::optional<Result> Take() {
        std::lock_guard lock(mutex_);
        std::optional<Result> r = std::move(result_);
        // A moved-from optional still counts as holding a value. Without the reset Submit would go
        // on refusing and the next Take would return an emptied result.
        result_.reset();
        return r;
    }

    void WaitIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !busy_; });
    }

private:
    struct Job {
        std::shared_ptr<const TargetDatabase> database;
        std::shared_ptr<ReferenceCache> references;
        cv::Mat gray;
        std::vector<int> exclude;
        int maxResults = 1;
        int64_t frame = 0;
    };

    // The mutex is released while a recogniser is built and searching, so Submit and Take do not
    // wait for a recognition.
    void Run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stop_ || job_.has_value(); });
            if (stop_) {
                return;
            }
            Job job = std::move(*job_);
            job_.reset();
            lock.unlock();
            // The job's reference cache is used only when the database changes, so a new cache
            // must come together with a new database, as in ReplaceDatabase.
            if (job.database != database_) {
                // The recogniser keeps a reference to its database: it goes first.
                recognizer_.reset();
                database_ = job.database;
                recognizer_ = std::make_unique<TargetRecognizer>(*database_, job.references,
                                                                 params_, aligner_);
            }
            Result r;
            r.frame = job.frame;
            r.database = job.database;
            try {
                r.detections = recognizer_->Recognize(job.gray, job.exclude, job.maxResults);
                r.nearMiss = recognizer_->stats().nearMiss;
            } catch (const std::exception&) {
                r.detections.clear(); // a damaged reference: nothing found in this frame
            }
            lock.lock();
            // The result is stored and busy_ cleared under the same lock, so whoever sees the
            // worker idle can also take the result.
            result_ = std::move(r);
            busy_ = false;
            idle_.notify_all();
        }
    }

    const RecognitionParams params_;
    const AlignerParams aligner_;
    // The worker thread's own.
    std::shared_ptr<const TargetDatabase> database_;
    std::unique_ptr<TargetRecognizer> recognizer_;
    // Shared with the tracker.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<Job> job_;
    std::optional<Result> result_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_; // last: it starts running once everything above exists
};

VisionTracker::VisionTracker(std::shared_ptr<const TargetDatabase> database,
                             VisionTrackerOptions options)
    : database_(std::move(database)), options_(options),
      references_(std::make_shared<ReferenceCache>(*database_, options.aligner)) {
    // OpenCV keeps this setting for the whole process, not for one tracker; zero leaves it as it
    // is.
    if (options_.opencvThreads != 0) {
        cv::setNumThreads(options_.opencvThreads);
    }
    // The worker builds its own recogniser with its first job, so recognizer_ stays null in this
    // mode.
    if (options_.recognitionThread) {
        worker_ = std::make_unique<Worker>(options_.recognition, options_.aligner);
    } else {
        recognizer_ = std::make_unique<TargetRecognizer>(*database_, references_,
                                                         options_.recognition, options_.aligner);
    }
}

// Tracks are settled before the swap because ReleaseButtons and SetStatus look names up in
// database_ by the old index. Events carry the index of the last processed frame and replace
// whatever `events` held; a null pointer discards them. The new database must not be null.
void VisionTracker::ReplaceDatabase(std::shared_ptr<const TargetDatabase> database,
                                    std::vector<VisionEvent>* events) {
    VisionFrameResult result;
    result.frame = frameIndex_;
    // Followed targets keep their state under their new index; those that are gone, or whose
    // picture changed, are lost.
    for (auto& t : tracks_) {
        const TargetRecord& before = database_->target(t->target);
        const int now = database->Find(before.name);
        // A target that moves from index 5 to 2 with the same picture is followed on as 2. Button
        // states are carried over by position, hence the equal count.
        const bool same = now >= 0 &&
                          database->target(now).referenceImage == before.referenceImage &&
                          database->target(now).buttons.size() == before.buttons.size();
        if (!same) {
            // Buttons are released before the status changes, so their events still carry the
            // status the target had while they were pressed.
            ReleaseButtons(*t, result);
            SetStatus(*t, TrackingStatus::NoPose, result);
        } else {
            t->target = now;
        }
    }
    tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                                 [](const auto& t) { return t->status == TrackingStatus::NoPose; }),
                  tracks_.end());
    // The old recogniser and cache refer to the old database, which stays alive until they go.
    auto previous = std::move(database_);
    recognizer_.reset();
    database_ = std::move(database);
    references_ = std::make_shared<ReferenceCache>(*database_, options_.aligner);
    if (!options_.recognitionThread) {
        recognizer_ = std::make_unique<TargetRecognizer>(*database_, references_,
                                                         options_.recognition, options_.aligner);
    }
    if (events) {
        *events = std::move(result.events);
    }
}

VisionTracker::~VisionTracker() = default;

TrackingStatus VisionTracker::Status(int target) const {
    for (const auto& t : tracks_) {
        if (t->target == target) {
            return t->status;
        }
    }
    return TrackingStatus::NoPose;
}

// Tells the state after the last judged frame; an unknown target or button name counts as not
// pressed.
bool VisionTracker::IsPressed(int target, const std::string& button) const {
    for (const auto& t : tracks_) {
        if (t->target != target) {
            continue;
        }
        const auto& buttons = database_->target(target).buttons;
        for (size_t b = 0; b < buttons.size(); ++b) {
            if (buttons[b].name == button) {
                return t->buttons[b].pressed;
            }
        }
    }
    return false;
}

// Afterwards the result of a submitted search is ready for the next ProcessFrame to take, whatever
// the thread's timing. Without a worker it returns at once.
void VisionTracker::WaitForRecognition() {
    if (worker_) {
        worker_->WaitIdle();
    }
}

// Ends the tracks with their closing events but keeps the database, the reference cache and the
// frame timing.
void VisionTracker::Reset(std::vector<VisionEvent>* events) {
    VisionFrameResult result;
    result.frame = frameIndex_;
    for (auto& t : tracks_) {
        ReleaseButtons(*t, result);
        SetStatus(*t, TrackingStatus::NoPose, result);
    }
    tracks_.clear();
    nearMiss_.reset();
    viewBlurred_ = false;
    if (events) {
        *events = std::move(result.events);
    }
}

// Setting the status a track already has sends no event, so callers need not compare first. The
// event is filled before the track changes, as it reports the old status too.
void VisionTracker::SetStatus(Track& track, TrackingStatus status, VisionFrameResult& result) {
    if (track.status == status) {
        return;
    }
    VisionEvent e;
    e.type = VisionEvent::Type::StatusChanged;
    e.frame = result.frame;
    e.target = track.target;
    e.targetName = database_->target(track.target).name;
    e.previous = track.status;
    e.status = status;
    track.status = status;
    result.events.push_back(std::move(e));
}

void VisionTracker::ReleaseButtons(Track& track, VisionFrameResult& result) {
    const auto& regions = database_->target(track.target).buttons;
    for (size_t b = 0; b < track.buttons.size(); ++b) {
        auto& button = track.buttons[b];
        // Cleared for buttons that are not pressed as well, so a half-finished streak does not
        // count towards a later press.
        button.covered = button.uncovered = 0;
        if (button.pressed) {
            button.pressed = false;
            VisionEvent e;
            e.type = VisionEvent::Type::ButtonReleased;
            e.frame = result.frame;
            e.target = track.target;
            e.targetName = database_->target(track.target).name;
            e.status = track.status;
            e.button = regions[b].name;
            result.events.push_back(std::move(e));
        }
    }
}

// Starts a track from a detection or puts an existing one back in place. Each early return leaves
// the tracks as they were.
void VisionTracker::Adopt(const Detection& detection, bool fromEarlierFrame,
                          VisionFrameResult& result) {
    Track* track = nullptr;
    for (auto& t : tracks_) {
        if (t->target == detection.target) {
            track = t.get();
        }
    }
    // Inline findings come after Follow, so a track it has just measured keeps that pose. Worker
    // findings come before Follow, with the flag cleared, and take the place of the prediction.
    if (track && track->measured) {
        return; // already followed in this frame
    }
    // A target that is out of sight keeps its slot until it is lost: with maxTargets 1 it holds
    // off a different picture, but can itself be adopted again.
    if (!track && static_cast<int>(tracks_.size()) >= options_.maxTargets) {
        return;
    }
    auto reference = references_->Get(detection.target);
    cv::Matx33d h = detection.homography;
    AlignmentResult aligned;
    if (fromEarlierFrame) {
        // Found on an older frame: bring the pose up to this one with a wider search.
        aligned = AlignToReference(pyramid_, *reference, h, options_.aligner, 3, 3);
        // After a rejection adoptedNow is still false, so a track that exists already is followed
        // in the ordinary way.
        if (!aligned.ok || aligned.ncc < options_.recognition.minCorrelation ||
            !PlausibleHomography(aligned.homography, pyramid_.full().size(),
                                 database_->target(detection.target).aspect())) {
            return;
        }
        h = aligned.homography;
    } else {
        // The recogniser has checked this pose on this very frame, so a failed alignment falls
        // back to the detection's homography instead of rejecting it.
        aligned = AlignToReference(pyramid_, *reference, h, options_.aligner, 1, 1);
        if (!aligned.ok) {
            aligned.homography = h;
        }
        h = aligned.homography;
    }
    if (!track) {
        auto fresh = std::make_unique<Track>();
        fresh->target = detection.target;
        fresh->filter = PoseFilter(options_.filter);
        fresh->buttons.resize(database_->target(detection.target).buttons.size());
        fresh->detectedNow = true;
        track = fresh.get();
        tracks_.push_back(std::move(fresh));
    }
    track->reference = std::move(reference);
    track->homography = h;
    // The jump to the adopted pose is a correction, not motion; taken as velocity it would throw
    // off the next prediction.
    track->havePrevious = false;
    track->measured = true;
    track->adoptedNow = true;
    track->alignment = aligned;
    // 45 agreeing points of 60 give 0.75; an alignment without points counts as 0.
    track->quality = aligned.points > 0 ? double(aligned.inliers) / aligned.points : 0;
    track->missed = 0;
    // Holds for new tracks, which start as NoPose. A track adopted again keeps its status and the
    // history of its filter.
    if (track->status == TrackingStatus::NoPose) {
        track->filter.Reset();
        SetStatus(*track, TrackingStatus::Detected, result);
    }
}

// Tries the predicted pose first and the last known one second. If both fail the track coasts on
// the prediction, and Conclude decides how long that may last.
void VisionTracker::Follow(Track& track) {
    // Constant-velocity prediction from the last two raw poses, damped so a stop is not overshot.
    const Quad now = CornersOf(track.homography);
    cv::Matx33d predicted = track.homography;
    if (track.havePrevious) {
        std::array<cv::Point2f, 4> ahead;
        for (int i = 0; i < 4; ++i) {
            // A corner that went from x = 100 to 110 is expected at 118. If the frame is not
            // measured, 118 becomes the pose and the next step is 6.4, so a coasting picture slows
            // down.
            ahead[i] = now[i] + (now[i] - track.previous[i]) * 0.8f;
        }
        const std::array<cv::Point2f, 4> unit = {cv::Point2f(0, 0), cv::Point2f(1, 0),
                                                 cv::Point2f(1, 1), cv::Point2f(0, 1)};
        predicted = cv::Matx33d(cv::getPerspectiveTransform(unit.data(), ahead.data()));
    }
    const double aspect = database_->target(track.target).aspect();
    const cv::Size size = pyramid_.full().size();
    auto accept = [&](const AlignmentResult& r) {
        return r.ok && r.ncc >= options_.minTrackCorrelation &&
               PlausibleHomography(r.homography, size, aspect);
    };
    // Four corners extrapolated one by one can form an outline no flat picture gives; the search
    // then starts from the last pose.
    if (!PlausibleHomography(predicted, size, aspect)) {
        predicted = track.homography;
    }
    AlignmentResult a = AlignToReference(pyramid_, *track.reference, predicted, options_.aligner, 2,
                                         options_.aligner.pyramidLevels);
    bool ok = accept(a);
    if (!ok) {
        // A jerk the prediction did not foresee: search wider around where it was last seen.
        a = AlignToReference(pyramid_, *track.reference, track.homography, options_.aligner, 3,
                             options_.aligner.pyramidLevels + 1);
        ok = accept(a);
    }
    // `now` was taken before the pose changes, so this is the position one frame back whether or
    // not the alignment succeeded.
    track.previous = now;
    track.havePrevious = true;
    if (ok) {
        track.homography = a.homography;
        track.measured = true;
        track.quality = a.points > 0 ? double(a.inliers) / a.points : 0;
        // Moved last, because the pose and quality above are read from `a`.
        track.alignment = std::move(a);
    } else {
        track.homography = predicted;
        track.measured = false;
        track.quality = 0;
    }
}

// Compares the rectified view with the reference picture, button by button, at the pyramid level
// the alignment used. A frame or button that cannot be judged leaves the pressed state and both
// streaks as they are.
void VisionTracker::JudgeButtons(Track& track, VisionFrameResult& result) {
    const auto& record = database_->target(track.target);
    const AlignmentResult& a = track.alignment;
    if (record.buttons.empty() || a.rectified.empty() || !track.measured ||
        track.quality < options_.buttons.minTargetShare) {
        return;
    }
    const ReferenceLevel& level = track.reference->level(a.level);
    const cv::Matx33d toLevel = level.toNormalised.inv();
    for (size_t b = 0; b < record.buttons.size(); ++b) {
        const cv::Rect2f& r = record.buttons[b].rect;
        const cv::Point2f p0 = MapPoint(toLevel, {r.x, r.y});
        const cv::Point2f p1 = MapPoint(toLevel, {r.x + r.width, r.y + r.height});
        // Keeps whole pixels inside the button. The far corner of a cv::Rect is exclusive, hence
        // the + 1: edges at 10.3 and 20.7 give 11 to 21, which is pixels 11 to 20.
        cv::Rect box(
            cv::Point(static_cast<int>(std::ceil(p0.x)), static_cast<int>(std::ceil(p0.y))),
            cv::Point(static_cast<int>(std::floor(p1.x)) + 1,
                      static_cast<int>(std::floor(p1.y)) + 1));
        // Clipped because taking a part of a cv::Mat beyond its borders throws; a box left under 4
        // pixels either way is too small to judge.
        box &= cv::Rect(0, 0, level.image.cols, level.image.rows);
        if (box.width < 4 || box.height < 4) {
            continue;
        }
        if (!a.visible.empty() && cv::countNonZero(a.visible(box)) < box.area()) {
            continue; // part of the button is outside the view: no judgement
        }
        const cv::Mat seen = a.rectified(box);
        const cv::Mat reference = level.image(box);
        cv::Scalar ms, ss, mr, sr;
        cv::meanStdDev(seen, ms, ss);
        cv::meanStdDev(reference, mr, sr);
        bool covered;
        // With a reference deviation of 4 the patch is covered when its mean is off by more than
        // 25 or its own deviation exceeds 3 * 4 + 10 = 22.
        if (sr[0] < 6) {
            // A plain patch: judged by its brightness and texture, as correlation means nothing.
            covered = std::abs(ms[0] - mr[0]) > 25 || ss[0] > 3 * sr[0] + 10;
        } else {
            cv::Mat correlation;
            // Image and template have the same size, so the result is a single value. This method
            // subtracts the means and normalises, so an even change of light hardly alters it.
            cv::matchTemplate(seen, reference, correlation, cv::TM_CCOEFF_NORMED);
            covered = correlation.at<float>(0, 0) < options_.buttons.coveredBelow;
        }
        // One differing frame restarts the streak: with pressFrames 3, covered, covered,
        // uncovered, covered leaves the count at 1 and nothing is pressed.
        auto& button = track.buttons[b];
        if (covered) {
            ++button.covered;
            button.uncovered = 0;
        } else {
            ++button.uncovered;
            button.covered = 0;
        }
        VisionEvent e;
        e.frame = result.frame;
        e.target = track.target;
        e.targetName = record.name;
        e.status = track.status;
        e.button = record.buttons[b].name;
        if (!button.pressed && button.covered >= options_.buttons.pressFrames) {
            button.pressed = true;
            e.type = VisionEvent::Type::ButtonPressed;
            result.events.push_back(std::move(e));
        } else if (button.pressed && button.uncovered >= options_.buttons.releaseFrames) {
            button.pressed = false;
            e.type = VisionEvent::Type::ButtonReleased;
            result.events.push_back(std::move(e));
        }
    }
}

// Settles a track's status for this frame, then smooths its pose, judges its buttons and adds its
// observation. The status comes first because the button events and the observation carry it.
void VisionTracker::Conclude(Track& track, VisionFrameResult& result) {
    const Quad raw = CornersOf(track.homography);
    const double visible = QuadVisibleFraction(raw, pyramid_.full().size());
    if (track.measured) {
        track.missed = 0;
        // Poor and good streaks exclude each other, and frames without a measurement leave both
        // alone.
        const bool good = track.quality >= options_.goodInlierShare &&
                          track.alignment.ncc >= options_.goodCorrelation;
        track.poor = good ? 0 : track.poor + 1;
        track.good = good ? track.good + 1 : 0;
        // The gap of 0.1 stops flicker at the border: with extendedBelowVisible 0.5, a visible
        // share of 0.45 counts as outside and 0.6 or more as inside, while 0.55 ends both streaks
        // and the status stays.
        track.outside = visible < options_.extendedBelowVisible ? track.outside + 1 : 0;
        track.inside = visible >= options_.extendedBelowVisible + 0.1 ? track.inside + 1 : 0;
        switch (track.status) {
        case TrackingStatus::Detected:
            // Keeps Detected for the frame that created the track; the next measured frame makes
            // it Tracked.
            if (!track.detectedNow) {
                SetStatus(track, TrackingStatus::Tracked, result);
            }
            break;
        case TrackingStatus::Tracked:
            // Tested before the visible share, so a picture that is both poorly matched and partly
            // out of view becomes Limited.
            if (track.poor >= options_.limitedAfterFrames) {
                SetStatus(track, TrackingStatus::Limited, result);
            } else if (track.outside >= options_.extendedAfterFrames) {
                SetStatus(track, TrackingStatus::ExtendedTracked, result);
            }
            break;
        case TrackingStatus::ExtendedTracked:
            if (track.poor >= options_.limitedAfterFrames) {
                SetStatus(track, TrackingStatus::Limited, result);
            } else if (track.inside >= options_.extendedAfterFrames) {
                SetStatus(track, TrackingStatus::Tracked, result);
            }
            break;
        case TrackingStatus::Limited:
            if (track.good >= options_.recoverAfterFrames) {
                // One frame below the visible limit is enough here, so recovery goes straight to
                // the fitting status without passing through Tracked.
                SetStatus(track,
                          track.outside > 0 ? TrackingStatus::ExtendedTracked
                                            : TrackingStatus::Tracked,
                          result);
            }
            break;
        case TrackingStatus::NoPose:
            break;
        }
    } else if (++track.missed > options_.lostAfterFrames ||
               (visible <= 0 && PlausibleHomography(track.homography, pyramid_.full().size(),
                                                    database_->target(track.target).aspect()))) {
        // Lost after a few frames unseen, or at once when the prediction has left the view.
        ReleaseButtons(track, result);
        SetStatus(track, TrackingStatus::NoPose, result);
        // No observation is added for a lost track; ProcessFrame erases it after this pass.
        return;
    }
    // Predicted poses go through the filter too, so the reported corners move on smoothly while
    // the picture is briefly unseen.
    track.smoothed = track.filter.Filter(raw, dt_);
    JudgeButtons(track, result);

    const auto& record = database_->target(track.target);
    TargetObservation o;
    o.target = track.target;
    o.name = record.name;
    o.status = track.status;
    o.corners = track.smoothed;
    o.measuredCorners = raw;
    const std::array<cv::Point2f, 4> unit = {cv::Point2f(0, 0), cv::Point2f(1, 0),
                                             cv::Point2f(1, 1), cv::Point2f(0, 1)};
    // The corners must be in the same order as in Quad, as point i is paired with point i. This
    // homography and the pose below come from the smoothed corners; measuredCorners keeps the raw
    // ones.
    o.homography = cv::Matx33d(cv::getPerspectiveTransform(unit.data(), track.smoothed.data()));
    // The height follows from the aspect: 0.2 m wide with aspect 1.5 is 0.3 m high.
    o.pose = PoseFromCorners(track.smoothed, intrinsics_, record.widthMetres,
                             record.widthMetres * record.aspect());
    o.measured = track.measured;
    o.quality = track.quality;
    result.targets.push_back(std::move(o));
}

namespace {

// Spread of the Laplacian at full size over that at half size. Sharp frames have detail at
// both scales (about 1); blur leaves only sensor noise at the finest one (1.5 and more).
double BlurRatio(const cv::Mat& gray) {
    if (gray.empty()) {
        return 0;
    }
    cv::Mat half, full, coarse;
    // Area averaging over 2 x 2 pixels evens out much of the noise, so the half-size image shows
    // mainly real detail.
    cv::resize(gray, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    cv::Laplacian(gray, full, CV_32F);
    cv::Laplacian(half, coarse, CV_32F);
    cv::Scalar mean, fine, rough;
    cv::meanStdDev(full, mean, fine);
    cv::meanStdDev(coarse, mean, rough);
    // Deviations of 12 and 8 give 1.5. A frame without any detail at half size gives 0 and so does
    // not count as blurred.
    return rough[0] > 0 ? fine[0] / rough[0] : 0;
}

} // namespace

// The order of the steps matters: flags are cleared, worker findings adopted, the other tracks
// followed, a search started where needed, and last the tracks are concluded, so that a picture
// found inline is already reported for this frame.
VisionFrameResult VisionTracker::ProcessFrame(const CameraFrame& frame) {
    VisionFrameResult result;
    result.frame = frame.index;
    result.timestamp = frame.timestamp;
    frameIndex_ = frame.index;
    // A timestamp that repeats or runs backwards keeps the previous step, so the filter never gets
    // a zero or negative one from here; a long pause counts as 0.5 at most.
    if (haveTimestamp_ && frame.timestamp > lastTimestamp_) {
        dt_ = std::min(0.5, frame.timestamp - lastTimestamp_);
    }
    lastTimestamp_ = frame.timestamp;
    haveTimestamp_ = true;
    intrinsics_ = frame.intrinsics;
    // Without a focal length from the camera a field of view of 60 is assumed, so poses are still
    // computed but their distance is approximate.
    if (intrinsics_.fx <= 0) {
        intrinsics_ = PinholeIntrinsics::FromFieldOfView(frame.width(), frame.height(), 60);
    }
    pyramid_ = FramePyramid::Of(frame.Gray());

    for (auto& t : tracks_) {
        // Must come before adoption: Adopt takes a set `measured` as proof that the target was
        // already located in this frame.
        t->measured = t->adoptedNow = t->detectedNow = false;
    }
    if (worker_) {
        if (auto found = worker_->Take()) {
            NoteNearMiss(found->nearMiss, found->database, frame.index);
            for (Detection d : found->detections) {
                // Found in a database since replaced: the target is known by its name.
                if (found->database != database_) {
                    // Indices belong to the database that was searched. A name that is gone gives
                    // a negative index and is skipped; for the others Adopt aligns against the
                    // current database's picture.
                    d.target = database_->Find(found->database->target(d.target).name);
                }
                if (d.target >= 0) {
                    Adopt(d, true, result);
                }
            }
        }
    }
    for (auto& t : tracks_) {
        if (!t->adoptedNow) {
            Follow(*t);
        }
    }

    // Search when a target is missing or a followed one was not seen in this frame.
    int healthy = 0;
    // An unseen track is not put in `exclude`, so the search can find it again where prediction
    // failed.
    bool struggling = false;
    std::vector<int> exclude;
    for (const auto& t : tracks_) {
        if (t->measured) {
            ++healthy;
            exclude.push_back(t->target);
        } else {
            struggling = true;
        }
    }
    ++framesSinceSearch_;
    const bool room = healthy < options_.maxTargets;
    // With maxTargets 2 and one target measured, a search runs once per searchInterval frames;
    // with none measured, or a track unseen, it is asked for on every frame.
    const bool search =
        room && (struggling || healthy == 0 || framesSinceSearch_ >= options_.searchInterval);
    if (search) {
        framesSinceSearch_ = 0;
        const int wanted = options_.maxTargets - healthy;
        if (worker_) {
            // Copies of a cv::Mat share their pixels, so the worker gets its own clone to read
            // while later frames come in. While the worker is occupied Submit turns the frame down
            // and it goes unsearched.
            worker_->Submit(database_, references_, pyramid_.full().clone(), exclude, wanted,
                            frame.index);
        } else {
            for (const Detection& d : recognizer_->Recognize(pyramid_.full(), exclude, wanted)) {
                Adopt(d, false, result);
            }
            // Called even when the search left no near miss, since an empty one has to clear the
            // previous.
            NoteNearMiss(recognizer_->stats().nearMiss, database_, frame.index);
        }
    }

    for (auto& t : tracks_) {
        Conclude(*t, result);
    }
    tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                                 [](const auto& t) { return t->status == TrackingStatus::NoPose; }),
                  tracks_.end());
    // A recent near miss while nothing is followed: a picture is in view but cannot be found.
    if (result.targets.empty() && nearMiss_ &&
        frame.index - nearMissFrame_ <= options_.nearMissFrames) {
        // Repeated for up to nearMissFrames frames after it was noted, so the hint lasts over
        // frames in which no search finishes.
        result.nearMiss = nearMiss_;
    }
    if (!result.targets.empty()) {
        // A followed picture proves the view usable, so an old verdict must not come back when it
        // is lost.
        viewBlurred_ = false;
    } else if (options_.blurCheckInterval > 0 && frame.index % options_.blurCheckInterval == 0) {
        // Measured on frames whose index is a multiple of the interval, with 10 on frames 0, 10,
        // 20; in between the last verdict stands. The test for a positive interval also guards the
        // modulo against zero.
        viewBlurred_ = BlurRatio(pyramid_.full()) > options_.blurredAboveRatio;
    }
    result.viewBlurred = result.targets.empty() && viewBlurred_;
    return result;
}

void VisionTracker::NoteNearMiss(const std::optional<NearMiss>& nearMiss,
                                 const std::shared_ptr<const TargetDatabase>& searched,
                                 int64_t frame) {
    // Replaces the previous near miss, even with none. The frame is the one in which the findings
    // arrived, which for the worker is later than the one searched.
    nearMiss_ = nearMiss;
    nearMissFrame_ = frame;
    if (nearMiss_ && searched) {
        // Looked up in the searched database, to which the index belongs; the name stays valid
        // after that database has been replaced.
        nearMiss_->name = searched->target(nearMiss_->target).name;
    }
}

} // namespace lumora
