/*
 * Drives the vision tracker with frames from a synthetic camera, which knows where the filmed
 * picture truly lies, and holds the tracker's reports against that. Nearly everything goes through
 * the fixture's Run: for each frame it lets a script change the scene, films it, has the tracker
 * process it and keeps frame and result together as one step. Camera and tracker live on between
 * calls to Run within a test, so a second call continues the same scene, although its script
 * counts from 0 again. The tracker is created by the first Run, so options have to be set before
 * it.
 */
#include <cmath>
#include <functional>
#include <numeric>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "VisionFixture.h"
#include "platform/ar/vision/VisionTracker.h"

namespace lumora::test {
namespace {

// A frame with what the tracker made of it, kept together so that a report is compared with the
// truth of the very frame it came from.
struct Step {
    CameraFrame frame;
    VisionFrameResult result;
    // The pointer leads into this step's own result, so it is valid only as long as the step is.
    // It is null when the target is not reported at all.
    const TargetObservation* Observation(int target) const {
        for (const auto& o : result.targets) {
            if (o.target == target) {
                return &o;
            }
        }
        return nullptr;
    }
    // Being listed is not enough: a target can be reported with a status that does not count as
    // found.
    bool Found(int target) const {
        const auto* o = Observation(target);
        return o && IsFoundStatus(o->status);
    }
};

class VisionTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SyntheticCameraOptions camera;
        camera.seed = 33;
        camera.shotFrames = 120;
        // The local camera options hide the member of the same name, hence `this->`.
        this->camera = CameraWithTargets(camera);
        // Searching inside the frame loop makes the outcome depend on the frames alone, so tests
        // can expect a finding in frame 0. Tests about the thread turn it back on.
        options.recognitionThread = false;
    }

    // Runs `frames` frames; `script(i)` may change the scene before frame i is filmed.
    std::vector<Step> Run(int frames, const std::function<void(int)>& script = {}) {
        // Created late so that a test can first change the options or put in a tracker of its own.
        // A test that resets the pointer gets a fresh tracker, with nothing remembered, from the
        // next call.
        if (!tracker) {
            tracker = std::make_unique<VisionTracker>(TestDatabase(), options);
        }
        std::vector<Step> steps;
        for (int i = 0; i < frames; ++i) {
            if (script) {
                script(i);
            }
            Step step;
            camera->Read(step.frame, PixelFormat::RGB24);
            step.result = tracker->ProcessFrame(step.frame);
            // With a recognition thread, the search is allowed to finish before the next frame is
            // filmed. Otherwise the frame of a finding would depend on how fast the machine is.
            if (options.recognitionThread) {
                tracker->WaitForRecognition();
            }
            steps.push_back(std::move(step));
        }
        return steps;
    }

    // Gathers the events of one type over all steps, in the order of the frames.
    static std::vector<VisionEvent> Events(const std::vector<Step>& steps, VisionEvent::Type type) {
        std::vector<VisionEvent> out;
        for (const auto& s : steps) {
            for (const auto& e : s.result.events) {
                if (e.type == type) {
                    out.push_back(e);
                }
            }
        }
        return out;
    }

    // Counts only the crossing from not found to found. A change between two found statuses, such
    // as Detected to Tracked, adds nothing, so a target held throughout gives exactly 1.
    static int FoundEvents(const std::vector<Step>& steps) {
        int n = 0;
        for (const auto& e : Events(steps, VisionEvent::Type::StatusChanged)) {
            n += IsFoundStatus(e.status) && !IsFoundStatus(e.previous);
        }
        return n;
    }
    // The opposite crossing, from found to not found.
    static int LostEvents(const std::vector<Step>& steps) {
        int n = 0;
        for (const auto& e : Events(steps, VisionEvent::Type::StatusChanged)) {
            n += !IsFoundStatus(e.status) && IsFoundStatus(e.previous);
        }
        return n;
    }

    std::unique_ptr<SyntheticCamera> camera;
    VisionTrackerOptions options;
    std::unique_ptr<VisionTracker> tracker;
};

