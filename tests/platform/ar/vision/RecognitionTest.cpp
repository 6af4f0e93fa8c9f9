#include <algorithm>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "VisionFixture.h"
#include "platform/ar/vision/TargetRecognizer.h"

namespace lumora::test {
namespace {

// A print at 0.3 to `maxScale` of the frame width, somewhere in the middle, tilted up to 50
// degrees and rolled up to `maxRoll` either way.
ViewPlacement RandomPlacement(cv::RNG& rng, double maxScale, double maxRoll) {
    ViewPlacement p;
    p.scale = rng.uniform(0.3, maxScale);
    const double room = 0.45 * (1 - p.scale);
    p.centre = {rng.uniform(0.5 - room, 0.5 + room), rng.uniform(0.42, 0.58)};
    const double tilt = rng.uniform(0.0, 50.0);
    const double direction = rng.uniform(0.0, CV_2PI);
    p.tiltX = tilt * std::sin(direction);
    p.tiltY = tilt * std::cos(direction);
    p.roll = rng.uniform(-maxRoll, maxRoll);
    return p;
}

// Seeded frames: a random target at 0.3-0.8 of the frame width, turned up to 50 degrees, over
// the cluttered desk with blur, noise and uneven light; every fourth frame shows no target.
std::vector<CameraFrame> RecognitionFrames(int count, uint64_t seed) {
    SyntheticCameraOptions options;
    options.seed = seed;
    auto camera = CameraWithTargets(options);
    cv::RNG rng(seed);
    std::vector<CameraFrame> frames;
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 3) {
            camera->Hide();
            camera->SetBackground(seed * 100 + i);
        } else {
            const ViewPlacement p = RandomPlacement(rng, 0.8, 30.0);
            camera->ShowAt(rng.uniform(0, kTargetCount), p);
        }
        CameraFrame frame;
        camera->Read(frame, PixelFormat::Gray8);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Hard frames: the print turned anywhere in the plane, then each frame blurred (sigma 0.3-1.5),
// its gain changed (0.6-1.4) and sensor noise added (sigma 2-8 grey levels). A small print's
// few surviving corners bunch together there.
std::vector<CameraFrame> HardFrames(int count, uint64_t seed) {
    SyntheticCameraOptions options;
    options.seed = seed;
    options.blurSigma = 0;
    options.noiseSigma = 0;
    options.lightingChanges = false;
    auto camera = CameraWithTargets(options);
    cv::RNG rng(seed);
    std::vector<CameraFrame> frames;
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 3) {
            camera->Hide();
            camera->SetBackground(seed * 100 + i);
        } else {
            const ViewPlacement p = RandomPlacement(rng, 0.6, 180.0);
            camera->ShowAt(rng.uniform(0, kTargetCount), p);
        }
        CameraFrame frame;
        camera->Read(frame, PixelFormat::Gray8);
        cv::Mat image;
        cv::GaussianBlur(frame.pixels, image, {0, 0}, rng.uniform(0.3, 1.5));
        image.convertTo(image, CV_32F, rng.uniform(0.6, 1.4));
        cv::Mat noise(image.size(), CV_32F);
        rng.fill(noise, cv::RNG::NORMAL, 0, rng.uniform(2.0, 8.0));
        image += noise;
        image.convertTo(frame.pixels, CV_8U);
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct Tally {
    int recalled = 0;
    int wrong = 0;
    int falseFounds = 0;
};

Tally Recognise(TargetRecognizer& recognizer, const std::vector<CameraFrame>& frames) {
    Tally tally;
    for (const CameraFrame& frame : frames) {
        const auto found = recognizer.Recognize(frame.pixels);
        const FrameGroundTruth& truth = *frame.groundTruth;
        if (found.empty()) {
            continue;
        }
        if (truth.target < 0) {
            ++tally.falseFounds;
        } else if (found[0].target != truth.target) {
            ++tally.wrong;
        } else {
            tally.recalled += CornerError(CornersOf(found[0].homography), truth.corners) <= 10;
        }
    }
    return tally;
}

// Small blurred prints whose matches bunch in one corner of the picture: the homography fitted
// on them throws the rest of the picture off the frame, and the print was given up; aligned
// from an affine fit of the same matches, it is found, and the empty desk still gives nothing.
TEST(RecognitionTest, FindsSmallBlurredPrintsFromAnAffineFitAndNothingOnTheDesk) {
    const auto db = TestDatabase();
    const auto frames = HardFrames(96, 31);
    RecognitionParams before;
    before.affineFallback = false;
    before.weakVotes = 0;
    TargetRecognizer old(*db, std::make_shared<ReferenceCache>(*db, AlignerParams{}), before);
    TargetRecognizer recognizer(*db, std::make_shared<ReferenceCache>(*db, AlignerParams{}));
    const Tally was = Recognise(old, frames);
    const Tally now = Recognise(recognizer, frames);
    EXPECT_GE(now.recalled, was.recalled + 2) << was.recalled << " -> " << now.recalled << " of 72";
    EXPECT_EQ(now.wrong, 0);
    EXPECT_EQ(now.falseFounds, 0);
}

TEST(RecognitionTest, FindsTheRightTargetAmongAHundredAndNothingOnEmptyFrames) {
    const auto db = TestDatabase();
    TargetRecognizer recognizer(*db, std::make_shared<ReferenceCache>(*db, AlignerParams{}));
    int shown = 0, recalled = 0, wrong = 0, falseFounds = 0, empty = 0;
    std::vector<double> errors;
    for (const CameraFrame& frame : RecognitionFrames(80, 21)) {
        const auto found = recognizer.Recognize(frame.pixels);
        const FrameGroundTruth& truth = *frame.groundTruth;
        if (truth.target < 0) {
            ++empty;
            falseFounds += !found.empty();
            continue;
        }
        ++shown;
        if (found.empty()) {
            continue;
        }
        if (found[0].target != truth.target) {
            ++wrong;
            continue;
        }
        const Quad corners = CornersOf(found[0].homography);
        for (int c = 0; c < 4; ++c) {
            errors.push_back(cv::norm(corners[c] - truth.corners[c]));
        }
        recalled += CornerError(corners, truth.corners) <= 10;
    }
    ASSERT_EQ(shown, 60);
    ASSERT_EQ(empty, 20);
    // What the design reaches on this set: 54 of 60 with every corner within 10 px, median
    // corner error about 0.1 px, no wrong target and no found on an empty frame.
    EXPECT_GE(recalled, 51) << "recall " << recalled << "/" << shown;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(falseFounds, 0);
    ASSERT_FALSE(errors.empty());
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    EXPECT_LE(errors[errors.size() / 2], 0.5);
}

TEST(RecognitionTest, SkipsExcludedTargetsAndRejectsLookAlikesOfTheDesk) {
    const auto db = TestDatabase();
    TargetRecognizer recognizer(*db, std::make_shared<ReferenceCache>(*db, AlignerParams{}));
    auto camera = CameraWithTargets();
    camera->ShowAt(3, ViewPlacement{});
    CameraFrame frame;
    camera->Read(frame, PixelFormat::Gray8);
    const auto found = recognizer.Recognize(frame.pixels);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].target, 3);
    EXPECT_TRUE(recognizer.Recognize(frame.pixels, {3}).empty());

