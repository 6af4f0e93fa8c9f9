/*
 * Follows camera frames through the vision driver to the statuses, poses and button events that
 * scene components receive. The first test checks only the pose and projection arithmetic; the
 * others install a driver over a synthetic camera, a short clip of it or a scripted view, run
 * frames and read the results. A frame's ground truth says where the camera drew the print, and a
 * target's pose projected with the same intrinsics must land there. Options are handed over when
 * the driver is built, so tests set them before calling Start.
 */
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <opencv2/calib3d.hpp>

#include "EngineFixture.h"
#include "platform/ar/ScriptedCameraView.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Time.h"

namespace lumora::test {
namespace {

// Picture corners in the AR layer's target space (the picture in local XZ, top along +Z), in
// the tracker's order: top-left, top-right, bottom-right, bottom-left.
std::array<Vector3, 4> LocalCorners(float width, float height) {
    // A width of 0.3 and a height of 0.225 put the first corner at (-0.15, 0, 0.1125). The order
    // matters because the tests match these corners with the projected or recorded ones by index.
    return {Vector3(-width / 2, 0, height / 2), Vector3(width / 2, 0, height / 2),
            Vector3(width / 2, 0, -height / 2), Vector3(-width / 2, 0, -height / 2)};
}

// Where the renderer draws a camera-space point over a background picture shown 1:1, in the
// tracker's pixel coordinates (first pixel's centre at 0, y down).
cv::Point2d DrawnAt(const CameraIntrinsics& k, const Vector3& point) {
    const Matrix4x4 projection =
        ProjectionFromIntrinsics(k, PictureToScreen(k.width, k.height, 0, false, k.width, k.height),
                                 k.width, k.height, 0.01f, 100.0f);
    const glm::vec4 clip = projection * glm::vec4(point, 1.0f);
    // After the division by w the view runs from -1 to 1, so 0 lands in the middle: pixel 320 of a
    // 640 wide frame.
    const double sx = (clip.x / clip.w + 1) * 0.5 * k.width;
    const double sy = (clip.y / clip.w + 1) * 0.5 * k.height;
    // The half pixel moves the origin from the first pixel's edge to its centre, and y is turned
    // from up to down: in a 480 high frame an sy of 479.5 becomes 0.
    return {sx - 0.5, k.height - sy - 0.5};
}

TEST(CameraSpacePoseTest, TheRendererDrawsCornersWhereTheTrackerSeesThem) {
    const PinholeIntrinsics k = PinholeIntrinsics::FromFieldOfView(640, 480, 56);
    const CameraIntrinsics drawn = RenderIntrinsics(k);
    const double w = 0.3, h = 0.225;
    // These are rotation vectors: the direction is the axis and the length the angle in radians,
    // so the second one tips the picture by 0.7, about 40 degrees, around x.
    const std::vector<cv::Vec3d> turns = {
        {0, 0, 0}, {0.7, 0, 0}, {0, -0.6, 0.2}, {0.3, 0.4, 2.5}, {-0.5, 0.2, -0.4}};
    for (const cv::Vec3d& turn : turns) {
        TargetPose pose;
        cv::Mat r;
        cv::Rodrigues(turn, r);
        pose.rotation = cv::Matx33d(r);
        pose.translation = {0.04, -0.03, 0.6};
        // The tracker's picture space has y pointing down the picture, so the top corners have
        // negative y here but positive z in LocalCorners.
        std::vector<cv::Point3d> picture = {
            {-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}};
        std::vector<cv::Point2d> expected;
        // OpenCV's projection serves as the independent reference; it works from the same turn and
        // translation but never touches the conversion under test.
        cv::projectPoints(picture, turn, cv::Vec3d(pose.translation), k.Matrix(), cv::noArray(),
                          expected);

        const Matrix4x4 m = CameraSpacePose(pose);
        const auto corners = LocalCorners(static_cast<float>(w), static_cast<float>(h));
        for (int c = 0; c < 4; ++c) {
            const cv::Point2d at = DrawnAt(drawn, Vector3(m * glm::vec4(corners[c], 1.0f)));
            EXPECT_LT(cv::norm(at - expected[c]), 0.01) << "turn " << turn << " corner " << c;
        }
        // A proper rotation: the two flips of axes cancel.
        EXPECT_NEAR(glm::determinant(glm::mat3(m)), 1.0f, 1e-5f);
    }

    // Held square to the camera, the pose turns the target as the scripted tracker does.
    TargetPose facing;
    facing.translation = {0, 0, 1};
    // Cutting both poses to 3x3 drops their translations, so the two targets may stand at
    // different distances and still compare equal.
    const glm::mat3 ours(CameraSpacePose(facing));
    const glm::mat3 scripted(ScriptedTracker::DefaultPose(0.2f, 60.0f, 0.5625f));
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            EXPECT_NEAR(ours[col][row], scripted[col][row], 1e-6f);
        }
    }
}

