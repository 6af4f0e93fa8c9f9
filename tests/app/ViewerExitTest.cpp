// The viewer executable itself: what it says and the status it ends with when a file of the run
// cannot be written or its command line is refused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "DevBackend.h"
#include "ViewerOptions.h"
#include "platform/ar/vision/SyntheticCamera.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the viewer the
// environment of the test.
extern char** environ;

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the viewer could not be started or was ended by a signal. No exit code
// can equal it, as those run from 0 to 255.
struct ViewerRun {
    int status = -1;
    std::string output; // standard output and error together
};

class ViewerExitTest : public ::testing::Test {
protected:
    ViewerExitTest() {
        folder = fs::temp_directory_path() /
                 ("lumora-viewer-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by a broken-off earlier run may carry the
        // same name. Its old data or output must not be taken for this run's.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~ViewerExitTest() override { fs::remove_all(folder); }

    // Runs the viewer headless on the embedded backend with a scenario (empty: its own main
    // job).
    ViewerRun Run(const std::string& scenario, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {LUMORA_VIEWER,
                                         "--headless",
                                         "--quiet",
                                         "--seconds",
                                         "60",
                                         "--data-dir",
                                         dataDir.empty() ? (folder / "data").string() : dataDir};
        if (!scenario.empty()) {
            const fs::path scenarioFile = folder / "scenario.json";
            std::ofstream(scenarioFile) << scenario;
            args.insert(args.end(), {"--scenario", scenarioFile.string()});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);

        const std::string outputFile = (folder / "output.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (!workingDir.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
        }
        pid_t pid = 0;
        ViewerRun run;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        std::ifstream in(outputFile);
        run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return run;
    }

    fs::path folder;
    std::string dataDir; // as given on the command line; empty: folder/data
    fs::path workingDir; // where the viewer runs; empty: here
};

// The shortest normal run: wait up to 30 seconds for the main state, then quit. Tests that look at
// something other than the scenario share it.
constexpr const char* kStartup =
    R"([{"until": "state_started", "state": "MainState", "timeout": 30}, {"quit": true}])";

// A data folder given relative to where the viewer runs works as the same folder given whole:
// the cache takes the content, and the scenario's picture lands in it.
TEST_F(ViewerExitTest, ARelativeDataFolderKeepsTheCacheWorking) {
    workingDir = folder;
    dataDir = "data";
    const ViewerRun run = Run(R"([{"until": "state_started", "state": "MainState", "timeout": 30},
        {"target": "robot", "status": "tracked"},
        {"until": "content_shown", "timeout": 30},
        {"screenshot": "robot.png"}, {"quit": true}])");
    EXPECT_EQ(run.status, app::kExitCompleted) << run.output;
    EXPECT_TRUE(fs::exists(folder / "data/DownloadContent/robot/Bundle/robot_Android.lmb"));
    EXPECT_TRUE(fs::exists(folder / "data/robot.png"));
    std::ifstream trace(folder / "data/trace.jsonl");
    const std::string text{std::istreambuf_iterator<char>(trace), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.find("content_failed"), std::string::npos);
    EXPECT_EQ(text.find("Refused"), std::string::npos);
}

TEST_F(ViewerExitTest, ACompletedRunEndsWithZero) {
    const ViewerRun run = Run(kStartup);
    EXPECT_EQ(run.status, app::kExitCompleted) << run.output;
    EXPECT_NE(run.output.find("result         : completed"), std::string::npos) << run.output;
}

// The README's main job as a person runs it: the poster found from the synthetic camera's
// pixels, its video on it in the saved picture, and a quiet run saying only a short summary.
TEST_F(ViewerExitTest, TheMainJobSavesAPictureOfThePosterWithItsVideoAndSaysLittle) {
    const ViewerRun run = Run({}, {"--audio", "none"});
    ASSERT_EQ(run.status, app::kExitCompleted) << run.output;
    EXPECT_EQ(run.output.find("marker_data"), std::string::npos) << "no record dumped";
    // Counts line ends, so the whole summary may take up at most twelve lines.
    EXPECT_LE(std::count(run.output.begin(), run.output.end(), '\n'), 12) << run.output;
    for (const char* line :
         {"markers from   : vision tracker on the synthetic camera", "seen           : poster",
          "shown          : Poster (a video)", "a video played"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
    const fs::path picture = folder / "data" / "poster_playing.png";
    EXPECT_NE(run.output.find("picture        : " + picture.string()), std::string::npos);
    // The colour bars of the poster's video: pure colours over a fair part of the view, where
    // the filmed desk alone has next to none.
    const cv::Mat shot = cv::imread(picture.string());
    // imread reports a missing or unreadable file as an empty image, not as an exception.
    ASSERT_FALSE(shot.empty());
    int bars = 0;
    // Leaves out the top and bottom eighth of the picture. At 1280 rows the view starts at row 160
    // and is 960 high, so it ends with row 1119.
    const cv::Rect view(0, shot.rows / 8, shot.cols, shot.rows * 3 / 4);
    for (int y = view.y; y < view.y + view.height; ++y) {
        for (int x = 0; x < shot.cols; ++x) {
            const cv::Vec3b p = shot.at<cv::Vec3b>(y, x);
            // Each channel has to be nearly off or nearly full, and the next line asks for at
            // least one full channel to keep black out. So (0, 255, 255) counts, while (10, 10,
            // 10) and (128, 255, 0) do not. The channels are treated alike, so OpenCV's blue-first
            // order makes no difference.
            const bool pure =
                std::all_of(p.val, p.val + 3, [](int c) { return c < 50 || c > 205; });
            bars += pure && std::max({p[0], p[1], p[2]}) > 205 ? 1 : 0;
        }
    }
    // The share is taken of the cropped view, not of the whole picture: a view of 720 by 960 has
    // 691200 pixels and needs more than 27648 pure ones.
    EXPECT_GT(static_cast<double>(bars) / view.area(), 0.04) << "the video on the poster";
}

// A video of the printed poster as a phone films it: brought closer, then held, 5 s in all.
void WritePosterVideo(const fs::path& path) {
    SyntheticCameraOptions options;
    options.shotFrames = 60;
    SyntheticCamera camera(options);
    const cv::Mat poster = cv::imread(std::string(LUMORA_SAMPLE_TARGETS_DIR) + "/poster.png");
    ASSERT_FALSE(poster.empty());
    const int index = camera.AddPicture("poster", poster, 0.3);
    camera.Show(index, CameraMotion::Approach);
    cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30,
                           {options.width, options.height});
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < 150; ++i) {
        if (i == options.shotFrames) {
            camera.ShowAt(index, camera.PlacementAt(options.shotFrames - 1));
        }
        CameraFrame frame;
        camera.Read(frame, PixelFormat::RGB24);
        cv::Mat bgr;
        cv::cvtColor(frame.pixels, bgr, cv::COLOR_RGB2BGR);
        writer.write(bgr);
    }
}

// A video of the print given as the camera with no scenario runs as a person uses it: the
// viewer shows what the file films, finds the poster and plays its video, and ends with the
// file, saying so.
TEST_F(ViewerExitTest, ACameraFileWithoutAScenarioPlaysToItsEnd) {
    const fs::path video = folder / "poster_move.mp4";
    ASSERT_NO_FATAL_FAILURE(WritePosterVideo(video));
    const ViewerRun run =
        Run({}, {"--tracker", "vision", "--camera", video.string(), "--audio", "none"});
    ASSERT_EQ(run.status, app::kExitCompleted) << run.output;
    for (const std::string& line :
         {"markers from   : vision tracker on the video " + video.string(),
          std::string("seen           : poster"),
          std::string("shown          : Poster (a video)")}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
    std::ifstream trace(folder / "data" / "trace.jsonl");
    const std::string events((std::istreambuf_iterator<char>(trace)),
                             std::istreambuf_iterator<char>());
    EXPECT_NE(events.find(R"("event":"camera_ended")"), std::string::npos);
    EXPECT_NE(events.find(R"("scenario":"none: what the camera films, until it ends")"),
              std::string::npos);
}

TEST_F(ViewerExitTest, ATraceThatCannotBeWrittenIsAFailedRun) {
    // A full disk, for real: every write to /dev/full fails with ENOSPC.
    const ViewerRun run = Run(kStartup, {"--trace", "/dev/full"});
    EXPECT_EQ(run.status, app::kExitOutputFailed) << run.output;
    EXPECT_NE(run.output.find("cannot write /dev/full: No space left on device"), std::string::npos)
        << run.output;
    // The summary must not report success beside the failing status.
    EXPECT_EQ(run.output.find("result         : completed"), std::string::npos) << run.output;
}

TEST_F(ViewerExitTest, AScreenshotThatCannotBeWrittenIsAFailedRun) {
    const ViewerRun run = Run(R"([{"until": "state_started", "state": "MainState", "timeout": 30},
                {"screenshot": "/dev/full"}, {"quit": true}])");
    EXPECT_EQ(run.status, app::kExitOutputFailed) << run.output;
    EXPECT_NE(run.output.find("cannot save the screenshot: cannot write /dev/full: No space left "
                              "on device"),
              std::string::npos)
        << run.output;
    // The first file that failed, with the system's reason, on standard error too.
    EXPECT_NE(run.output.find("lumora: cannot write /dev/full: No space left on device"),
              std::string::npos)
        << run.output;
}

TEST_F(ViewerExitTest, RefusedCommandLinesSayWhyAndStartNothing) {
    // The first element names its type because the list's element type cannot be deduced from bare
    // braces.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--seconds", "-5"},
                                                {"--seconds", "nan"},
                                                {"--backend", "file:///etc/passwd"}}) {
        const ViewerRun run = Run(kStartup, bad);
        EXPECT_EQ(run.status, app::kExitBadInput) << run.output;
        EXPECT_NE(run.output.find(bad[0] + ": expected"), std::string::npos) << run.output;
        // The fixture makes only the outer folder, so a data folder could come only from a viewer
        // that had gone on past its options.
        EXPECT_FALSE(fs::exists(folder / "data")) << "nothing started";
    }
}