TEST_F(VisionTrackerTest, StillPictureIsFoundAtOnceAndHeldWithoutJitter) {
    const int target = 12;
    camera->Show(target, CameraMotion::Still);
    const auto steps = Run(60);
    ASSERT_TRUE(steps[0].Found(target));
    EXPECT_EQ(steps[0].Observation(target)->status, TrackingStatus::Detected);
    EXPECT_EQ(steps[1].Observation(target)->status, TrackingStatus::Tracked);
    double squared = 0, error = 0;
    int n = 0;
    // The first ten frames are left out so the tracker can settle. Frames 10 to 59 with four
    // corners each make n = 200 samples.
    for (size_t i = 10; i < steps.size(); ++i) {
        ASSERT_TRUE(steps[i].Found(target)) << "frame " << i;
        const auto* now = steps[i].Observation(target);
        const auto* before = steps[i - 1].Observation(target);
        for (int c = 0; c < 4; ++c) {
            // The picture stands still, so all movement of a corner from one frame to the next is
            // jitter. The squares are averaged and the root taken below, which lets single jumps
            // weigh more than they would in a plain mean.
            squared += std::pow(cv::norm(now->corners[c] - before->corners[c]), 2);
            error += cv::norm(now->corners[c] - steps[i].frame.groundTruth->corners[c]);
            ++n;
        }
    }
    // Reached: about 0.025 px RMS corner movement and 0.1 px mean error under noise and drifting
    // light; the raw measurements move several times as much.
    EXPECT_LE(std::sqrt(squared / n), 0.08);
    EXPECT_LE(error / n, 0.3);
    EXPECT_EQ(FoundEvents(steps), 1);
    EXPECT_EQ(LostEvents(steps), 0);

    // The pose agrees with the camera's: same distance within 2 %, same facing.
    const TargetObservation& o = *steps.back().Observation(target);
    const TargetPose& truth = steps.back().frame.groundTruth->pose;
    EXPECT_NEAR(o.pose.translation[2], truth.translation[2], 0.02 * truth.translation[2]);
    // Turning the z axis by the pose gives the direction the picture faces. The dot product of two
    // unit vectors is the cosine of the angle between them, so it must be above cos 2°, about
    // 0.9994. A turn within the picture's own plane would not show here.
    const cv::Vec3d normal = o.pose.rotation * cv::Vec3d(0, 0, 1);
    const cv::Vec3d expected = truth.rotation * cv::Vec3d(0, 0, 1);
    EXPECT_GT(normal.dot(expected), std::cos(2 * CV_PI / 180));
}

TEST_F(VisionTrackerTest, SweepIsNeverLostInFullViewAndLostAsItLeaves) {
    const int target = 40;
    camera->Show(target, CameraMotion::Sweep);
    const auto steps = Run(130);
    // In the frame numbers, -1 means that it has not happened yet; each is set once, at the first
    // frame that qualifies.
    int lostInView = 0, firstFound = -1, leftAt = -1, lostAt = -1, fullFrom = -1;
    double error = 0;
    int n = 0;
    bool extended = false;
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& truth = *steps[i].frame.groundTruth;
        const bool found = steps[i].Found(target);
        if (found && firstFound < 0) {
            firstFound = static_cast<int>(i);
        }
        if (const auto* o = steps[i].Observation(target)) {
            extended |= o->status == TrackingStatus::ExtendedTracked;
        }
        // Just under 1, so that rounding in the visible share does not exclude a picture that is
        // wholly in view.
        if (truth.visibleFraction >= 0.999f) {
            if (fullFrom < 0) {
                fullFrom = static_cast<int>(i);
            }
            // Frames before the first finding are not counted as lost; how late that finding may
            // come is checked separately below.
            lostInView += firstFound >= 0 && !found;
            if (found) {
                for (int c = 0; c < 4; ++c) {
                    error += cv::norm(steps[i].Observation(target)->corners[c] - truth.corners[c]);
                    ++n;
                }
            }
        }
        if (firstFound >= 0 && leftAt < 0 && truth.visibleFraction <= 0) {
            leftAt = static_cast<int>(i);
        }
        if (firstFound >= 0 && lostAt < 0 && !found) {
            lostAt = static_cast<int>(i);
        }
    }
    ASSERT_GE(firstFound, 0);
    EXPECT_LE(firstFound, fullFrom + 2) << "found only after it was fully in view for a while";
    EXPECT_EQ(lostInView, 0);
    ASSERT_GT(n, 0);
    // Reached: about 0.2 px mean corner error while the picture crosses the view.
    EXPECT_LE(error / n, 0.6);
    EXPECT_TRUE(extended) << "mostly outside the view should read as extended tracking";
    ASSERT_GE(leftAt, 0);
    EXPECT_GE(lostAt, 0);
    // The tracker may hold on for at most three frames after the picture has left. Letting go
    // earlier, while a strip is still visible, is allowed.
    EXPECT_LE(lostAt, leftAt + 3);
    EXPECT_EQ(FoundEvents(steps), 1);
    EXPECT_EQ(LostEvents(steps), 1);
}

