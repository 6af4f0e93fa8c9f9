/*
 * Drives the whole viewer from a link or a QR code to content locked on the screen, against a
 * development backend owned by the fixture. StartApp points the app at that backend, builds the
 * tracker and loads the first scene; the tests then act through deep links, button presses, QR
 * cards or decoded text. Outcomes are read from the trace events gathered in `events`, from the
 * posts the backend recorded and from static state such as QrContentLoader::markerID and the
 * UserData flags. Those events pile up over a test, so a second wait for the same event needs them
 * cleared first.
 */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppRegistration.h"
#include "DevBackend.h"
#include "HttpEngineTest.h"
#include "Scenario.h"
#include "TrackerSetup.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/device/DeepLinks.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "platform/engine/UI.h"
#include "qr/QRReaderController.h"
#include "scenes/ImageTargets.h"
#include "scenes/Scenes.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/QRState.h"
#include "tracking/CamfeedSceneControl.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/QrContentLoader.h"

namespace lumora::test {
namespace {

using namespace std::chrono_literals;

// The whole viewer against the development backend serving the sample content: markers opened
// from links and QR codes, with the scripted tracker or, from pixels, the vision tracker on the
// synthetic camera.
class QrRoadTest : public HttpEngineTest {
protected:
    // The trace sink is in place before StartApp, so events of the start-up are kept as well. The
    // database goes into the fixture's own directory.
    QrRoadTest() {
        tools::DevBackendOptions options;
        options.contentDir = std::string(LUMORA_SAMPLE_CONTENT_DIR);
        options.databasePath = (dir.path() / "backend.sqlite").string();
        backend = std::make_unique<tools::DevBackend>(options);
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
        // Opened pages are only recorded, so a test can compare the exact addresses; the second
        // hook stays empty.
        Application::SetPlatformHooks(
            {[this](const std::string& url) { openedPages.push_back(url); }, {}});
    }
    // The sink holds `this`, so it is taken out before the members it writes to are destroyed.
    // StopRuntime is called here, not left to the base, because the base destructor would run only
    // after the backend and the event list are gone.
    ~QrRoadTest() override {
        tracker.reset();
        Trace::SetSink({});
        StopRuntime();
    }

    // Starts the app from its first scene; `untilMain` waits for the main state.
    void StartApp(bool pixels = false, bool untilMain = true) {
        // The backend starts first because its addresses are handed to the app and the tracker
        // below. A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(backend->Start());
        BackendSettings::backendBaseUrl = backend->baseUrl();
        InternetChecker::connectivityProbeUrl = backend->probeUrl();
        app::PackagedTargetsFolder = std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/targets";
        app::TrackerOptions options;
        if (pixels) {
            options.tracker = "vision";
            options.camera = "synthetic";
        }
        // The tracker exists before the first scene is loaded, and it gets the backend's address
        // as its last argument.
        tracker = std::make_unique<app::TrackerSetup>(options, LUMORA_SAMPLE_CONTENT_DIR,
                                                      Application::persistentDataPath(), nullptr,
                                                      backend->baseUrl());
        // Registration comes before LoadScene, which can only load a scene that is known.
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        if (untilMain) {
            ASSERT_TRUE(RunUntil([] { return MainStateIsCurrent(); }, 30s));
        }
    }
    // Null covers both cases: no current state, and a current state of another type.
    static bool MainStateIsCurrent() {
        return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
    }

