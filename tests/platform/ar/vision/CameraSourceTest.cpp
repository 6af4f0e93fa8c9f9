/*
 * Checks cameras that hand out frames through `Read`, either drawn from a seed or decoded from a
 * video file. The synthetic tests choose what is shown first, then read frames and compare pixels,
 * index, time and ground truth. The file tests write a short clip into a temporary directory,
 * close it, then read it back until `Read` returns false or a frame limit is reached. A camera
 * moves on with each read, so tests that need the same frame twice build several cameras from one
 * seed.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "EngineFixture.h"
#include "platform/ar/vision/CameraSource.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/ar/vision/PoseFilter.h"
#include "platform/ar/vision/SyntheticCamera.h"

namespace lumora::test {
namespace {

// Pictures get their target index in the order added: "a" is 0, "b" is 1. The last argument is the
// printed width, so "a" is 0.2 wide and 0.2 * 360 / 480 = 0.15 high.
std::unique_ptr<SyntheticCamera> SmallCamera(uint64_t seed) {
    SyntheticCameraOptions options;
    options.seed = seed;
    auto camera = std::make_unique<SyntheticCamera>(options);
    camera->AddPicture("a", PictureGenerator::Picture(1, {480, 360}), 0.2);
    camera->AddPicture("b", PictureGenerator::Picture(2, {360, 360}), 0.15);
    return camera;
}

TEST(SyntheticCameraTest, RepeatsExactlyForASeedAndDiffersForAnother) {
    auto first = SmallCamera(9), again = SmallCamera(9), other = SmallCamera(10);
    // All three show the same target and motion, which leaves the seed as the only difference.
    for (auto* c : {first.get(), again.get(), other.get()}) {
        c->Show(1, CameraMotion::Shake);
    }
    for (int i = 0; i < 5; ++i) {
        CameraFrame a, b, c;
        first->Read(a, PixelFormat::RGB24);
        again->Read(b, PixelFormat::RGB24);
        other->Read(c, PixelFormat::RGB24);
        // A zero maximum difference means every channel of every pixel matches, while a single
        // differing value is enough for the L1 check below.
        EXPECT_EQ(cv::norm(a.pixels, b.pixels, cv::NORM_INF), 0) << "frame " << i;
        EXPECT_GT(cv::norm(a.pixels, c.pixels, cv::NORM_L1), 0) << "frame " << i;
        EXPECT_EQ(a.index, i);
        // Time follows from the frame index at 30 frames a second, not from a clock: frame 3 is at
        // 0.1 s.
        EXPECT_DOUBLE_EQ(a.timestamp, i / 30.0);
    }
}

TEST(SyntheticCameraTest, DeliversEveryPixelFormatOfTheSameFrame) {
    CameraFrame gray, rgb, rgba;
    // One camera read three times would give three successive frames, so each format gets its own
    // camera with the same seed.
    auto c1 = SmallCamera(3), c2 = SmallCamera(3), c3 = SmallCamera(3);
    c1->Show(0, CameraMotion::Still);
    c2->Show(0, CameraMotion::Still);
    c3->Show(0, CameraMotion::Still);
    c1->Read(gray, PixelFormat::Gray8);
    c2->Read(rgb, PixelFormat::RGB24);
    c3->Read(rgba, PixelFormat::RGBA32);
    EXPECT_EQ(gray.pixels.type(), CV_8UC1);
    EXPECT_EQ(rgb.pixels.type(), CV_8UC3);
    EXPECT_EQ(rgba.pixels.type(), CV_8UC4);
    EXPECT_EQ(rgb.width(), 640);
    EXPECT_EQ(rgb.height(), 480);
    std::vector<cv::Mat> a, b;
    cv::split(rgb.pixels, a);
    cv::split(rgba.pixels, b);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(cv::norm(a[c], b[c], cv::NORM_INF), 0) << "channel " << c;
    }
    EXPECT_EQ(cv::countNonZero(b[3] != 255), 0);
    // One grey level of difference is allowed for rounding between the two ways to grey.
    EXPECT_LE(cv::norm(rgb.Gray(), gray.pixels, cv::NORM_INF), 1);
}

TEST(SyntheticCameraTest, GroundTruthMatchesWhatIsDrawnAndThePose) {
    auto camera = SmallCamera(4);
    ViewPlacement p;
    p.scale = 0.5;
    p.tiltY = 35;
    p.roll = 10;
    camera->ShowAt(0, p);
    CameraFrame frame;
    camera->Read(frame, PixelFormat::RGB24);
    // This refers into `frame`, so it must not be used once the later `Read` has refilled that
    // frame.
    const FrameGroundTruth& truth = *frame.groundTruth;
    EXPECT_EQ(truth.target, 0);
    EXPECT_EQ(truth.targetName, "a");
    EXPECT_FLOAT_EQ(truth.visibleFraction, 1.0f);
    // The corners are the pose projected through the intrinsics.
    const TargetPose pose = PoseFromCorners(truth.corners, frame.intrinsics, 0.2, 0.15);
    EXPECT_NEAR(cv::norm(pose.translation - truth.pose.translation), 0, 1e-4);
    EXPECT_NEAR(cv::norm(pose.rotation - truth.pose.rotation), 0, 1e-4);
    // Scale 0.5: the top edge spans about half the frame.
    EXPECT_NEAR(cv::norm(truth.corners[1] - truth.corners[0]), 320, 0.25 * 320);

    camera->Hide();
    camera->Read(frame, PixelFormat::RGB24);
    // With nothing shown the ground truth is still present, and -1 marks the missing target.
    EXPECT_EQ(frame.groundTruth->target, -1);
}

TEST(SyntheticCameraTest, SweepEntersAndLeavesTheView) {
    auto camera = SmallCamera(5);
    camera->Show(0, CameraMotion::Sweep);
    std::vector<float> visible;
    // Reading five frames past the shot's length makes the last entry one from after the sweep.
    for (int i = 0; i < camera->options().shotFrames + 5; ++i) {
        CameraFrame frame;
        camera->Read(frame, PixelFormat::Gray8);
        visible.push_back(frame.groundTruth->visibleFraction);
    }
    EXPECT_EQ(visible.front(), 0.0f);
    EXPECT_EQ(*std::max_element(visible.begin(), visible.end()), 1.0f);
    EXPECT_EQ(visible.back(), 0.0f);
}

TEST(CaptureCameraSourceTest, PlaysAVideoFileFrameByFrame) {
    TempDir dir;
    const std::string path = (dir.path() / "clip.avi").string();
    auto camera = SmallCamera(6);
    camera->Show(0, CameraMotion::Approach);
    {
        // The inner scope destroys the writer, which finishes the file before it is opened for
        // reading.
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, {640, 480});
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 12; ++i) {
            CameraFrame frame;
            camera->Read(frame, PixelFormat::RGB24);
            cv::Mat bgr;
            // OpenCV's writer takes BGR; without the swap red and blue would be exchanged in the
            // clip.
            cv::cvtColor(frame.pixels, bgr, cv::COLOR_RGB2BGR);
            writer.write(bgr);
        }
    }
    auto source = OpenCameraSource(path);
    CameraFrame frame;
    int count = 0;
    // This ends only when `Read` returns false, so it also relies on a path opened this way not
    // looping.
    while (source->Read(frame, PixelFormat::RGBA32)) {
        EXPECT_EQ(frame.index, count);
        EXPECT_NEAR(frame.timestamp, count / 25.0, 1e-6);
        EXPECT_EQ(frame.pixels.type(), CV_8UC4);
        EXPECT_EQ(frame.intrinsics.width, 640);
        EXPECT_FALSE(frame.groundTruth.has_value());
        ++count;
    }
    // Catches a source that delivers nothing, for which the checks inside the loop would never
    // run.
    EXPECT_EQ(count, 12);
}

// A file camera that loops starts over at its end, its frames' times going on, as a camera goes
// on filming; one that does not ends there.
TEST(CaptureCameraSourceTest, ALoopingFileStartsOverWithItsTimesGoingOn) {
    TempDir dir;
    const std::string path = (dir.path() / "clip.avi").string();
    {
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, {320, 240});
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 5; ++i) {
            // Each frame is one flat blue, 0, 40, 80, 120 or 160, so its colour tells which frame
            // it is.
            writer.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(40 * i, 0, 0)));
        }
    }
    for (const bool loops : {false, true}) {
        auto source = CaptureCameraSource::OpenFile(path, loops);
        CameraFrame frame;
        int count = 0;
        // Starts below zero so that a first frame at time 0 passes the strict comparison.
        double last = -1.0;
        // The limit stops the looping source after two full passes and two more frames. It is
        // tested before `Read`, so `frame` still holds the twelfth.
        while (count < 12 && source->Read(frame, PixelFormat::RGB24)) {
            EXPECT_GT(frame.timestamp, last) << "frame " << count;
            EXPECT_EQ(frame.index, count);
            last = frame.timestamp;
            ++count;
        }
        EXPECT_EQ(count, loops ? 12 : 5) << (loops ? "looping" : "once");
        if (loops) {
            // The twelfth frame read is the file's second again.
            EXPECT_NEAR(frame.pixels.at<cv::Vec3b>(0, 0)[2], 40 * (11 % 5), 8);
        }
    }
}

TEST(CaptureCameraSourceTest, NamesWhatCannotBeOpened) {
    TempDir dir;
    const std::string notVideo = (dir.path() / "notes.txt").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is tried.
    std::ofstream(notVideo) << "not a video";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/video97", "camera device /dev/video97 does not exist"},
        {(dir.path() / "missing.mp4").string(), "does not exist"},
        {notVideo, "could not be opened"},
        {"", "no camera source given"},
    };
    for (const auto& [source, message] : cases) {
        try {
            OpenCameraSource(source);
            // Reached only if nothing was thrown; it records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << source << " opened";
        } catch (const CameraSourceError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(OpenCameraSource("synthetic")->description(), "synthetic camera");
}

} // namespace
} // namespace lumora::test
