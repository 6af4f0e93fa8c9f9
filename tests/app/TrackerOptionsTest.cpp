#include <algorithm>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "TrackerSetup.h"
#include "platform/webcam/WebCams.h"

namespace lumora::test {
namespace {

// The tracker is compared only for accepted command lines, so refused rows leave it empty.
struct OptionCase {
    std::vector<std::string> args;
    std::string tracker;
    const char* problem; // part of the complaint; empty: accepted
};

class TrackerOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TrackerOptionsTest, CommandLinesChooseTheTrackerOrSayWhatIsMissing) {
    CLI::App cli;
    app::TrackerOptions options;
    app::AddTrackerOptions(cli, options);
    std::vector<std::string> args = GetParam().args;
    std::reverse(args.begin(), args.end()); // CLI11 takes them last first
    // Gathers both kinds of refusal: the parser throws, while CheckTrackerOptions returns its
    // complaint as text and runs only after a parse that did not throw.
    std::string problem;
    try {
        cli.parse(args);
        problem = app::CheckTrackerOptions(options);
    } catch (const CLI::ParseError& error) {
        problem = error.what();
    }
    if (std::string(GetParam().problem).empty()) {
        EXPECT_EQ(problem, "");
        EXPECT_EQ(options.tracker, GetParam().tracker);
    } else {
        // A part of the message is enough here, while an accepted line must leave the message
        // completely empty.
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrackerOptionsTest,
    ::testing::Values(
        OptionCase{{}, "auto", ""}, OptionCase{{"--camera", "synthetic"}, "auto", ""},
        OptionCase{{"--tracker", "vision", "--camera", "synthetic"}, "vision", ""},
        OptionCase{{"--tracker", "vision", "--camera", "/dev/video0"}, "vision", ""},
        OptionCase{{"--tracker", "vision"}, "", "needs --camera"},
        OptionCase{{"--tracker", "scripted", "--camera", "synthetic"}, "", "use --tracker vision"},
        OptionCase{{"--tracker", "magic"}, "", "magic"}));

// "auto" follows the scenario: statuses it sets need the scripted tracker, anything else runs
// from pixels; an explicit choice or camera is kept.
TEST(TrackerResolveTest, AutoPicksByTheScenarioAndKeepsWhatWasNamed) {
    struct Case {
        app::TrackerOptions given;
        bool scripted;
        std::string tracker;
        std::string camera;
    };
    const Case cases[] = {
        {{"auto", ""}, false, "vision", "synthetic"},
        {{"auto", ""}, true, "scripted", ""},
        {{"auto", "/dev/video0"}, true, "vision", "/dev/video0"},
        {{"scripted", ""}, false, "scripted", ""},
        {{"vision", "clip.mp4"}, true, "vision", "clip.mp4"},
    };
    for (const Case& c : cases) {
        // ResolveTracker changes the options in place. Working on a copy keeps the given values
        // for the failure message.
        app::TrackerOptions options = c.given;
        app::ResolveTracker(options, c.scripted);
        EXPECT_EQ(options.tracker, c.tracker) << c.given.tracker << " " << c.given.camera;
        EXPECT_EQ(options.camera, c.camera) << c.given.tracker << " " << c.given.camera;
    }
}

TEST(WebCamOptionsTest, TheCameraFeedCamerasComeFromTheCommandLine) {
    CLI::App cli;
    app::TrackerOptions options;
    app::AddTrackerOptions(cli, options);
    const std::string video = std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/files/videos/poster.mp4";
    // Already in the parser's last-first order: this reads as --back-camera followed by the
    // video's path.
    cli.parse(std::vector<std::string>{video, "--back-camera"});
    EXPECT_EQ(options.frontCamera, "auto");
    // Headless, auto is the synthetic front camera; a video file films as the back one.
    app::SetupWebCams(options, false);
    // Asserted, not just expected, because the lines below index both entries.
    ASSERT_EQ(WebCams::entries().size(), 2u);
    EXPECT_EQ(WebCams::entries()[0].device.name, "Synthetic front camera");
    EXPECT_TRUE(WebCams::entries()[0].device.isFrontFacing);
    EXPECT_EQ(WebCams::entries()[1].device.name, "video " + video);
    EXPECT_FALSE(WebCams::entries()[1].device.isFrontFacing);

    // What does not exist is refused before the run, with its name.
    options.frontCamera = "/nonexistent/clip.mp4";
    // A try block instead of EXPECT_THROW, since the message has to be looked at too. FAIL returns
    // from the test by default and is not caught below.
    try {
        app::SetupWebCams(options, false);
        FAIL() << "accepted a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/clip.mp4"), std::string::npos);
    }
    options.frontCamera = "/dev/video-none";
    EXPECT_THROW(app::SetupWebCams(options, false), std::runtime_error);
    // The camera list is static and would outlive this test, so it is emptied for the tests that
    // follow in the same process.
    WebCams::Set({});
}

// A camera the person brings (a video file, a device) makes the run what it films when no
// scenario is given; a file loops in a window unless told otherwise, and stops headless.
TEST(TrackerResolveTest, RealCamerasAndTheEndOfAFile) {
    const std::pair<app::TrackerOptions, bool> films[] = {
        {{"auto", "poster_move.mp4"}, true}, {{"vision", "/dev/video0"}, true},
        {{"vision", "synthetic"}, false},    {{"auto", ""}, false},
        {{"scripted", ""}, false},
    };
    for (const auto& [options, expected] : films) {
        EXPECT_EQ(app::FilmsRealCamera(options), expected)
            << options.tracker << " " << options.camera;
    }
    const std::tuple<std::string, bool, std::string> ends[] = {
        {"auto", true, "loop"},  {"auto", false, "stop"}, {"stop", true, "stop"},
        {"loop", false, "loop"}, {"stop", false, "stop"},
    };
    for (const auto& [given, windowed, expected] : ends) {
        app::TrackerOptions options;
        options.cameraEnd = given;
        app::ResolveCameraEnd(options, windowed);
        EXPECT_EQ(options.cameraEnd, expected)
            << given << (windowed ? " in a window" : " headless");
    }
}

} // namespace
} // namespace lumora::test
