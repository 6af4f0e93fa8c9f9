/*
 * Drives screen recording and screenshots on a headless renderer and checks the results through
 * files on disk, traced events, posts heard by a local server and the status line. The fixture
 * installs its own share launcher, trace sink, gallery folders and capture sources, and its
 * destructor puts empty ones back. A recording is finished some frames after the stop, so tests
 * wait for the finished event before they read the current path or compare a gallery copy byte for
 * byte. Two tables of failures spoil the disk and check what is reported.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "../platform/capture/CaptureProbe.h"
#include "../platform/render/RenderFixture.h"
#include "../tracking/RoadTestSupport.h"
#include "capture/CaptureManager.h"
#include "capture/PreviewRecordVideo.h"
#include "capture/RecordManager.h"
#include "capture/SaveCaptureToPath.h"
#include "data/MarkerData.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/device/Gallery.h"
#include "platform/device/Permissions.h"
#include "platform/device/ShareSheet.h"
#include "platform/engine/Trace.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "qr/QRReaderController.h"
#include "ui/ActionNotice.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that two files can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error, so the tests check the album's size before comparing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The main scene's road with a recorder and a screenshot manager on the shared headless
// renderer; the gallery and recordings in the test's folder; the share sheet never launched.
class CaptureTest : public RoadTest {
protected:
    CaptureTest() {
        std::string error;
        renderer = SharedRenderer(&error);
        EXPECT_NE(renderer, nullptr) << error;
        renderer->Attach(*runtime);
        renderer->SetARSource(nullptr);
        renderer->SetEventSystem(nullptr);
        // Each recorded side is rounded down to a multiple of ten: 166 gives 160 and 121 gives
        // 120. Screenshots keep the full 166 x 121, so the two results can be told apart.
        Screen::SetSize(166, 121); // records at 160 x 120
        CaptureSources::Set(renderer, nullptr);
        Gallery::SetFolders((dir.path() / "Pictures").string(), (dir.path() / "Videos").string());
        RecordManager::recordingFolder = (dir.path() / "recordings").string();
        RecordManager::microphoneDevice = std::string{"tone"};
        // Keeps the command line and reports success, so sharing is checked by its arguments. The
        // lambda holds this, so it must be taken out before the fixture's members go.
        ShareSheet::SetLauncher([this](const std::vector<std::string>& argv) {
            shared.push_back(argv);
            return true;
        });
        Trace::SetSink([this](const TraceEvent& e) { events.push_back(e); });
        server.Serve(kOfflinePath, TestReply::Body("{}", "application/json"));
        {
            BuildScope scope;
            auto& cameraObject = GameObject::Create("AR Camera");
            cameraObject.tag = "MainCamera";
            auto& camera = cameraObject.AddComponent<Camera>();
            camera.clearFlags = CameraClearFlags::SolidColor;
            camera.backgroundColor = Color{0.2f, 0.6f, 0.9f, 1.0f};
            auto& object = GameObject::Create("Recorder");
            recorder = &object.AddComponent<RecordManager>();
            stop = &GameObject::Create("StopRec");
            // The stop button and both preview panels begin inactive, so finding one active later
            // means that the code under test switched it on.
            stop->SetActive(false);
            panel = &GameObject::Create("PreviewRecordPanel");
            panel->SetActive(false);
            auto& previewObject = GameObject::Create("Preview");
            preview = &previewObject.AddComponent<PreviewRecordVideo>();
            preview->videoPlayer = previewObject.AddComponent<FFmpegMediaPlayer>();
            recorder->stopRecBtn = *stop;
            recorder->previewRecordPanel = *panel;
            recorder->previewRecordVideo = *preview;
            recorder->recordingTimer = GameObject::Create("Timer").AddComponent<Text>();
            auto& captureObject = GameObject::Create("Capture");
            capture = &captureObject.AddComponent<CaptureManager>();
            capture->saveCaptureToPath = captureObject.AddComponent<SaveCaptureToPath>();
            capturePanel = &GameObject::Create("PreviewCapturePanel");
            capturePanel->SetActive(false);
            capture->previewCapturePanel = *capturePanel;
        }
        RunFrames(1);
    }
    // Takes out the hooks that hold this while the members they use still exist; members are
    // destroyed only after this body.
    ~CaptureTest() override {
        Trace::SetSink({});
        ShareSheet::SetLauncher({});
        Gallery::SetFolders({}, {});
        CaptureSources::Set(nullptr, nullptr);
        if (renderer) {
            renderer->Detach();
        }
    }

    // Frames of wall time, as the recording's clock runs on it.
    void RecordFor(double seconds) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (std::chrono::steady_clock::now() < end) {
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& e : events) {
            n += e.name == name ? 1 : 0;
        }
        return n;
    }
    // Searches from the newest event back and gives null when none matches. The pointer is into
    // the event vector, so a further event or a clear may leave it dangling: use it at once or
    // copy the fields out.
    const TraceEvent* Last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->name == name) {
                return &*it;
            }
        }
        return nullptr;
    }
    // Turns a field's value into text whatever type it was traced with, so it can be compared with
    // the probe's strings. A missing key gives an empty string, and a double gets the six decimals
    // of std::to_string.
    static std::string Field(const TraceEvent& e, const std::string& key) {
        for (const auto& [k, v] : e.fields) {
            if (k == key) {
                if (const auto* s = std::get_if<std::string>(&v)) {
                    return *s;
                }
                if (const auto* i = std::get_if<std::int64_t>(&v)) {
                    return std::to_string(*i);
                }
                if (const auto* d = std::get_if<double>(&v)) {
                    return std::to_string(*d);
                }
                return std::get<bool>(v) ? "true" : "false";
            }
        }
        return {};
    }
    // The count is a running total, not the number of new ones: a test's second recording waits
    // for 2, unless the events were cleared in between.
    bool WaitFinished(int count) {
        return RunUntil([&] { return Count("recording_finished") >= count; },
                        std::chrono::seconds(30));
    }
    // A missing album counts as empty; without the check, directory_iterator would throw. Its
    // order is unspecified, so the tests take album[0] only after asserting that there is a single
    // file.
    std::vector<fs::path> Album(const char* kind) const {
        std::vector<fs::path> files;
        const fs::path folder = dir.path() / kind / "Lumora";
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                files.push_back(entry.path());
            }
        }
        return files;
    }
    // Lists the "activity" values of the posts the server has received so far. A post still under
    // way is absent, so tests that expect one poll this with RunUntil.
    std::vector<std::string> Activities() {
        std::vector<std::string> activities;
        for (const auto& request : server.RequestsFor(kOfflinePath)) {
            for (const auto& [key, value] : request.form) {
                if (key == "activity") {
                    activities.push_back(value);
                }
            }
        }
        return activities;
    }
    void MakeMarkerCurrent() {
        auto marker = std::make_shared<MarkerData>();
        marker->MarkerID = "code-7";
        marker->MarkerMode = "offline";
        UserData::PublishCurrentMarker(marker);
    }

    Renderer* renderer = nullptr;
    RecordManager* recorder = nullptr;
    PreviewRecordVideo* preview = nullptr;
    CaptureManager* capture = nullptr;
    GameObject* stop = nullptr;
    GameObject* panel = nullptr;
    GameObject* capturePanel = nullptr;
    std::vector<std::vector<std::string>> shared;
    std::vector<TraceEvent> events;
};

// Minutes are not carried into hours: 6000 seconds is 100 minutes, so "100:00". A side goes down
// to the nearest ten, 1079 to 1070, and an exact multiple such as 1080 stays.
TEST(RecordManagerValues, CounterTextAndRecordingSides) {
    EXPECT_EQ(RecordManager::FormatCounter(0), "00:00");
    EXPECT_EQ(RecordManager::FormatCounter(59), "00:59");
    EXPECT_EQ(RecordManager::FormatCounter(65), "01:05");
    EXPECT_EQ(RecordManager::FormatCounter(6000), "100:00");
    EXPECT_EQ(RecordManager::RecordingSide(1920), 1920);
    EXPECT_EQ(RecordManager::RecordingSide(1079), 1070);
    EXPECT_EQ(RecordManager::RecordingSide(1080), 1080);
}

// Follows one recording from start to deletion. StopRecord returns before the recording is
// finished: the panel and the stop button change at once, while the path and the trace come with
// the finished event.
TEST_F(CaptureTest, ARecordingWithPreviewPlaysAndIsCheckedFromOutside) {
    MakeMarkerCurrent();
    recorder->StartRecord();
    EXPECT_TRUE(RecordManager::IsRecording.get());
    EXPECT_TRUE(stop->activeSelf());
    RecordFor(1.0);
    recorder->StopRecord(true);
    EXPECT_TRUE(panel->activeSelf());
    EXPECT_FALSE(stop->activeSelf());
    EXPECT_TRUE(RecordManager::IsRecording.get()); // until the file is ready
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_FALSE(RecordManager::IsRecording.get());
    const TraceEvent& finished = *Last("recording_finished");
    const std::string path = Field(finished, "path");
    EXPECT_EQ(RecordManager::currentVidPath.get(), path);
    EXPECT_EQ(Field(finished, "dropped"), "0");
    EXPECT_EQ(Count("preview_playing"), 1);

    // From outside: the frames and the length agree with what the recorder says.
    const auto probe = Probe(path);
    EXPECT_EQ(probe.at("video.width"), "160");
    EXPECT_EQ(probe.at("video.height"), "120");
    EXPECT_EQ(probe.at("video.nb_read_frames"), Field(finished, "frames"));
    EXPECT_NEAR(std::stod(probe.at("format.duration")), std::stod(Field(finished, "seconds")),
                1.0 / 30.0 + 1e-3);
    // RecordFor ends on a frame and the length follows wall time, so the margin is much wider than
    // the one between probe and trace.
    EXPECT_NEAR(std::stod(Field(finished, "seconds")), 1.0, 0.2);
    // The project's player opens it.
    ASSERT_TRUE(RunUntil([&] { return preview->videoPlayer->HasMediaInfo(); }));
    EXPECT_EQ(preview->videoPlayer->videoWidth(), 160);

    // Backing out deletes it and still posts "record".
    recorder->DeleteCurrentVideo();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(panel->activeSelf());
    ASSERT_TRUE(RunUntil([&] { return !Activities().empty(); }));
    EXPECT_EQ(Activities().back(), "record");
}

// A save asked for before the file is ready is held and then carried out on the new file. The
// first recording is there to leave an older current path, which a save done at once would have
// copied by mistake.
TEST_F(CaptureTest, AStopFollowedAtOnceBySaveCopiesTheNewRecording) {
    recorder->StartRecord();
    RecordFor(0.5);
    recorder->StopRecord(true);
    ASSERT_TRUE(WaitFinished(1));
    const std::string first = RecordManager::currentVidPath.get();
    recorder->ClosePreviewRecordMenu();

    recorder->StartRecord();
    RecordFor(0.8);
    recorder->StopRecord(true);
    recorder->SaveCurrentVideo(); // the file is not ready yet
    EXPECT_FALSE(panel->activeSelf());
    EXPECT_TRUE(Album("Videos").empty());
    ASSERT_TRUE(WaitFinished(2));
    const std::string second = RecordManager::currentVidPath.get();
    ASSERT_NE(first, second);
    const auto album = Album("Videos");
    ASSERT_EQ(album.size(), 1u);
    EXPECT_EQ(ReadAll(album[0]), ReadAll(second));
    EXPECT_EQ(Count("preview_playing"), 1); // only the first recording's
    EXPECT_TRUE(fs::exists(first));
}

// The return value tells the two addresses apart: false for a web address, which changes nothing,
// and true for an app link, which ends the recording with a gallery copy and no preview, as
// StopRecord(false) does.
TEST_F(CaptureTest, AnAppQrCodeStopsTheRecordingAndSavesItWithoutPreview) {
    recorder->StartRecord();
    RecordFor(0.5);
    // A web address leaves the recording alone.
    EXPECT_FALSE(QRReaderController::DetectQRActionInURL("https://www.example.com/?id=1"));
    EXPECT_TRUE(stop->activeSelf());
    EXPECT_TRUE(QRReaderController::DetectQRActionInURL("deeplink_qrapp?id=POSTER01"));
    EXPECT_FALSE(stop->activeSelf());
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_FALSE(panel->activeSelf()) << "no preview";
    EXPECT_EQ(Count("preview_playing"), 0);
    const auto album = Album("Videos");
    ASSERT_EQ(album.size(), 1u);
    EXPECT_EQ(ReadAll(album[0]), ReadAll(RecordManager::currentVidPath.get()));
}

// A delete asked for before the file is ready waits for the recording to finish and then removes
// that file. The first recording shows that the path current at the time of the call is not the
// one deleted.
TEST_F(CaptureTest, AHeldDeleteRemovesTheNewFileAndLeavesThePreviousOne) {
    recorder->StartRecord();
    RecordFor(0.4);
    recorder->StopRecord(false); // saved to the gallery once ready
    ASSERT_TRUE(WaitFinished(1));
    const std::string first = RecordManager::currentVidPath.get();
    EXPECT_EQ(Album("Videos").size(), 1u);

    recorder->StartRecord();
    RecordFor(0.4);
    recorder->StopRecord(true);
    recorder->DeleteCurrentVideo();
    ASSERT_TRUE(WaitFinished(2));
    // The current path still moves on to the new recording although its file is gone, so a path
    // here is no proof that the file exists.
    EXPECT_NE(RecordManager::currentVidPath.get(), first);
    EXPECT_FALSE(fs::exists(RecordManager::currentVidPath.get()));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_FALSE(RecordManager::IsRecording.get());
}

TEST_F(CaptureTest, ShareAddsAGalleryCopyAndPostsRecordThenShare) {
    MakeMarkerCurrent();
    recorder->StartRecord();
    RecordFor(0.4);
    recorder->StopRecord(true);
    ASSERT_TRUE(WaitFinished(1));
    recorder->ShareCurrentVideo();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0][0], "xdg-email");
    // What is shared is the recording itself, not the gallery copy made alongside it.
    EXPECT_EQ(shared[0][2], RecordManager::currentVidPath.get());
    EXPECT_EQ(Album("Videos").size(), 1u);
    // Two posts, "record" then "share"; a log post replaces the one still running, so the
    // backend hears the last (and the first only if it had already gone out).
    EXPECT_EQ(LogCount("PostOffline for markerdata with markerid : code-7"), 2u);
    ASSERT_TRUE(RunUntil([&] {
        const auto heard = Activities();
        return !heard.empty() && heard.back() == "share";
    }));
    const auto heard = Activities();
    EXPECT_TRUE(heard == std::vector<std::string>{"share"} ||
                heard == (std::vector<std::string>{"record", "share"}))
        << heard.size() << " posts heard";
}

// Uses the "tone" device set by the fixture, whose sound must be found in the finished file.
// IsRecording is already true while the permission is awaited, so it does not mean that a
// recording is running; the recording_started event does.
TEST_F(CaptureTest, TheMicrophoneWaitsForItsPermissionAndItsFirstSamples) {
    settings->RecordMic = true;
    Permission::Refuse(Permission::Microphone);
    recorder->StartRecord();
    EXPECT_TRUE(RecordManager::IsRecording.get());
    // Taken after StartRecord, so that a request made there does not count toward the five frames.
    const std::size_t before = Permission::Requests().size();
    RunFrames(5);
    // Refused: asked again every frame, nothing recorded, no stop button.
    EXPECT_GE(Permission::Requests().size(), before + 5);
    EXPECT_EQ(Count("recording_started"), 0);
    EXPECT_FALSE(stop->activeSelf());
    Permission::Grant(Permission::Microphone);
    ASSERT_TRUE(RunUntil([&] { return Count("recording_started") == 1; }));
    EXPECT_EQ(Field(*Last("recording_started"), "microphone"), "true");
    // The counter starts with the recording, not before.
    EXPECT_EQ(recorder->recordingTimer->text, "00:00");
    RecordFor(0.6);
    recorder->StopRecord(true);
    ASSERT_TRUE(WaitFinished(1));
    const std::string path = RecordManager::currentVidPath.get();
    EXPECT_EQ(Probe(path).at("audio.codec_name"), "aac");
    EXPECT_GT(MaxVolume(path), -20.0); // the tone, not silence
}

// Takes two screenshots, deletes the first and shares the second, checking pixels, files and posts
// on the way. The file name is fixed, so the path read after the first screenshot also serves for
// the second.
TEST_F(CaptureTest, ScreenshotLeavesOutHiddenControlsAndSavesTheLatestPicture) {
    // A control on the capture hide list.
    Canvas* canvas = nullptr;
    {
        BuildScope scope;
        auto& canvasObject = GameObject::Create("Canvas");
        canvasObject.AddComponent<RectTransform>().Stretch();
        canvas = &canvasObject.AddComponent<Canvas>();
        auto& button = GameObject::Create("CaptureButton", &canvas->transform());
        auto& rect = button.AddComponent<RectTransform>();
        // Anchors and pivot at zero pin the 40 x 40 button to the canvas corner, so pixel (5, 5)
        // falls inside it.
        rect.anchorMin = rect.anchorMax = {0, 0};
        rect.pivot = {0, 0};
        rect.sizeDelta = {40, 40};
        button.AddComponent<Image>().color = Color::red();
        auto& control = GameObject::Create("UIControl").AddComponent<UIControl>();
        control.hideObjOnCapturing = {Ref<GameObject>(&button)};
        control.Initialize();
    }
    MakeMarkerCurrent();
    capture->CaptureScreenShot();
    RunFrames(1);
    ASSERT_TRUE(capturePanel->activeSelf());
    // A new post replaces one still travelling, as a person is slower than the loopback: let
    // each post arrive before the next press.
    ASSERT_TRUE(RunUntil([&] { return Activities().size() == 1; }));
    const std::string path = capture->currentCaptureFilePath;
    EXPECT_EQ(fs::path(path).filename(), "shared img.png");
    ASSERT_TRUE(capture->screenshot);
    EXPECT_EQ(capture->screenshot->width(), 166);
    EXPECT_EQ(capture->screenshot->height(), 121);
    // The corner where the control sits shows the camera's background.
    const Color32 corner = capture->screenshot->GetPixel32(5, 5);
    // The camera's background of 0.2, 0.6, 0.9 is about 51, 153, 230 in bytes, within both limits.
    // A red button left in the picture would bring red near 255 and blue near 0 and fail both.
    EXPECT_LT(corner.r, 80) << Show(corner);
    EXPECT_GT(corner.b, 200) << Show(corner);

    // A second screenshot replaces the file; saving copies that one.
    capture->DeleteCurrentSnapShot();
    EXPECT_FALSE(fs::exists(path));
    capture->CaptureScreenShot();
    RunFrames(1);
    ASSERT_TRUE(RunUntil([&] { return Activities().size() == 2; }));
    capture->ShareCurrentSnapShot();
    EXPECT_FALSE(capturePanel->activeSelf());
    const auto album = Album("Pictures");
    ASSERT_EQ(album.size(), 1u);
    EXPECT_EQ(ReadAll(album[0]), ReadAll(path));
    ASSERT_EQ(shared.size(), 1u);
    // One post is logged for each of the two captures and one for the share; deleting posts
    // nothing.
    EXPECT_EQ(LogCount("PostOffline for markerdata with markerid : code-7"), 3u);
    ASSERT_TRUE(RunUntil([&] { return Activities().size() == 3; }));
    EXPECT_EQ(Activities(), (std::vector<std::string>{"capture", "capture", "share"}));
}

// A screenshot whose file cannot be written was not taken: no preview of a file that is not
// there, no "capture" post; the failure is traced and said on the status line.
struct ScreenshotFailure {
    const char* name;
    void (*spoil)(const fs::path& temporaryFolder);
    const char* reason;
};

const ScreenshotFailure kScreenshotFailures[] = {
    {"fullDisk",
     [](const fs::path& folder) {
         fs::create_directories(folder);
         // On Linux /dev/full can be opened, but a write to it fails with "No space left on
         // device". The picture goes to the .part name before it gets its final one, so the link
         // makes that write fail.
         fs::create_symlink("/dev/full", folder / "shared img.png.part");
     },
     "No space left on device"},
    {"folderInTheWay",
     [](const fs::path& folder) {
         fs::create_directories(folder / "shared img.png");
         // The file inside keeps the folder from being empty, so neither a rename over it nor a
         // plain remove can clear the way.
         std::ofstream(folder / "shared img.png" / "keep") << "x";
     },
     ""},
};

TEST_F(CaptureTest, AScreenshotThatCannotBeWrittenIsReportedNotPreviewed) {
    for (const ScreenshotFailure& failure : kScreenshotFailures) {
        SCOPED_TRACE(failure.name);
        const fs::path folder = Application::temporaryCachePath();
        fs::remove_all(folder);
        failure.spoil(folder);
        events.clear();
        MakeMarkerCurrent();
        int finished = 0;
        // Counts the finished notice, which must come once even on failure. The lambda refers to a
        // local of this loop pass, so the listener is disconnected before the pass ends.
        auto connection = capture->onFinishedPreview.AddListener([&finished] { ++finished; });
        capture->CaptureScreenShot();
        RunFrames(2);
        EXPECT_FALSE(capturePanel->activeSelf()) << "no preview";
        EXPECT_EQ(Count("screenshot_taken"), 0);
        ASSERT_EQ(Count("write_failed"), 1);
        EXPECT_EQ(Field(*Last("write_failed"), "path"), (folder / "shared img.png").string());
        EXPECT_NE(Field(*Last("write_failed"), "error").find(failure.reason), std::string::npos);
        EXPECT_EQ(finished, 1) << "the screen came back";
        EXPECT_TRUE(ActionNotice::failed());
        // rfind with position 0 matches only at the start, so this tests for a prefix and leaves
        // the wording of the reason open.
        EXPECT_EQ(ActionNotice::Shown().rfind("The screenshot could not be saved: ", 0), 0u)
            << ActionNotice::Shown();
        // Gives a wrongly sent post time to arrive; checked at once, the list could be empty
        // either way.
        RunFor(0.3);
        EXPECT_TRUE(Activities().empty()) << "nothing taken, nothing posted";
        // The link planted by the fullDisk case may remain. exists() follows it to /dev/full and
        // is true, so is_symlink() is what tells it from a real leftover file.
        EXPECT_FALSE(fs::exists(folder / "shared img.png.part") &&
                     !fs::is_symlink(folder / "shared img.png.part"))
            << "no half file left";
        connection.Disconnect();
        fs::remove_all(folder);
    }
}

// A gallery that cannot take the copy: the save is traced as a file not written (the run's
// outcome says so) and said on the status line; a copy that went in says so too.
struct GalleryFailure {
    const char* name;
    void (*spoil)(const fs::path& testFolder);
    const char* says; // on the status line
};

const GalleryFailure kGalleryFailures[] = {
    {"albumIsAFile",
     [](const fs::path& dir) {
         fs::create_directories(dir / "Pictures");
         fs::create_directories(dir / "Videos");
         // A plain file holds the album's name, so the album folder cannot be made there.
         std::ofstream(dir / "Pictures" / "Lumora") << "x";
         std::ofstream(dir / "Videos" / "Lumora") << "x";
     },
     "Not saved to the gallery: the album is a file"},
    {"readOnlyFileSystem",
     [](const fs::path&) {
         // /sys is a kernel file system in which programs cannot make folders of their own, so
         // creating the album fails there.
         Gallery::SetFolders("/sys/lumora-gallery/Pictures", "/sys/lumora-gallery/Videos");
     },
     "Not saved to the gallery: no permission to write there"},
};

TEST_F(CaptureTest, AGalleryThatCannotTakeTheCopyIsTracedAndSaid) {
    capture->CaptureScreenShot();
    RunFrames(2);
    ASSERT_TRUE(capturePanel->activeSelf());
    capture->SaveCurrentSnapShot();
    EXPECT_EQ(Count("gallery_saved"), 1);
    EXPECT_FALSE(ActionNotice::failed());
    EXPECT_EQ(ActionNotice::Shown(), "Saved to the gallery");
    for (const GalleryFailure& failure : kGalleryFailures) {
        SCOPED_TRACE(failure.name);
        // Clears the earlier album as well as a plain file planted by the previous case, which
        // would otherwise fail this one for the wrong reason.
        fs::remove_all(dir.path() / "Pictures");
        fs::remove_all(dir.path() / "Videos");
        failure.spoil(dir.path());
        events.clear();
        capture->CaptureScreenShot();
        RunFrames(2);
        capture->SaveCurrentSnapShot();
        EXPECT_EQ(Count("gallery_saved"), 0);
        ASSERT_EQ(Count("write_failed"), 1);
        // The underscore matters: the copy's file name carries it, while the album folder is just
        // "Lumora" and would not match.
        EXPECT_NE(Field(*Last("write_failed"), "path").find("Lumora_"), std::string::npos);
        EXPECT_TRUE(ActionNotice::failed());
        EXPECT_EQ(ActionNotice::Shown(), failure.says);
        EXPECT_FALSE(capturePanel->activeSelf()) << "the preview closes all the same";
        // Undoes the redirect to /sys, so the recording check after the loop fails because of the
        // album file and not because of this.
        Gallery::SetFolders((dir.path() / "Pictures").string(), (dir.path() / "Videos").string());
    }
    // A recording's copy the same way.
    kGalleryFailures[0].spoil(dir.path());
    events.clear();
    recorder->StartRecord();
    RecordFor(0.3);
    recorder->StopRecord(true);
    ASSERT_TRUE(WaitFinished(1));
    // The recording has already finished here, so the copy is tried at once and its failure can be
    // checked without another wait.
    recorder->SaveCurrentVideo();
    EXPECT_EQ(Count("gallery_saved"), 0);
    EXPECT_EQ(Count("write_failed"), 1);
    EXPECT_EQ(ActionNotice::Shown().rfind("Not saved to the gallery: ", 0), 0u)
        << ActionNotice::Shown();
}

} // namespace
} // namespace lumora::test
