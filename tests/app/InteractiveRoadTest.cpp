/*
 * Runs the app against a local backend and a synthetic camera to check that covering a printed
 * button runs the action behind it, and separately how the buttons in a target's JSON become
 * components. In the first test the backend starts, the app loads, and camera steps then alternate
 * with waits. What the app does comes back as trace events gathered in one vector, which the waits
 * and counts search from its beginning. The second test needs no backend or camera: it builds
 * targets from a folder and inspects the components and the log.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppRegistration.h"
#include "DevBackend.h"
#include "EngineFixture.h"
#include "HttpEngineTest.h"
#include "TrackerSetup.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "content/BaseClickTo.h"
#include "content/BaseVirtualClickTo.h"
#include "content/VideoPlayerControl.h"
#include "context/UserData.h"
#include "data/MarkerVideoSetData.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "scenes/ImageTargets.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "tracking/ImageTargetHandler.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The booth marker from synthetic camera pixels: the vision tracker sees its printed buttons
// covered, the image target's virtual click-tos run the actions of its model.
class InteractiveRoadTest : public HttpEngineTest {
protected:
    InteractiveRoadTest() {
        // The backend and the app are given this copy, so what they write there does not touch the
        // sample folder.
        fs::copy(LUMORA_SAMPLE_CONTENT_DIR, content.path(), fs::copy_options::recursive);
        tools::DevBackendOptions options;
        options.contentDir = content.str();
        options.databasePath = (dir.path() / "backend.sqlite").string();
        backend = std::make_unique<tools::DevBackend>(options);
    }
    ~InteractiveRoadTest() override {
        // The sink captures this and appends to events, so it has to go before that vector does.
        // The runtime is stopped here because the base destructor runs after this class's members,
        // the backend among them, are gone.
        tracker.reset();
        Trace::SetSink({});
        StopRuntime();
    }

    // The backend has to be started first, since its addresses are read here and handed to the
    // app. Waits until the main state has become the current one.
    void StartApp() {
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
        BackendSettings::backendBaseUrl = backend->baseUrl();
        InternetChecker::connectivityProbeUrl = backend->probeUrl();
        app::PackagedTargetsFolder = content.str() + "/targets";
        app::TrackerOptions options;
        options.tracker = "vision";
        options.camera = "synthetic";
        tracker = std::make_unique<app::TrackerSetup>(
            options, content.str(), Application::persistentDataPath(), nullptr, backend->baseUrl());
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        ASSERT_TRUE(RunUntil([] {
            return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
        }));
    }
    // "show" takes a target name and "cover" a button name; other steps uncover and ignore the
    // name.
    void Camera(const std::string& step, const std::string& name = {}) {
        std::string error;
        VisionTrackerDriver& vision = *tracker->vision();
        const bool ok = step == "show"    ? vision.ShowTarget(name, CameraMotion::Still, error)
                        : step == "cover" ? vision.CoverButton(name, error)
                                          : vision.Uncover(error);
        ASSERT_TRUE(ok) << error;
    }
    // With a key, the first field of that name decides, and an event without such a field does not
    // count. Without a key the event name is enough, as in Count("virtual_action").
    std::size_t Count(const std::string& name, const std::string& key = {},
                      const TraceValue& value = TraceValue{std::string()}) const {
        return std::count_if(events.begin(), events.end(), [&](const TraceEvent& e) {
            if (e.name != name) {
                return false;
            }
            for (const auto& [k, v] : e.fields) {
                if (k == key) {
                    return v == value;
                }
            }
            return key.empty();
        });
    }
    // Counting starts at the first recorded event, not at this call, so times has to include the
    // earlier matches when waiting for a repeat.
    bool Until(const std::string& name, const std::string& key, const TraceValue& value,
               std::size_t times = 1) {
        return RunUntil([&] { return Count(name, key, value) >= times; }, 60s);
    }
    ImageTargetHandler& Booth() {
        for (auto* handler : FindComponentsOfType<ImageTargetHandler>()) {
            if (handler->offlineMarkerID == "BOOTH01") {
                return *handler;
            }
        }
        throw std::runtime_error("no booth target");
    }
    template <class K> K* ClickTo() { return Booth().gameObject().GetComponent<K>(); }

    // Declared first and so destroyed last, after the backend and the tracker that were given its
    // path.
    TempDir content;
    std::unique_ptr<tools::DevBackend> backend;
    std::unique_ptr<app::TrackerSetup> tracker;
    std::vector<TraceEvent> events;
};

TEST_F(InteractiveRoadTest, CoveringAPrintedButtonPlaysItsVideoOnceTheContentIsShown) {
    ASSERT_TRUE(backend->Start());
    StartApp();

    // The sidecar made the target's click-tos, one per button, and placed the buttons.
    auto* play = ClickTo<VirtualClickToPlayVideo>();
    auto* random = ClickTo<VirtualClickToRandomVideo>();
    ASSERT_TRUE(play && random);
    EXPECT_EQ(play->buttonID, 1);
    EXPECT_EQ(random->buttonID, 2);
    ASSERT_TRUE(play->targetVirtualButton);
    EXPECT_EQ(play->targetVirtualButton->VirtualButtonName, "Play");
    EXPECT_EQ(Booth().VirtualClickTos.size(), 2u);
    const Transform& playButton = play->targetVirtualButton->transform();
    // Positions are button centres measured from the middle of the picture, in units of its width.
    // Across: 0.06 + 0.13 - 0.5 = -0.31. Down: (0.5 - 0.83) * 300/400 = -0.2475.
    EXPECT_NEAR(playButton.localPosition().x, 0.06f + 0.13f - 0.5f, 1e-5f);
    EXPECT_NEAR(playButton.localPosition().z, (0.5f - 0.83f) * 0.75f, 1e-5f); // 400x300
    EXPECT_NEAR(playButton.localScale().z, 0.22f * 0.75f, 1e-5f);

    // Covered while the content is still on its way: nothing to run yet.
    Camera("show", "booth");
    Camera("cover", "Play");
    ASSERT_TRUE(Until("vision_button", "button", std::string("Play")));
    ASSERT_TRUE(Until("content_shown", {}, std::string()));
    // The button is still covered from before the content came; the extra half second gives a late
    // action time to show up.
    RunFor(0.5);
    EXPECT_EQ(Count("virtual_action"), 0u);

    Camera("uncover");
    ASSERT_TRUE(Until("vision_button", "pressed", false));
    EXPECT_EQ(play->ButtonRenderer()->material(),
              UserData::UserSettings.get()->m_VirtualButtonDefault);
    Camera("cover", "Play");
    ASSERT_TRUE(Until("virtual_action", "kind", std::string("SubToPlayVideo")));
    EXPECT_EQ(play->ButtonRenderer()->material(),
              UserData::UserSettings.get()->m_VirtualButtonPressed);
    auto* screen = FindComponentOfType<VideoPlayerControl>();
    ASSERT_TRUE(screen && screen->_videoData);
    EXPECT_EQ(screen->_videoData->ID, 53);
    Camera("uncover");
    // The first release is still among the events, so a count of one would be met at once; two
    // waits for this release.
    ASSERT_TRUE(Until("vision_button", "pressed", false, 2));
    EXPECT_EQ(play->ButtonRenderer()->material(),
              UserData::UserSettings.get()->m_VirtualButtonDefault);
    // Still one: neither the early press nor letting go ran an action.
    EXPECT_EQ(Count("virtual_action"), 1u);
}

class SidecarButtonsTest : public EngineTest {};

TEST_F(SidecarButtonsTest, ButtonsRunWhatTheirKindNamesAndBadOnesAreSkippedWithALogLine) {
    fs::copy_file(fs::path(LUMORA_SAMPLE_TARGETS_DIR) / "booth.png", dir.path() / "desk.png");
    // Go is valid, Odd has a string in its rect, Fly names an unknown kind and Plain has no kind.
    std::ofstream(dir.path() / "desk.json") << R"({"offline_code": "DESK", "virtual_buttons": [
        {"name": "Go", "rect": [0.5, 0.5, 0.5, 0.5], "kind": "click_to_web", "buttonID": 4},
        {"name": "Odd", "rect": [0.1, "a", 0.2, 0.2], "kind": "click_to_web"},
        {"name": "Fly", "rect": [0, 0, 0.2, 0.2], "kind": "click_to_fly", "buttonID": 1},
        {"name": "Plain", "rect": [0, 0, 0.2, 0.2]}]})";
    app::PackagedTargetsFolder = dir.path().string();
    Debug::ClearHistory();
    app::BuildImageTargets();
    GameObject* desk = runtime->Find("desk");
    ASSERT_NE(desk, nullptr);
    const auto clickTos = desk->GetComponents<BaseVirtualClickTo>();
    ASSERT_EQ(clickTos.size(), 1u);
    auto* web = dynamic_cast<VirtualClickToWeb*>(clickTos[0]);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->buttonID, 4);
    EXPECT_EQ(web->targetVirtualButton->VirtualButtonName, "Go");
    // The lower right quarter of a 400x300 picture: right of centre, towards its bottom (-Z).
    const Transform& go = web->targetVirtualButton->transform();
    EXPECT_NEAR(go.localPosition().x, 0.25f, 1e-5f);
    EXPECT_NEAR(go.localPosition().z, -0.25f * 0.75f, 1e-5f);
    EXPECT_NEAR(go.localScale().x, 0.5f, 1e-5f);
    // These are Go, Fly and Plain. A bad rect costs the button itself, an unknown or absent kind
    // just its click-to.
    EXPECT_EQ(desk->GetComponentsInChildren<VirtualButton>().size(), 3u);
    EXPECT_TRUE(Debug::HistoryContains("virtual button Odd skipped"));
    EXPECT_TRUE(Debug::HistoryContains("virtual button Fly runs nothing"));
}

} // namespace
} // namespace lumora::test