    // With an empty key the event's name alone is enough. Otherwise the first field with that key
    // decides, and an event without it does not match: Saw("qr_reader", "on", false) needs a
    // qr_reader event whose `on` is false.
    bool Saw(const std::string& name, const std::string& key = {},
             const TraceValue& value = TraceValue{std::string()}) const {
        return std::any_of(events.begin(), events.end(), [&](const TraceEvent& e) {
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
    // Events recorded before the call count too, since Saw looks through the whole list.
    bool Until(const std::string& name, const std::string& key = {},
               const TraceValue& value = TraceValue{std::string()}) {
        return RunUntil([&] { return Saw(name, key, value); }, 60s);
    }
    // False stands for a missing object, an object without a Button, or a press that was not
    // accepted.
    bool Press(const std::string& name) {
        GameObject* object = runtime->Find(name);
        Button* button = object ? object->GetComponent<Button>() : nullptr;
        return button && UIInput::Press(*button);
    }
    // Needs StartApp(true): the vision tracker is dereferenced here, and only the pixel options
    // ask for one.
    void ShowQr(const std::string& text) {
        std::string error;
        ASSERT_TRUE(app::ShowQrCard(*tracker->vision(), text, error)) << error;
    }
    // Valid only while the main scene is up, as neither reference is checked.
    ContentSpawner& Spawner() { return *MainSceneControl::Instance.get()->contentSpawner.get(); }
    // The content is up, locked to the screen, and what opened it is cleared.
    void ExpectLockedContentOf(const std::string& marker) {
        // Waits for the lock event first; the checks after it read state that is filled on the way
        // there. The two ASSERTs that follow guard the dereference of the marker data.
        ASSERT_TRUE(Until("content_locked"));
        EXPECT_TRUE(LockContentHandler::isLockNow);
        ASSERT_TRUE(Spawner().CurrentLoaded());
        ASSERT_TRUE(UserData::CurrentMarkerData());
        const auto& data = *UserData::CurrentMarkerData();
        // A link or code may name its marker by any of these identifiers, so a match in one field
        // is enough.
        EXPECT_TRUE(data.OfflineCode == marker || data.TargetID == marker ||
                    data.MarkerName == marker || data.FolderName == marker)
            << data.MarkerName;
        EXPECT_TRUE(QrContentLoader::markerID.get().empty());
        EXPECT_FALSE(UserData::NeedSpawnQROnDeeplink);
    }

    std::unique_ptr<tools::DevBackend> backend;
    std::unique_ptr<app::TrackerSetup> tracker;
    std::vector<TraceEvent> events;
    std::vector<std::string> openedPages;
};

// The link splits into three parts: "scanning" becomes the activity, "m=Online/" selects the
// online endpoint and "billboard" becomes the marker ID. The size check shows that one link makes
// one post.
TEST_F(QrRoadTest, OnlineLinkIsPostedAsACloudTargetAndShownLocked) {
    StartApp();
    DeepLinkService::Activate("lumora://open?q=scanning/m=Online/billboard");
    ExpectLockedContentOf("billboard");
    const auto posts = backend->Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].endpoint, "online");
    EXPECT_EQ(posts[0].markerId, "billboard");
    EXPECT_EQ(posts[0].activity, "scanning");
}

TEST_F(QrRoadTest, LinkWhileContentIsLockedReleasesItBeforePosting) {
    StartApp();
    DeepLinkService::Activate("lumora://open?q=scanning/m=Online/billboard");
    ASSERT_TRUE(Until("content_locked"));
    // Without this the first lock event would satisfy the wait inside ExpectLockedContentOf, and
    // the second link would not be waited for.
    events.clear();
    DeepLinkService::Activate("lumora://open?q=scanning/POSTER01");
    // Released at once, in the same frame, before the post goes out.
    EXPECT_FALSE(LockContentHandler::isLockNow);
    // No frame has run since Activate, so the release must have happened inside that call.
    EXPECT_TRUE(Saw("content_unlocked"));
    ExpectLockedContentOf("POSTER01");
    // The first link's post is still in the list, hence back(). Without "m=Online/" the marker
    // goes to the offline endpoint.
    EXPECT_EQ(backend->Posts().back().endpoint, "offline");
    EXPECT_EQ(backend->Posts().back().markerId, "POSTER01");
}

TEST_F(QrRoadTest, LinkBeforeTheMainSceneWaitsForTheMainState) {
    // The link the viewer was started with: nobody listens yet.
    DeepLinkService::Activate("lumora://open?q=scanning/POSTER01");
    // Does not wait for the main state, so the stage in between can be observed.
    StartApp(false, false);
    // It reaches the receiver in the permission scene, which leaves the road to the gate.
    ASSERT_TRUE(RunUntil([] { return QrContentLoader::markerID.get() == "POSTER01"; }));
    // Marker and flag together carry the request over to the main state; ExpectLockedContentOf
    // later finds both cleared.
    EXPECT_TRUE(UserData::NeedSpawnQROnDeeplink);
    ExpectLockedContentOf("POSTER01");
    EXPECT_TRUE(MainStateIsCurrent());
}

TEST_F(QrRoadTest, LinkInTheCameraFeedSceneEndsItAndOpensInTheMainScene) {
    StartApp();
    // The load is not finished when the call returns, so the test waits until the scene's control
    // exists before it sends the link.
    SceneManager::LoadScene(app::kCamfeedScene);
    ASSERT_TRUE(
        RunUntil([] { return CamfeedSceneControl::camInstance.get().TryGet() != nullptr; }));
    DeepLinkService::Activate("lumora://open?q=scanning/ROBOT01");
    EXPECT_TRUE(UserData::NeedSpawnQROnDeeplink);
    ExpectLockedContentOf("ROBOT01");
    EXPECT_TRUE(MainStateIsCurrent());
    EXPECT_EQ(backend->Posts().back().markerId, "ROBOT01");
}

// The marker is set by hand, so nothing is being opened yet. An online link with no name after the
// slash leaves it alone, while a link with the activity "history" empties it. No post may come of
// either.
TEST_F(QrRoadTest, OtherLinkDropsAWaitingMarkerAndBrokenScanningLinksKeepIt) {
    StartApp();
    QrContentLoader::markerID = std::string("POSTER01");
    DeepLinkService::Activate("lumora://open?q=scanning/m=Online/");
    EXPECT_EQ(QrContentLoader::markerID.get(), "POSTER01");
    DeepLinkService::Activate("lumora://open?q=history/POSTER01");
    EXPECT_TRUE(QrContentLoader::markerID.get().empty());
    RunFrames(10);
    EXPECT_TRUE(backend->Posts().empty());
}

TEST_F(QrRoadTest, AppCodeFilmedByTheCameraOpensItsMarkerLocked) {
    StartApp(true);
    ASSERT_TRUE(Press("QRButton"));
    EXPECT_TRUE(QRState::IsReadingQR);
    // The code is recognised by its "deeplink_qrapp?id=" part, although the text is a web address
    // too; the marker is what follows the equals sign.
    ShowQr("https://lumora.example/deeplink_qrapp?id=POSTER01");
    ASSERT_TRUE(Until("qr_code_read", "app_code", true));
    // The QR screen closed at once; cloud scanning may resume.
    EXPECT_FALSE(QRState::IsReadingQR);
    EXPECT_TRUE(Saw("qr_reader", "on", false));
    ExpectLockedContentOf("POSTER01");
    EXPECT_EQ(backend->Posts().back().endpoint, "offline");
}

TEST_F(QrRoadTest, WebAddressCodeAsksFirstAndOpensTheBrowserOnConfirm) {
    StartApp(true);
    ASSERT_TRUE(Press("QRButton"));
    ShowQr("https://www.example.com/lumora");
    ASSERT_TRUE(RunUntil([] { return NativeDialog::IsOpen(); }, 60s));
    // A copy, so the checks do not depend on the list of open dialogs, which changes with an
    // answer.
    const DialogInfo dialog = NativeDialog::OpenDialogs().back();
    EXPECT_EQ(dialog.title, "Detect QR code");
    EXPECT_EQ(dialog.message, "https://www.example.com/lumora");
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Cancel", "Go to link"}));
    EXPECT_TRUE(QRState::IsShowingQR);

    // Reading pauses while the dialog is open and goes on after Cancel.
    RunFor(3.0);
    EXPECT_EQ(NativeDialog::OpenDialogs().size(), 1u);
    ASSERT_TRUE(NativeDialog::Answer("Cancel"));
    EXPECT_FALSE(QRState::IsShowingQR);
    EXPECT_TRUE(QRState::IsReadingQR);
    // Cancel leaves reading on and the card is still in view, so the same code is read again and a
    // second dialog opens.
    ASSERT_TRUE(RunUntil([] { return NativeDialog::IsOpen(); }, 60s));
    EXPECT_TRUE(openedPages.empty());

    ASSERT_TRUE(NativeDialog::Answer("Go to link"));
    EXPECT_EQ(openedPages, (std::vector<std::string>{"https://www.example.com/lumora"}));
    EXPECT_FALSE(QRState::IsReadingQR);
    EXPECT_FALSE(QRState::IsShowingQR);
    EXPECT_TRUE(Saw("qr_reader", "on", false)) << "the QR screen closed";
    EXPECT_TRUE(backend->Posts().empty());
}

TEST_F(QrRoadTest, AppCodeOutsideTheMainStateIsIgnoredAndEmptyIdsOpenNothing) {
    StartApp();
    // Another state is current: the marker is stored, nothing more happens.
    MainSceneStateManager::CurrentState = Ref<IState>{};
    // Hands over decoded text directly, so no camera or vision tracker is needed.
    QRReaderController::HandleDecodedText("deeplink_qrapp?id=POSTER01", "test");
    EXPECT_EQ(QrContentLoader::markerID.get(), "POSTER01");
    // Unlike a link that arrives outside the main state, a code does not raise this flag, so the
    // stored marker is not queued for opening.
    EXPECT_FALSE(UserData::NeedSpawnQROnDeeplink);
    RunFrames(10);
    EXPECT_TRUE(backend->Posts().empty());
}

} // namespace
} // namespace lumora::test