// Motions that keep the picture in view: once found it stays found.
class HeldMotionTest : public VisionTrackerTest,
                       public ::testing::WithParamInterface<CameraMotion> {};

TEST_P(HeldMotionTest, OnceFoundStaysFound) {
    const int target = 55;
    camera->Show(target, GetParam());
    const auto steps = Run(120);
    int firstFound = -1;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].Found(target)) {
            if (firstFound < 0) {
                firstFound = static_cast<int>(i);
            }
        } else if (firstFound >= 0) {
            ADD_FAILURE() << "lost at frame " << i;
            // Stops at the first loss, so that one lost picture is not reported again for each
            // frame that follows.
            break;
        }
        // The view holds one picture, so any other target reported is a false recognition.
        for (const auto& o : steps[i].result.targets) {
            EXPECT_EQ(o.target, target) << "another target reported at frame " << i;
        }
    }
    ASSERT_GE(firstFound, 0);
    if (GetParam() == CameraMotion::Approach) {
        // Found while still far: under 0.35 of the frame's width.
        const auto& c = steps[firstFound].frame.groundTruth->corners;
        // The distance between the first two corners is the picture's width in the frame; it must
        // be below 0.35 x 640 = 224 pixels when first found.
        EXPECT_LT(cv::norm(c[1] - c[0]), 0.35 * 640);
    } else {
        // The other motions start with the picture large enough, so the very first frame must find
        // it.
        EXPECT_EQ(firstFound, 0);
    }
    EXPECT_EQ(FoundEvents(steps), 1);
}

INSTANTIATE_TEST_SUITE_P(Motions, HeldMotionTest,
                         ::testing::Values(CameraMotion::Approach, CameraMotion::Tilt,
                                           CameraMotion::Shake),
                         [](const auto& info) {
                             // GoogleTest puts this text into the test's name, so it has to be
                             // unique among the motions and made of letters, digits or
                             // underscores.
                             return std::string(CameraMotionName(info.param));
                         });

TEST_F(VisionTrackerTest, OneBadFrameRaisesNeitherALostNorASecondFound) {
    const int target = 21;
    camera->Show(target, CameraMotion::Still);
    const auto steps = Run(40, [&](int i) {
        // Frames 15 and 25: the picture drops out for a single frame (a glitch, a hand).
        if (i == 15 || i == 25) {
            camera->Hide();
        } else if (i == 16 || i == 26) {
            camera->Show(target, CameraMotion::Still);
        }
    });
    EXPECT_EQ(FoundEvents(steps), 1);
    EXPECT_EQ(LostEvents(steps), 0);
    // In the frame without the picture the target still counts as found, but `measured` is false:
    // the position is carried over and not seen. Callers who need a true sighting have to look at
    // that flag.
    EXPECT_TRUE(steps[15].Found(target));
    EXPECT_FALSE(steps[15].Observation(target)->measured);

    // Gone for good: lost within a few frames, with the frame number on the event.
    const auto after = Run(10, [&](int i) {
        if (i == 0) {
            camera->Hide();
        }
    });
    const auto changes = Events(after, VisionEvent::Type::StatusChanged);
    // One change in all: the status goes straight to NoPose, with no step in between that would
    // raise a second event.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].status, TrackingStatus::NoPose);
    EXPECT_EQ(changes[0].targetName, "target21");
    // The script's count began again at 0 but the camera's frame index went on, so the delay is
    // taken from the first frame of this run.
    EXPECT_LE(changes[0].frame - after[0].frame.index, options.lostAfterFrames);
}

