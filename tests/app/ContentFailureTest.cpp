// What a person sees when a recognised marker cannot show its content: the main screen's status
// line says so and the trace says why, for each way the road can break, against the development
// backend serving a copy of the sample content with the mistakes in it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AppRegistration.h"
#include "DevBackend.h"
#include "EngineFixture.h"
#include "HttpEngineTest.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "context/AppSettings.h"
#include "platform/ar/TrackerManager.h"
#include "platform/engine/Preferences.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "scenes/ImageTargets.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/ScanStatusText.h"
#include "ui/ContentFailure.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// Changes the first occurrence only. Text that is not found is a fatal failure, and since this
// runs from the fixture's constructor, googletest then skips the test body instead of testing
// unspoiled content.
void Replace(const fs::path& path, const std::string& from, const std::string& to) {
    std::ifstream in(path, std::ios::binary);
    // The whole file is read into memory before the output stream below opens the same path and
    // truncates it.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary) << text;
}

struct FailureCase {
    const char* name;
    const char* target;
    const char* what;       // the trace event's kind
    const char* reason;     // part of its reason
    const char* statusLine; // what the person reads
    // Googletest prints this name for the parameter instead of the struct's raw bytes.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Each case gets the same copy with four mistakes in it, one per marker; the parameter picks which
// marker is tracked and so which mistake is met.
class ContentFailureTest : public HttpEngineTest,
                           public ::testing::WithParamInterface<FailureCase> {
protected:
    ContentFailureTest() {
        const fs::path content = dir.path() / "content";
        fs::copy(LUMORA_SAMPLE_CONTENT_DIR, content, fs::copy_options::recursive);
        const fs::path offline = content / "markers/offline";
        // Without its record file the robot marker is unknown to the backend, while the three
        // records edited below are still served and break further along the road.
        fs::remove(offline / "ROBOT01.json");
        Replace(offline / "POSTCARD01.json", "\"type\": \"video_alpha\"", "\"type\": \"hologram\"");
        Replace(offline / "POSTER01.json", "videos/poster.mp4", "videos/missing.mp4");
        // The bundle's name is changed, not its contents, so the kiosk case fails as a download
        // and not as a bundle that cannot be loaded.
        Replace(offline / "KIOSK01.json", "kiosk_Android.lmb", "missing_Android.lmb");
        tools::DevBackendOptions options;
        options.contentDir = content.string();
        backend = std::make_unique<tools::DevBackend>(options);
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
    }
    // The sink is removed before the events it writes to are destroyed, and the app is stopped
    // while its backend still exists.
    ~ContentFailureTest() override {
        Trace::SetSink({});
        StopRuntime();
    }

    // Gives the first failure recorded. The pointer leads into the events vector, so it holds only
    // until the next event is added and must not be used after more frames have run.
    const TraceEvent* Failure() const {
        for (const auto& event : events) {
            if (event.name == "content_failed") {
                return &event;
            }
        }
        return nullptr;
    }

    // A field that is absent gives an empty string, which then fails the comparison; one that
    // holds something other than text makes std::get throw.
    static std::string Field(const TraceEvent& event, const std::string& key) {
        for (const auto& [name, value] : event.fields) {
            if (name == key) {
                return std::get<std::string>(value);
            }
        }
        return {};
    }

    std::unique_ptr<tools::DevBackend> backend;
    std::vector<TraceEvent> events;
};

TEST_P(ContentFailureTest, TheStatusLineSaysWhatWentWrongAndTheTraceWhy) {
    ASSERT_TRUE(backend->Start());
    BackendSettings::backendBaseUrl = backend->baseUrl();
    InternetChecker::connectivityProbeUrl = backend->probeUrl();
    app::PackagedTargetsFolder = (dir.path() / "content/targets").string();
    // The test keeps its own reference to the tracker it hands over, so it can change a target's
    // status later without a camera or real recognition.
    auto tracker = std::make_shared<ScriptedTracker>();
    TrackerManager::Instance().SetDriver(tracker);
    // The expected lines are in English, so the language is set before the app loads and does not
    // depend on a default.
    Preferences::SetInt(AppSettings::kLanguageKey, static_cast<int>(LanguageSetting::English));
    app::RegisterApp();
    SceneManager::LoadScene(app::FirstScene());
    ASSERT_TRUE(RunUntil([] {
        return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
    }));
    // The starting line is checked first, because the test ends by expecting the same line to come
    // back.
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "Point the camera at a printed marker");