// A file-like source over the synthetic camera: `frames` frames, then the end.
class ShortClip : public CameraSource {
public:
    ShortClip(std::unique_ptr<SyntheticCamera> camera, int frames)
        : camera_(std::move(camera)), left_(frames) {}
    bool Read(CameraFrame& frame, PixelFormat format) override {
        // Once the count is used up the camera is no longer read: with one frame, the first call
        // films and the second returns false.
        return left_-- > 0 && camera_->Read(frame, format);
    }
    PinholeIntrinsics intrinsics() const override { return camera_->intrinsics(); }
    std::string description() const override { return "short clip"; }

private:
    std::unique_ptr<SyntheticCamera> camera_;
    // Frames still to give; reads past the end take it below zero, which still counts as the end.
    int left_;
};

// Holds the picture database, the options and the event logs of one test. The driver is not
// started here, so a test can first change options or make targets.
class VisionDriverTest : public EngineTest {
protected:
    VisionDriverTest() {
        database = std::make_shared<const TargetDatabase>(TargetDatabase::LoadOrBuild(
            LUMORA_SAMPLE_TARGETS_DIR, (dir.path() / "targets.db").string()));
        options.tracker.recognitionThread = false; // every frame's outcome repeats exactly
    }
    // The manager is a shared instance that holds the driver, so the driver is detached here
    // before the fixture's members go.
    ~VisionDriverTest() override { TrackerManager::Instance().SetDriver(nullptr); }

    static std::unique_ptr<SyntheticCamera> SampleCamera(bool fitHeldShots = false) {
        SyntheticCameraOptions camera;
        // A fixed seed keeps the synthetic camera's choices the same from run to run.
        camera.seed = 21;
        camera.fitHeldShots = fitHeldShots;
        auto synthetic = std::make_unique<SyntheticCamera>(camera);
        // The camera gets its pictures from the same folder as the database, with the same names
        // and widths, so what it films can be recognised and measured.
        for (const TargetSource& s : TargetDatabase::ReadDirectory(LUMORA_SAMPLE_TARGETS_DIR)) {
            synthetic->AddPicture(s.name, s.image, s.widthMetres);
        }
        return synthetic;
    }

    // The default argument is evaluated at each call, so each driver gets a camera of its own and
    // owns it from here on. A second call in one test replaces the driver, and a reference to the
    // earlier one must not be used after that.
    VisionTrackerDriver& Start(std::unique_ptr<CameraSource> camera = SampleCamera()) {
        driver = std::make_shared<VisionTrackerDriver>(std::move(camera), database, options);
        TrackerManager::Instance().SetDriver(driver);
        return *driver;
    }

    TrackedImage& MakeTarget(const std::string& name) {
        auto& target = GameObject::Create(name).AddComponent<TrackedImage>();
        target.TrackableName = name;
        // Find answers an unknown name with a negative number, so the name has to be one of the
        // sample pictures.
        target.width = static_cast<float>(database->target(database->Find(name)).widthMetres);
        target.OnTrackableStatusChanged.AddListener([this, name](TrackingStatus from,
                                                                 TrackingStatus to) {
            changes.push_back(name + ":" + TrackingStatusName(from) + ">" + TrackingStatusName(to));
        });
        return target;
    }

    // The log gets the label and not the button's name, so two buttons that share a name can be
    // told apart.
    VirtualButton& MakeButton(const std::string& name, Transform* parent,
                              const std::string& label) {
        auto& button = GameObject::Create(label, parent).AddComponent<VirtualButton>();
        button.VirtualButtonName = name;
        button.OnButtonPressed.AddListener(
            [this, label](VirtualButton&) { presses.push_back(label + " pressed"); });
        button.OnButtonReleased.AddListener(
            [this, label](VirtualButton&) { presses.push_back(label + " released"); });
        return button;
    }