TEST_F(VisionTrackerTest, CoveredButtonIsPressedOnceAndReleasedOnce) {
    camera->Show(kButtonTarget, CameraMotion::Still);
    const auto steps = Run(70, [&](int i) {
        if (i == 20) {
            camera->Cover(kPlayRect);
        } else if (i == 45) {
            camera->Uncover();
        }
    });
    const auto pressed = Events(steps, VisionEvent::Type::ButtonPressed);
    const auto released = Events(steps, VisionEvent::Type::ButtonReleased);
    ASSERT_EQ(pressed.size(), 1u);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(pressed[0].button, "Play");
    // The covered frames are counted from frame 20 itself: if three were needed, frames 20, 21 and
    // 22 would make 22 = 20 + 3 - 1 the earliest press. The upper limit leaves three frames more.
    // The release from frame 45 follows the same sum.
    EXPECT_GE(pressed[0].frame, 20 + options.buttons.pressFrames - 1);
    EXPECT_LE(pressed[0].frame, 20 + options.buttons.pressFrames + 2);
    EXPECT_GE(released[0].frame, 45 + options.buttons.releaseFrames - 1);
    EXPECT_LE(released[0].frame, 45 + options.buttons.releaseFrames + 2);
    EXPECT_EQ(LostEvents(steps), 0) << "a finger on the button must not lose the picture";
    EXPECT_FALSE(tracker->IsPressed(kButtonTarget, "Play"));
}

TEST_F(VisionTrackerTest, FingerElsewhereOrLosingThePicturePressesNothingForGood) {
    camera->Show(kButtonTarget, CameraMotion::Still);
    // A finger on the other side of the picture: no button there.
    auto steps = Run(40, [&](int i) {
        if (i == 10) {
            // This cover ends at 0.3 on both axes, while the button starts at 0.62 and 0.58, so
            // the two do not touch.
            camera->Cover({0.1f, 0.1f, 0.2f, 0.2f});
        }
    });
    EXPECT_TRUE(Events(steps, VisionEvent::Type::ButtonPressed).empty());

    // Pressed, then the picture leaves: the button is released with the lost.
    steps = Run(40, [&](int i) {
        if (i == 0) {
            camera->Cover(kPlayRect);
        } else if (i == 20) {
            camera->Hide();
        }
    });
    ASSERT_EQ(Events(steps, VisionEvent::Type::ButtonPressed).size(), 1u);
    // Nothing uncovers the button in this run, so the release can only come from losing the
    // picture. Without it, whoever listens would be left with a button held down.
    const auto released = Events(steps, VisionEvent::Type::ButtonReleased);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(LostEvents(steps), 1);
    EXPECT_EQ(tracker->Status(kButtonTarget), TrackingStatus::NoPose);
}

TEST_F(VisionTrackerTest, RecognitionOnItsOwnThreadHandsOverToTheFrameLoop) {
    options.recognitionThread = true;
    const int target = 64;
    camera->Show(target, CameraMotion::Approach);
    const auto steps = Run(100);
    int firstFound = -1;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].Found(target)) {
            firstFound = static_cast<int>(i);
            break;
        }
    }
    ASSERT_GE(firstFound, 0);
    // The frame that was searched is one behind: the finding is carried to the current frame.
    const auto* o = steps[firstFound].Observation(target);
    // The worst of the four corners is compared with the truth of the current frame, not of the
    // one searched. A finding passed on without following the motion in between would show up as
    // an error here.
    EXPECT_LE(CornerError(o->measuredCorners, steps[firstFound].frame.groundTruth->corners), 2.0);
    for (size_t i = firstFound; i < steps.size(); ++i) {
        EXPECT_TRUE(steps[i].Found(target)) << "frame " << i;
    }
}