// A backend of its own on this machine: the probe asks that backend, so the version check needs
// no internet.
TEST_F(ViewerExitTest, AGivenBackendAnswersTheProbeItself) {
    tools::DevBackendOptions options;
    options.contentDir = LUMORA_SAMPLE_CONTENT_DIR;
    tools::DevBackend backend(options);
    ASSERT_TRUE(backend.Start());
    // The backend lives in the test process and the viewer in its own, so they meet only through
    // this address. No probe address is given, which leaves the choice of one to the viewer.
    const ViewerRun run = Run(kStartup, {"--backend", backend.baseUrl()});
    EXPECT_EQ(run.status, app::kExitCompleted) << run.output;
    EXPECT_NE(run.output.find("version check  : passed"), std::string::npos) << run.output;
    backend.Stop();
}

TEST_F(ViewerExitTest, AFailedProbeNamesItsAddress) {
    tools::DevBackendOptions options;
    options.contentDir = LUMORA_SAMPLE_CONTENT_DIR;
    tools::DevBackend backend(options);
    ASSERT_TRUE(backend.Start());
    // A path that the running backend answers with 404: the probe gets a reply, but not one that
    // passes, and the summary has to name both address and status.
    const std::string probe = backend.baseUrl() + "/no-such-probe";
    const ViewerRun run = Run(R"([{"until": "probe_failed", "timeout": 30}, {"quit": true}])",
                              {"--backend", backend.baseUrl(), "--probe-url", probe});
    // The scenario waits for the failed probe, so reaching it is a completed run even though the
    // version check did not pass.
    EXPECT_EQ(run.status, app::kExitCompleted) << run.output;
    EXPECT_NE(run.output.find("version check  : not passed (no answer from " + probe +
                              ": it answered status 404)"),
              std::string::npos)
        << run.output;
    backend.Stop();
}

} // namespace
} // namespace lumora::test