    // Pictures that are not in the database, printed large: never reported.
    SyntheticCamera strangers;
    for (int i = 0; i < 6; ++i) {
        strangers.AddPicture("stranger", PictureGenerator::Picture(90000 + i, {480, 360}), 0.2);
        strangers.ShowAt(i, ViewPlacement{});
        strangers.Read(frame, PixelFormat::Gray8);
        EXPECT_TRUE(recognizer.Recognize(frame.pixels).empty()) << "stranger " << i;
    }
}

// The same picture stored under two names: every feature of the print is as near to one as to
// the other, so a vote only for a clearly nearest target would never go to either of them.
TEST(RecognitionTest, FindsAPictureStoredTwice) {
    std::vector<TargetSource> sources(TestTargets().begin(), TestTargets().begin() + 20);
    TargetSource twin = sources[4];
    twin.name = "twin";
    sources.push_back(twin);
    const TargetDatabase db = TargetDatabase::Build(sources);
    auto camera = CameraWithTargets();
    ViewPlacement p;
    p.scale = 0.6;
    p.roll = 12;
    camera->ShowAt(4, p);
    CameraFrame frame;
    camera->Read(frame, PixelFormat::Gray8);

    TargetRecognizer recognizer(db, std::make_shared<ReferenceCache>(db, AlignerParams{}));
    const auto found = recognizer.Recognize(frame.pixels);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].target == 4 || found[0].target == 20) << found[0].target;
    EXPECT_LE(CornerError(CornersOf(found[0].homography), frame.groundTruth->corners), 2.0);
    EXPECT_GE(recognizer.votes()[4], RecognitionParams{}.minVotes);
    EXPECT_GE(recognizer.votes()[20], RecognitionParams{}.minVotes);
}

} // namespace
} // namespace lumora::test