    // The error text is bound by reference, so it shows what the control call wrote whichever
    // argument is evaluated first. A failed ASSERT returns from this helper only; the calling test
    // records the failure and goes on.
    void Control(bool ok, const std::string& error) { ASSERT_TRUE(ok) << error; }

    // Frames until `done` holds, for work the driver does on a thread of its own.
    bool RunFramesUntil(const std::function<bool()>& done) {
        // The deadline uses real time and only keeps a failing test from hanging; a passing one
        // leaves as soon as the condition holds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The condition is asked once more because the loop also ends at the deadline.
        return done();
    }

    std::shared_ptr<const TargetDatabase> database;
    VisionTrackerDriverOptions options;
    std::shared_ptr<VisionTrackerDriver> driver;
    std::vector<std::string> changes;
    std::vector<std::string> presses;
};

TEST_F(VisionDriverTest, AShownPictureIsFoundWhereItIsAndLostWhenItLeaves) {
    auto& poster = MakeTarget("poster");
    auto& postcard = MakeTarget("postcard");
    auto& cameraObject = GameObject::Create("AR Camera");
    cameraObject.tag = "MainCamera";
    cameraObject.AddComponent<Camera>();
    // The camera stands away from the origin and turned, so a target placed without regard to it
    // would fail the position check below.
    cameraObject.transform().setPosition(Vector3(1, 2, 3));
    cameraObject.transform().setRotation(glm::angleAxis(0.3f, glm::normalize(Vector3(1, 1, 0))));
    auto& vision = Start();
    std::string error;
    Control(vision.ShowTarget("poster", CameraMotion::Still, error), error);
    RunFrames(10);

    ASSERT_EQ(changes,
              (std::vector<std::string>{"poster:no_pose>detected", "poster:detected>tracked"}));
    EXPECT_EQ(postcard.CurrentStatus(), TrackingStatus::NoPose);

    // Drawn through the renderer's projection of the AR view, the pose's corners land on the
    // picture's corners in the camera frame.
    const CameraFrame& frame = vision.lastFrame();
    // An ASSERT, since the corner loop below dereferences the ground truth.
    ASSERT_TRUE(frame.groundTruth && frame.groundTruth->targetName == "poster");
    const auto k = vision.intrinsics();
    ASSERT_TRUE(k);
    const int w = frame.width(), h = frame.height();
    // The database's aspect is height over width, so multiplying the width by it gives the
    // picture's height.
    const auto corners = LocalCorners(
        poster.width,
        poster.width * static_cast<float>(database->target(database->Find("poster")).aspect()));
    for (int c = 0; c < 4; ++c) {
        const cv::Point2d at = DrawnAt(*k, Vector3(poster.Pose() * glm::vec4(corners[c], 1.0f)));
        // This pose is estimated from the frame's pixels, so it is allowed 1.5 pixels, against
        // 0.01 for the pure arithmetic in the first test.
        EXPECT_LT(cv::norm(at - cv::Point2d(frame.groundTruth->corners[c])), 1.5) << "corner " << c;
    }

    // The target hangs where the pose puts it in front of the AR camera.
    const Vector3 expected = cameraObject.transform().TransformPoint(Vector3(poster.Pose()[3]));
    // Column 3 of the pose is its translation in camera space, which TransformPoint carries into
    // the world through the camera's position and turn.
    EXPECT_LT(glm::distance(poster.transform().position(), expected), 1e-4f);

    // The background is the frame, rows bottom to top.
    const auto background = vision.backgroundFrame();
    auto* texture = dynamic_cast<Texture2D*>(background.texture.get());
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->width(), w);
    ASSERT_EQ(texture->height(), h);
    const Color32 bottomLeft = texture->GetPixel32(0, 0);
    // The image counts its rows from the top, so the texture's first pixel is matched with row h -
    // 1. The channels are compared in the same order, red, green, blue.
    const cv::Vec3b lastRow = frame.pixels.at<cv::Vec3b>(h - 1, 0);
    EXPECT_EQ(bottomLeft.r, lastRow[0]);
    EXPECT_EQ(bottomLeft.g, lastRow[1]);
    EXPECT_EQ(bottomLeft.b, lastRow[2]);

    Control(vision.HideTarget(error), error);
    RunFrames(4);
    EXPECT_EQ(changes.back(), "poster:tracked>no_pose");
    EXPECT_EQ(changes.size(), 3u) << "one found, one lost";
}