TEST_F(VisionTrackerTest, ReplacedDatabaseKeepsWhatIsFollowedAndFindsWhatWasAdded) {
    options.recognitionThread = true;
    // Targets 0 to 49. Target 10 is in both databases and keeps its number, as the subset is taken
    // in order from 0; target 64 is only in the full one.
    std::vector<int> firstHalf(50);
    std::iota(firstHalf.begin(), firstHalf.end(), 0);
    auto half = std::make_shared<const TargetDatabase>(TestDatabase()->Subset(firstHalf));
    // Set before the first Run, which would otherwise create a tracker on the full database.
    tracker = std::make_unique<VisionTracker>(half, options);
    camera->Show(10, CameraMotion::Still);
    auto steps = Run(10);
    ASSERT_TRUE(steps.back().Found(10));

    // Every target now: the one in view goes on without a second found.
    tracker->ReplaceDatabase(TestDatabase());
    steps = Run(10);
    EXPECT_EQ(FoundEvents(steps), 0);
    EXPECT_EQ(LostEvents(steps), 0);
    EXPECT_TRUE(steps.back().Found(10));

    camera->Show(64, CameraMotion::Still); // only in the full database
    steps = Run(20);
    EXPECT_TRUE(steps.back().Found(64));

    // Taken away while followed: lost at once.
    std::vector<VisionEvent> events;
    // No frame is processed at this moment, so the lost event is handed over through the argument
    // and not in a frame's result.
    tracker->ReplaceDatabase(half, &events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].targetName, "target64");
    EXPECT_EQ(events[0].status, TrackingStatus::NoPose);
    steps = Run(10);
    // The camera still shows target 64, which the smaller database does not hold, so there is
    // nothing to be found.
    EXPECT_EQ(FoundEvents(steps), 0);
}

} // namespace
} // namespace lumora::test

namespace lumora::test {
namespace {

// While nothing is found the tracker says why a picture in view is not: too few of its
// features for a small picture, no fine detail left in a blurred view.
TEST_F(VisionTrackerTest, APictureTooSmallOrAViewTooBlurredIsSaid) {
    const int target = 12;
    // Just under the size it is recognised at, frames that do not find it say it is small.
    bool small = false;
    // The exact size at which recognition gives out is not fixed, so a range of scales is tried,
    // each with a fresh tracker. One near miss among them is enough, but each one that occurs is
    // checked.
    for (double scale : {0.165, 0.17, 0.175, 0.18, 0.185, 0.19, 0.195, 0.2}) {
        tracker.reset();
        ViewPlacement far;
        far.scale = scale;
        camera->ShowAt(target, far);
        for (const auto& step : Run(10)) {
            if (!step.Found(target) && step.result.nearMiss) {
                small = true;
                EXPECT_EQ(step.result.nearMiss->name, "target12");
                // The driver calls a picture under 6 % of the view too small.
                EXPECT_LT(step.result.nearMiss->areaShare, 0.06) << "at scale " << scale;
                // And the size said is the picture's own.
                const Quad& truth = step.frame.groundTruth->corners;
                // The true share is the area within the picture's four corners divided by the
                // number of pixels in the frame.
                const double trueShare =
                    cv::contourArea(std::vector<cv::Point2f>(truth.begin(), truth.end())) /
                    static_cast<double>(step.frame.pixels.total());
                // A quarter either way: a true share of 0.04 accepts 0.03 to 0.05.
                EXPECT_NEAR(step.result.nearMiss->areaShare, trueShare, 0.25 * trueShare)
                    << "at scale " << scale;
            }
        }
    }
    EXPECT_TRUE(small);
    // The desk alone: nothing nearly found.
    tracker.reset();
    camera->Hide();
    for (const auto& step : Run(10)) {
        EXPECT_FALSE(step.result.nearMiss);
        EXPECT_FALSE(step.result.viewBlurred);
    }

    for (const auto& [sigma, blurred] : {std::pair{0.7, false}, std::pair{3.0, true}}) {
        // These camera options hide the fixture's tracker options of the same name; the tracker
        // made by Run still uses the fixture's.
        SyntheticCameraOptions options;
        options.seed = 33;
        options.blurSigma = sigma;
        camera = CameraWithTargets(options);
        // Starts afresh with the new lens, so that nothing followed under the earlier one carries
        // over.
        tracker.reset();
        camera->ShowAt(target, ViewPlacement{});
        const auto steps = Run(12);
        // Judged on the last of twelve frames. The light blur must be found and not called
        // blurred, the heavy one exactly the reverse.
        EXPECT_EQ(steps.back().result.viewBlurred, blurred) << "lens blur " << sigma;
        EXPECT_EQ(steps.back().Found(target), !blurred) << "lens blur " << sigma;
    }
}

} // namespace
} // namespace lumora::test