    const FailureCase& c = GetParam();
    tracker->SetStatus(c.target, TrackingStatus::Tracked);
    // Waits for the trace event rather than the status line, which stops showing the failure after
    // a few seconds.
    ASSERT_TRUE(RunUntil([&] { return Failure() != nullptr; }, std::chrono::seconds(30)));
    const TraceEvent& failure = *Failure();
    EXPECT_EQ(Field(failure, "what"), c.what);
    // Only a part is compared: the reason may carry more around it, such as the address of the
    // file that was asked for.
    EXPECT_NE(Field(failure, "reason").find(c.reason), std::string::npos)
        << Field(failure, "reason");
    // The failure's fields are read above this line, since frames may add events and move the one
    // referred to.
    RunFrames(2);
    EXPECT_EQ(ScanStatusText::CurrentStatus(), c.statusLine);

    // It goes once the marker leaves and the message has been read.
    tracker->SetStatus(c.target, TrackingStatus::NoPose);
    // With kShowSeconds at 6.0 this runs for 6.5 seconds, half a second past the moment the
    // message expires.
    RunFor(ContentFailure::kShowSeconds + 0.5);
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "Point the camera at a printed marker");
}

// The lambda makes each case's name the end of its test name, so names must be unique and use only
// letters, digits and underscores. The poster and the kiosk both ask for a file that is not there,
// yet are told apart as video_failed and download_failed.
INSTANTIATE_TEST_SUITE_P(
    Road, ContentFailureTest,
    ::testing::Values(FailureCase{"no_record", "robot", "no_record",
                                  "the backend has no record for ROBOT01",
                                  "This marker has no content yet"},
                      FailureCase{"unknown_type", "postcard", "unusable_record",
                                  "unknown content type \"hologram\"",
                                  "This marker's content cannot be shown"},
                      FailureCase{"video_404", "poster", "video_failed", "missing.mp4",
                                  "The video could not be played"},
                      FailureCase{"bundle_404", "kiosk", "download_failed", "missing_Android.lmb",
                                  "The content could not be downloaded"}),
    [](const auto& info) { return std::string(info.param.name); });

// While scanning, the status line says why a picture in view is not found, as the vision
// tracker tells it, and the hint to point the camera otherwise.
class ScanHintTest : public EngineTest {};

TEST_F(ScanHintTest, TheStatusLineFollowsTheTrackersHint) {
    std::vector<std::string> hints;
    // The sink writes to a local vector, so it has to be removed before the test returns. The
    // checks here are EXPECTs, which do not return early; an ASSERT would skip the removal at the
    // end.
    Trace::SetSink([&](const TraceEvent& event) {
        if (event.name == "scan_hint") {
            hints.push_back(std::get<std::string>(event.fields.front().second));
        }
    });
    using Hint = TrackerManager::ScanHint;
    // None comes last so that it is a change from Blurred and raises an event of its own.
    for (const auto& [hint, line] :
         {std::pair{Hint::TooSmall, "A picture is in view but too small: move closer"},
          std::pair{Hint::Blurred, "A picture is in view but blurred: hold the camera still"},
          std::pair{Hint::None, "Point the camera at a printed marker"}}) {
        TrackerManager::Instance().SetScanHint(hint, "poster");
        EXPECT_EQ(ScanStatusText::CurrentStatus(), line);
    }
    TrackerManager::Instance().SetScanHint(Hint::None); // no change, no event
    // Four calls give three entries, because the repeated None adds nothing.
    EXPECT_EQ(hints, (std::vector<std::string>{"too_small", "blurred", "none"}));
    Trace::SetSink({});
}

// A camera that delivers no more frames (a video file at its end) is said on the status line
// and traced once.
TEST_F(ScanHintTest, TheStatusLineSaysWhenTheCameraEnded) {
    int ended = 0;
    // The comparison counts as 1 for camera_ended and 0 for other events, so the sum is the number
    // of times it was traced.
    Trace::SetSink([&](const TraceEvent& event) { ended += event.name == "camera_ended"; });
    TrackerManager::Instance().SetCameraEnded("video poster_move.mp4");
    // The same ending reported again must leave the count at 1, so a tracker may repeat it without
    // filling the trace.
    TrackerManager::Instance().SetCameraEnded("video poster_move.mp4");
    EXPECT_EQ(ScanStatusText::CurrentStatus(), "The camera's video file has ended");
    EXPECT_EQ(ended, 1);
    Trace::SetSink({});
}

} // namespace
} // namespace lumora::test