// The scripted tracker filmed: the found target's picture is in the frame where the target's
// pose draws it, also for a target that takes itself for another width than its print, and the
// desk alone once it is lost.
TEST_F(VisionDriverTest, ScriptedViewFilmsTheFoundTargetWhereItsPoseDrawsIt) {
    auto& poster = MakeTarget("poster");
    auto& postcard = MakeTarget("postcard");
    // Twice the width at twice the distance covers the same pixels, so the print and the target's
    // pose can still agree on the corners.
    postcard.width *= 2; // as a scripted cloud target of a fixed width would
    auto tracker = std::make_shared<ScriptedTracker>();
    auto view = std::make_shared<ScriptedCameraView>(tracker, SampleCamera(), false);
    // The view is what gets installed, while the test goes on scripting the tracker that the view
    // was given.
    TrackerManager::Instance().SetDriver(view);
    // Each target is taken back to no pose before the next one is tracked, so the view has a
    // single found target to film at a time.
    for (TrackedImage* target : {&poster, &postcard}) {
        tracker->SetStatus(target->TrackableName, TrackingStatus::Tracked);
        RunFrames(2);
        ASSERT_EQ(view->filmed(), target->TrackableName);
        const CameraFrame& frame = view->lastFrame();
        ASSERT_TRUE(frame.groundTruth);
        const cv::Mat& picture =
            view->camera().pictureImage(view->camera().FindPicture(target->TrackableName));
        const auto corners = LocalCorners(
            target->width, target->width * static_cast<float>(picture.rows) / picture.cols);
        const CameraIntrinsics drawn = RenderIntrinsics(frame.intrinsics);
        for (int c = 0; c < 4; ++c) {
            const cv::Point2d at =
                DrawnAt(drawn, Vector3(target->Pose() * glm::vec4(corners[c], 1.0f)));
            // The pose is scripted and not estimated from pixels, so the limit is 0.05 pixels
            // instead of 1.5.
            EXPECT_LT(cv::norm(at - cv::Point2d(frame.groundTruth->corners[c])), 0.05)
                << target->TrackableName << " corner " << c;
        }
        EXPECT_TRUE(view->backgroundFrame().texture);
        tracker->SetStatus(target->TrackableName, TrackingStatus::NoPose);
        RunFrames(2);
        EXPECT_EQ(view->filmed(), "");
        EXPECT_EQ(view->lastFrame().groundTruth->target, -1) << "only the desk";
    }
}

// A phone turned from upright to sideways: the synthetic camera films in the screen's shape,
// the print stays whole in the view, and the tracker finds it again in the turned frames.
TEST_F(VisionDriverTest, TheSyntheticCameraTurnsWithTheScreenAndThePrintStaysFound) {
    auto& poster = MakeTarget("poster");
    options.syntheticFollowsScreen = true;
    auto camera = SampleCamera(true);
    // Taken before the move below: only the owning pointer moves, so the reference stays good as
    // long as the driver keeps the camera.
    SyntheticCamera& synthetic = *camera;
    auto& vision = Start(std::move(camera));
    std::string error;
    Control(vision.ShowTarget("poster", CameraMotion::Still, error), error);
    for (const auto& [width, height] : {std::pair{720, 1280}, {1920, 1080}, {480, 640}}) {
        Screen::SetSize(width, height);
        const cv::Size turned = FrameSizeForScreen(width, height);
        // The status alone would not do, since right after a turn the target can still be tracked
        // from frames of the old shape; the wait is also for a frame of the new size.
        ASSERT_TRUE(RunFramesUntil([&] {
            return poster.CurrentStatus() == TrackingStatus::Tracked &&
                   vision.lastFrame().pixels.size() == turned;
        })) << width
            << "x" << height;
        EXPECT_EQ(synthetic.options().width, turned.width);
        const cv::Mat& frame = vision.lastFrame().pixels;
        EXPECT_NEAR(static_cast<double>(frame.cols) / frame.rows,
                    static_cast<double>(width) / height, 0.01)
            << "frames in the screen's shape, so filling the screen crops nothing";
        // The shape changes but the pixel count stays within 2 percent of 307200, which is about
        // 6144 pixels either way. A 9:16 frame of that area is about 416 by 739.
        EXPECT_NEAR(frame.cols * frame.rows, 640 * 480, 640 * 480 * 0.02);
        ASSERT_TRUE(vision.lastFrame().groundTruth);
        for (const cv::Point2f& corner : vision.lastFrame().groundTruth->corners) {
            EXPECT_TRUE(corner.x >= 0 && corner.y >= 0 && corner.x < frame.cols &&
                        corner.y < frame.rows)
                << "the print is whole in the " << width << "x" << height << " view";
        }
    }
}

TEST_F(VisionDriverTest, CoveringAButtonPressesTheTargetsOwnButtonOnceAndUncoveringReleasesIt) {
    // A button of the same name elsewhere, found first by a search by name alone.
    MakeButton("Play", nullptr, "elsewhere");
    auto& poster = MakeTarget("poster");
    // This button hangs under the poster, which is what sets it apart from the other one named
    // Play.
    auto& play = MakeButton("Play", &poster.transform(), "poster Play");
    auto& vision = Start();
    std::string error;
    Control(vision.ShowTarget("poster", CameraMotion::Still, error), error);
    RunFrames(4);
    ASSERT_TRUE(IsFoundStatus(poster.CurrentStatus()));

    Control(vision.CoverButton("Play", error), error);
    RunFrames(6);
    EXPECT_TRUE(play.Pressed());
    EXPECT_TRUE(IsFoundStatus(poster.CurrentStatus())) << "the rest of the picture is in view";
    Control(vision.Uncover(error), error);
    RunFrames(6);
    EXPECT_FALSE(play.Pressed());
    // An entry labelled "elsewhere" would mean the press went to the wrong button, and a repeated
    // entry that an event was raised more than once.
    EXPECT_EQ(presses, (std::vector<std::string>{"poster Play pressed", "poster Play released"}));
}

TEST_F(VisionDriverTest, TargetsThatJoinTheSceneLateGetWhatTheTrackerSees) {
    auto& vision = Start();
    std::string error;
    Control(vision.ShowTarget("poster", CameraMotion::Still, error), error);
    RunFrames(3);
    ASSERT_TRUE(IsFoundStatus(vision.tracker().Status(database->Find("poster"))));

    auto& poster = MakeTarget("poster");
    auto& stranger = GameObject::Create("stranger").AddComponent<TrackedImage>();
    stranger.TrackableName = "stranger";
    RunFrames(2);
    // The tracker was already following the picture before the target joined, so the target goes
    // straight to tracked with no detected step.
    EXPECT_EQ(changes, (std::vector<std::string>{"poster:no_pose>tracked"}));
    EXPECT_GT(poster.Pose()[3][2], 0.1f) << "a pose in front of the camera came with it";
    EXPECT_EQ(stranger.CurrentStatus(), TrackingStatus::NoPose);
    // The stranger has no picture in the database, so it stays without a pose and the log says
    // why.
    EXPECT_TRUE(Debug::HistoryContains("no picture of the image target stranger"));
}

TEST_F(VisionDriverTest, OnDemandFramesKeepTheirRateOnTheGameClock) {
    // Half the game's rate, so a camera frame is due at every second game frame.
    options.framesPerSecond = 30;
    auto& vision = Start();
    RunFrames(6); // 0.1 s at 60 frames a second
    EXPECT_EQ(vision.lastFrame().index, 2) << "three frames, 1/30 s apart";
}

TEST_F(VisionDriverTest, CameraControlsSayWhatIsWrong) {
    auto& vision = Start();
    std::string error;
    EXPECT_FALSE(vision.ShowTarget("nothing", CameraMotion::Still, error));
    EXPECT_NE(error.find("no picture named \"nothing\""), std::string::npos) << error;
    EXPECT_FALSE(vision.CoverButton("Play", error));
    EXPECT_NE(error.find("no picture is in view"), std::string::npos) << error;
    // With a picture in view, the same cover request gets past the previous complaint and fails on
    // the missing button instead.
    Control(vision.ShowTarget("postcard", CameraMotion::Still, error), error);
    EXPECT_FALSE(vision.CoverButton("Play", error));
    EXPECT_NE(error.find("\"postcard\" has no virtual button named \"Play\""), std::string::npos)
        << error;

    auto camera = SampleCamera();
    // The clip wraps a synthetic camera, but the driver sees only the clip, so the camera controls
    // are refused and syntheticCamera() gives null.
    auto clip = std::make_unique<ShortClip>(std::move(camera), 1);
    auto& other = Start(std::move(clip));
    EXPECT_FALSE(other.HideTarget(error));
    EXPECT_NE(error.find("short clip, not the synthetic camera"), std::string::npos) << error;
    EXPECT_EQ(other.syntheticCamera(), nullptr);
}

TEST_F(VisionDriverTest, AFileFeedOnItsThreadGivesEveryFrameInTurnAndLosesTargetsAtItsEnd) {
    auto& poster = MakeTarget("poster");
    auto camera = SampleCamera();
    // The picture is chosen on the camera itself before it moves into the clip, because the
    // driver's own controls refuse a clip.
    camera->Show(camera->FindPicture("poster"), CameraMotion::Still);
    options.feed = CameraFeed::InOrder;
    auto& vision = Start(std::make_unique<ShortClip>(std::move(camera), 8));

    std::vector<int64_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until all eight frames have been seen and the target is lost again, since the loss
    // comes only after the last frame.
    while (!(seen.size() == 8 && poster.CurrentStatus() == TrackingStatus::NoPose) &&
           std::chrono::steady_clock::now() < deadline) {
        RunFrames(1);
        // The width is 0 until a first frame has arrived. An index is noted only when it changes,
        // because several game frames can pass on one camera frame.
        if (vision.lastFrame().width() > 0 &&
            (seen.empty() || seen.back() != vision.lastFrame().index)) {
            seen.push_back(vision.lastFrame().index);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the reader's turn
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(changes,
              (std::vector<std::string>{"poster:no_pose>detected", "poster:detected>tracked",
                                        "poster:tracked>no_pose"}));
    EXPECT_TRUE(Debug::HistoryContains("short clip delivers no more frames"));
    // The end is said once: the manager knows the camera ended, and a new driver starts afresh.
    EXPECT_TRUE(TrackerManager::Instance().cameraEnded());
    // Setting the very same driver again is enough to clear the ended flag.
    TrackerManager::Instance().SetDriver(TrackerManager::Instance().driver());
    EXPECT_FALSE(TrackerManager::Instance().cameraEnded());
}

TEST_F(VisionDriverTest, TransientTargetsAreFollowedOnceTakenUpAndLostWhenTakenAway) {
    // A picture only the cloud knows, handed over while the viewer runs.
    TargetSource source;
    source.name = "billboard";
    source.image = PictureGenerator::Picture(4101, {320, 240});
    source.widthMetres = 0.4;
    // A database of one picture, kept apart from the fixture's and handed to the driver later.
    auto cloudTarget = std::make_shared<const TargetDatabase>(TargetDatabase::Build({source}));
    auto camera = SampleCamera();
    // The camera needs the picture from the start in order to film it, although the driver's
    // database does not have it yet.
    camera->AddPicture(source.name, source.image, source.widthMetres);
    auto& vision = Start(std::move(camera));
    std::string error;
    Control(vision.ShowTarget("billboard", CameraMotion::Still, error), error);
    RunFrames(5);
    // The billboard is being filmed, but with no matching picture in the database there is nothing
    // to track.
    EXPECT_TRUE(vision.TracksNothing());
    EXPECT_LT(vision.database().Find("billboard"), 0);

    vision.SetTransientTargets({cloudTarget});
    ASSERT_TRUE(RunFramesUntil([&] { return vision.database().Find("billboard") >= 0; }));
    // The fixture's database is const and keeps its size, so the extra picture shows only in the
    // one the driver reports.
    EXPECT_EQ(vision.database().size(), database->size() + 1);
    auto& made = GameObject::Create("billboard").AddComponent<TrackedImage>();
    made.TrackableName = "billboard";
    RunFrames(5);
    EXPECT_TRUE(IsFoundStatus(made.CurrentStatus()));
    EXPECT_FALSE(vision.TracksNothing());

    // An empty list takes the earlier transient targets away again.
    vision.SetTransientTargets({});
    ASSERT_TRUE(RunFramesUntil([&] { return vision.database().Find("billboard") < 0; }));
    // No further frame is run before this check: by the time the driver's database has dropped the
    // name, the target must already have lost its pose.
    EXPECT_EQ(made.CurrentStatus(), TrackingStatus::NoPose) << "lost when taken away";
}

} // namespace
} // namespace lumora::test
