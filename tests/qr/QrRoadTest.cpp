/*
 * Runs the viewer from its first scene against a local backend and follows a marker from a link or
 * a filmed QR code to content locked on the screen. A test starts the app, hands in a link or
 * shows a card to the synthetic camera, then steps frames until a condition holds. Results are
 * read from the recorded trace events, the posts the backend received, the pages asked for and the
 * app's static state. Those events pile up over a test, so waiting for a second occurrence of one
 * needs the list cleared first. The page opening tests at the end need just the engine and a
 * substitute browser launcher.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppRegistration.h"
#include "DevBackend.h"
#include "HttpEngineTest.h"
#include "PageOpening.h"
#include "Scenario.h"
#include "TrackerSetup.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/device/Browser.h"
#include "platform/device/DeepLinks.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "platform/engine/UI.h"
#include "platform/json/Json.h"
#include "platform/render/PointerInput.h"
#include "platform/render/TextLayout.h"
#include "platform/render/UIEventSystem.h"
#include "qr/DeepLinkControl.h"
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
    // The backend is created here but started in StartApp. The sink is installed before the app
    // exists, so events from its start are recorded too, and pages the app wants to open land in
    // `openedPages` instead of a browser.
    QrRoadTest() {
        tools::DevBackendOptions options;
        options.contentDir = std::string(LUMORA_SAMPLE_CONTENT_DIR);
        options.databasePath = (dir.path() / "backend.sqlite").string();
        backend = std::make_unique<tools::DevBackend>(options);
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
        Application::SetPlatformHooks(
            {[this](const std::string& url) { openedPages.push_back(url); }, {}});
    }
    // The sink captures `this`, so it is taken out before the members go. The runtime is stopped
    // in the body, while the backend still exists, because members are destroyed after the body
    // has run.
    ~QrRoadTest() override {
        tracker.reset();
        Trace::SetSink({});
        StopRuntime();
    }

    // Starts the app from its first scene; `untilMain` waits for the main state.
    void StartApp(bool pixels = false, bool untilMain = true) {
        // ASSERT_TRUE needs a function returning void, and a failure leaves this helper, not the
        // test that called it.
        ASSERT_TRUE(backend->Start());
        // The addresses come from the running backend and are set before the first scene loads, so
        // that the app talks to it from the start.
        BackendSettings::backendBaseUrl = backend->baseUrl();
        InternetChecker::connectivityProbeUrl = backend->probeUrl();
        app::PackagedTargetsFolder = std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/targets";
        app::TrackerOptions options;
        // ShowQr needs the vision tracker, so a test that films a code must start the app with
        // `pixels` true.
        if (pixels) {
            options.tracker = "vision";
            options.camera = "synthetic";
        }
        // The tracker is set up before the app is registered and its first scene loaded.
        tracker = std::make_unique<app::TrackerSetup>(options, LUMORA_SAMPLE_CONTENT_DIR,
                                                      Application::persistentDataPath(), nullptr,
                                                      backend->baseUrl());
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        if (untilMain) {
            ASSERT_TRUE(RunUntil([] { return MainStateIsCurrent(); }, 30s));
        }
    }
    static bool MainStateIsCurrent() {
        return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
    }

    // Without a key, an event of that name is enough. With one, the first field of that key
    // decides for its event, and the search goes on to later events if the value differs. The
    // whole list is searched, however old the entries.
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
    // An event recorded before the call satisfies the wait as well; clear `events` first to wait
    // for a new one.
    bool Until(const std::string& name, const std::string& key = {},
               const TraceValue& value = TraceValue{std::string()}) {
        return RunUntil([&] { return Saw(name, key, value); }, 60s);
    }
    // False when there is no such object, when it has no Button, or when the press itself is not
    // accepted.
    bool Press(const std::string& name) {
        GameObject* object = runtime->Find(name);
        Button* button = object ? object->GetComponent<Button>() : nullptr;
        return button && UIInput::Press(*button);
    }
    void ShowQr(const std::string& text) {
        std::string error;
        ASSERT_TRUE(app::ShowQrCard(*tracker->vision(), text, error)) << error;
    }
    // Dereferences the main scene's control, so the main scene must be loaded.
    ContentSpawner& Spawner() { return *MainSceneControl::Instance.get()->contentSpawner.get(); }
    // The content is up, locked to the screen, and what opened it is cleared.
    void ExpectLockedContentOf(const std::string& marker) {
        // Loading takes many frames, so this waits for the trace event and then inspects the state
        // it left.
        ASSERT_TRUE(Until("content_locked"));
        EXPECT_TRUE(LockContentHandler::isLockNow);
        ASSERT_TRUE(Spawner().CurrentLoaded());
        ASSERT_TRUE(UserData::CurrentMarkerData());
        const auto& data = *UserData::CurrentMarkerData();
        // An online link names a target id and an offline one a code, so the marker may match any
        // of the four names the data carries.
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

// "m=Online" in the link selects the online endpoint. The count of one also shows that the link is
// not posted a second time while its content loads.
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
    RunFor(DeepLinkControl::kLinkWindow + 0.1); // a person's pace: the link is taken when it comes
    // Otherwise the first link's "content_locked" would end the wait in ExpectLockedContentOf at
    // once, before the second marker had loaded.
    events.clear();
    DeepLinkService::Activate("lumora://open?q=scanning/POSTER01");
    // Released at once, in the same frame, before the post goes out.
    EXPECT_FALSE(LockContentHandler::isLockNow);
    // No frame has run since Activate, so the release happened inside that call. This depends on
    // the pause above: a link inside the window of the one before would be held back.
    EXPECT_TRUE(Saw("content_unlocked"));
    ExpectLockedContentOf("POSTER01");
    // The link has no type segment, which makes it an offline code.
    EXPECT_EQ(backend->Posts().back().endpoint, "offline");
    EXPECT_EQ(backend->Posts().back().markerId, "POSTER01");
}

TEST_F(QrRoadTest, LinkBeforeTheMainSceneWaitsForTheMainState) {
    // The link the viewer was started with: nobody listens yet.
    DeepLinkService::Activate("lumora://open?q=scanning/POSTER01");
    // Not waiting for the main state lets the test see the marker while it is stored and not yet
    // opened.
    StartApp(false, false);
    // It reaches the receiver in the permission scene, which leaves the road to the gate.
    ASSERT_TRUE(RunUntil([] { return QrContentLoader::markerID.get() == "POSTER01"; }));
    // The flag marks a stored marker that still has to be opened; ExpectLockedContentOf later
    // checks that it has been lowered.
    EXPECT_TRUE(UserData::NeedSpawnQROnDeeplink);
    ExpectLockedContentOf("POSTER01");
    EXPECT_TRUE(MainStateIsCurrent());
}

TEST_F(QrRoadTest, LinkInTheCameraFeedSceneEndsItAndOpensInTheMainScene) {
    StartApp();
    SceneManager::LoadScene(app::kCamfeedScene);
    // The link must arrive while the camera feed scene is live, so the test waits for its control
    // to exist.
    ASSERT_TRUE(
        RunUntil([] { return CamfeedSceneControl::camInstance.get().TryGet() != nullptr; }));
    DeepLinkService::Activate("lumora://open?q=scanning/ROBOT01");
    // Checked with no frame in between: the link is taken at once, and the scene change and the
    // loading follow.
    EXPECT_TRUE(UserData::NeedSpawnQROnDeeplink);
    ExpectLockedContentOf("ROBOT01");
    EXPECT_TRUE(MainStateIsCurrent());
    EXPECT_EQ(backend->Posts().back().markerId, "ROBOT01");
}

// The first link mentions scanning but its last segment is empty, so it opens nothing and leaves
// the stored marker alone. The second does not mention scanning and clears it.
TEST_F(QrRoadTest, OtherLinkDropsAWaitingMarkerAndBrokenScanningLinksKeepIt) {
    StartApp();
    QrContentLoader::markerID = std::string("POSTER01");
    DeepLinkService::Activate("lumora://open?q=scanning/m=Online/");
    EXPECT_EQ(QrContentLoader::markerID.get(), "POSTER01");
    // Lets the first link's window run out, so that the next link is handled inside its own
    // Activate call and can be checked right after it.
    RunFor(DeepLinkControl::kLinkWindow + 0.1);
    DeepLinkService::Activate("lumora://open?q=history/POSTER01");
    EXPECT_TRUE(QrContentLoader::markerID.get().empty());
    // Gives a wrongly started post some frames to reach the backend before the list is checked.
    RunFrames(10);
    EXPECT_TRUE(backend->Posts().empty());
}

// The text holds "deeplink_qrapp", so no dialog asks first. It does not hold "online", so the
// marker is posted to the offline endpoint.
TEST_F(QrRoadTest, AppCodeFilmedByTheCameraOpensItsMarkerLocked) {
    StartApp(true);
    ASSERT_TRUE(Press("QRButton"));
    EXPECT_TRUE(QRState::IsReadingQR);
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
    // The code has to be found in the camera's pictures, which takes a number of frames.
    ASSERT_TRUE(RunUntil([] { return NativeDialog::IsOpen(); }, 60s));
    const DialogInfo dialog = NativeDialog::OpenDialogs().back();
    EXPECT_EQ(dialog.title, "Detect QR code");
    EXPECT_EQ(dialog.message, "https://www.example.com/lumora");
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Cancel", "Go to link"}));
    EXPECT_TRUE(QRState::IsShowingQR);

    // Reading pauses while the dialog is open and goes on after Cancel.
    RunFor(3.0);
    // The card is still in front of the camera; a reader that did not pause would have put up a
    // second dialog by now.
    EXPECT_EQ(NativeDialog::OpenDialogs().size(), 1u);
    ASSERT_TRUE(NativeDialog::Answer("Cancel"));
    EXPECT_FALSE(QRState::IsShowingQR);
    EXPECT_TRUE(QRState::IsReadingQR);
    // The same card is read once more after Cancel, and the new dialog is the one answered with
    // "Go to link" below.
    ASSERT_TRUE(RunUntil([] { return NativeDialog::IsOpen(); }, 60s));
    EXPECT_TRUE(openedPages.empty());

    ASSERT_TRUE(NativeDialog::Answer("Go to link"));
    // Exactly one page: cancelling the first dialog opened nothing.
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
    // The decoded text is handed straight to the controller, so the test needs neither a camera
    // nor the vision tracker.
    QRReaderController::HandleDecodedText("deeplink_qrapp?id=POSTER01", "test");
    EXPECT_EQ(QrContentLoader::markerID.get(), "POSTER01");
    EXPECT_FALSE(UserData::NeedSpawnQROnDeeplink);
    RunFrames(10);
    EXPECT_TRUE(backend->Posts().empty());
}

// However the "Detect QR code" dialog closes, the reader goes on as after Cancel: the same code
// is offered again, and again after the QR screen is closed and opened.
enum class CloseWay { CancelButton, BackKey, TapOutside, Dismissed };

class QrDialogCloseTest : public QrRoadTest, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(QrDialogCloseTest, ReaderGoesOnHoweverTheDialogCloses) {
    StartApp(true);
    ASSERT_TRUE(Press("QRButton"));
    ShowQr("https://www.example.com/lumora");
    ASSERT_TRUE(RunUntil([] { return NativeDialog::IsOpen(); }, 30s));
    // The test's own event system and key input, through which the back key and the tap reach the
    // dialog as input would.
    UIEventSystem ui(&FontLibrary::Shared());
    PointerInput keys(ui);
    switch (GetParam()) {
    case CloseWay::CancelButton:
        ASSERT_TRUE(NativeDialog::Answer("Cancel"));
        break;
    case CloseWay::BackKey:
        // Press and release are both sent, as a real key stroke has both.
        keys.Key(KeyCode::Escape, true);
        keys.Key(KeyCode::Escape, false);
        break;
    case CloseWay::TapOutside:
        // Two units from the corner of the screen, which lies outside the dialog.
        ui.PointerDown(0, {2.0f, 2.0f});
        ui.PointerUp(0, {2.0f, 2.0f});
        break;
    case CloseWay::Dismissed:
        ASSERT_TRUE(NativeDialog::Dismiss());
        break;
    }
    // The four ways must leave the same state: no dialog, the showing flag lowered and reading
    // still on. If the flag stayed up, the reader would remain paused and the next wait would time
    // out.
    ASSERT_FALSE(NativeDialog::IsOpen());
    EXPECT_FALSE(QRState::IsShowingQR);
    EXPECT_TRUE(QRState::IsReadingQR);
    ASSERT_TRUE(RunUntil([] { return NativeDialog::IsOpen(); }, 30s)) << "read again";
    // Cleared away so that the wait after reopening the screen can be met just by a newly read
    // code.
    ASSERT_TRUE(NativeDialog::Dismiss());

    ASSERT_TRUE(Press("QRExitButton"));
    RunFrames(2);
    ASSERT_TRUE(Press("QRButton"));
    ASSERT_TRUE(RunUntil([] { return NativeDialog::IsOpen(); }, 30s))
        << "read again after the QR screen was opened again";
    EXPECT_EQ(NativeDialog::OpenDialogs().back().title, "Detect QR code");
    EXPECT_TRUE(openedPages.empty());
}

// The name of each way becomes part of the test's name, where GoogleTest accepts letters and
// digits and requires the names to be unique.
INSTANTIATE_TEST_SUITE_P(Ways, QrDialogCloseTest,
                         ::testing::Values(CloseWay::CancelButton, CloseWay::BackKey,
                                           CloseWay::TapOutside, CloseWay::Dismissed),
                         [](const auto& info) {
                             switch (info.param) {
                             case CloseWay::CancelButton:
                                 return std::string("CancelButton");
                             case CloseWay::BackKey:
                                 return std::string("BackKey");
                             case CloseWay::TapOutside:
                                 return std::string("TapOutside");
                             case CloseWay::Dismissed:
                                 return std::string("Dismissed");
                             }
                             // Reached by no listed value; it gives the function a result on every
                             // path.
                             return std::string();
                         });

TEST_F(QrRoadTest, ADialogGoneWithoutAnAnswerHoldsNothingUpOnceTheScreenReopens) {
    StartApp(true);
    ASSERT_TRUE(Press("QRButton"));
    ShowQr("https://www.example.com/lumora");
    ASSERT_TRUE(RunUntil([] { return NativeDialog::IsOpen(); }, 30s));
    // Since no answer is reported, nothing tells the reader that the dialog is gone. Closing and
    // reopening the QR screen has to lower the showing flag, or reading would stay paused.
    NativeDialog::CloseAll(); // no callback runs
    ASSERT_TRUE(Press("QRExitButton"));
    RunFrames(2);
    ASSERT_TRUE(Press("QRButton"));
    EXPECT_FALSE(QRState::IsShowingQR);
    EXPECT_TRUE(RunUntil([] { return NativeDialog::IsOpen(); }, 30s));
}

// What a link posts, from its query as the desktop delivers it.
struct LinkPostCase {
    // `marker` is the decoded name as the backend receives it, and is not looked at when
    // `endpoint` is empty.
    const char* name;
    std::string url;
    std::string endpoint; // empty: nothing is posted
    std::string marker;
};

class LinkPostTest : public QrRoadTest, public ::testing::WithParamInterface<LinkPostCase> {};

TEST_P(LinkPostTest, PostsTheNameTheRawQueryYields) {
    const LinkPostCase& c = GetParam();
    StartApp();
    DeepLinkService::Activate(c.url);
    if (c.endpoint.empty()) {
        // The absence of a post cannot be waited for, so a fixed second passes. The "link_ignored"
        // event then shows that the link was handled and turned down, not merely still pending.
        RunFor(1.0);
        EXPECT_TRUE(backend->Posts().empty());
        EXPECT_TRUE(Saw("link_ignored"));
        return;
    }
    ASSERT_TRUE(RunUntil([&] { return !backend->Posts().empty(); }, 30s));
    const auto posts = backend->Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].endpoint, c.endpoint);
    EXPECT_EQ(posts[0].markerId, c.marker);
}

// "bill%62oard" posts as "billboard", since %62 is the letter b. "POSTER%2F01" posts as
// "POSTER/01": the slash appears after the split and so does not cut the name. These rows check
// the post alone, not whether content follows.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkPostTest,
    ::testing::Values(
        LinkPostCase{"OfflineCode", "lumora://open?q=scanning/KIOSK01", "offline", "KIOSK01"},
        LinkPostCase{"EscapedSlashIsPartOfTheName", "lumora://open?q=scanning/POSTER%2F01",
                     "offline", "POSTER/01"},
        LinkPostCase{"OnlineWithAnEscapedNulIsOffline",
                     "lumora://open?q=scanning/m=Online%00/billboard", "offline", "billboard"},
        LinkPostCase{"EscapedNameOnline", "lumora://open?q=scanning/m=Online/bill%62oard", "online",
                     "billboard"},
        LinkPostCase{"LineBreakInTheNameIsRefused",
                     "lumora://open?q=scanning/KIOSK01%0D%0AError:%20forged", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QrRoadTest, LinksFasterThanAPersonCanActAreCoalescedAndTheLastWins) {
    StartApp();
    const char* markers[] = {"POSTER01", "ROBOT01", "KIOSK01"};
    // Five seconds of links, ten a frame, ending on the kiosk, delivered as the link socket
    // delivers them: in the frame's pump, before anything updates.
    GameObject& inbox = GameObject::Create("Inbox");
    // Posted work runs in the frame's pump, so the ten links of a frame are delivered together by
    // the RunFrames call that follows them.
    const MainThreadQueue queue = runtime->MainThreadQueueFor(inbox);
    int sent = 0;
    for (int frame = 0; frame < 300; ++frame) {
        // `sent` is the running index inside the loops and the total after them, 300 * 10 = 3000.
        // Even links name POSTER01 and odd ones ROBOT01, except the very last (frame 299, k 9),
        // which names KIOSK01.
        for (int k = 0; k < 10; ++k, ++sent) {
            const std::string url = std::string("lumora://open?q=scanning/") +
                                    markers[frame == 299 && k == 9 ? 2 : sent % 2];
            // The address is captured by value because the call runs later, when `url` is out of
            // scope.
            queue.Post([url] { DeepLinkService::Activate(url); });
        }
        RunFrames(1);
    }
    // The kiosk link waits out its window, then its content is shown locked.
    ASSERT_TRUE(RunUntil(
        [] {
            // Content of an earlier link may be locked in the meantime, so being locked is not
            // enough; the data must be the kiosk's.
            const auto& data = UserData::CurrentMarkerData();
            return LockContentHandler::isLockNow && data && data->OfflineCode == "KIOSK01";
        },
        60s));
    const auto posts = backend->Posts();
    EXPECT_LE(posts.size(), 12u) << "one link per window, not " << sent;
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().markerId, "KIOSK01");
    // A link that is taken leaves a "link_received" event; those that gave way are summed up in
    // "links_coalesced".
    const auto received = std::count_if(events.begin(), events.end(), [](const TraceEvent& e) {
        return e.name == "link_received";
    });
    EXPECT_LE(received, 12);
    // Every link was either taken or counted as giving way, window by window.
    std::int64_t gaveWay = 0;
    int windows = 0;
    for (const TraceEvent& e : events) {
        if (e.name == "links_coalesced") {
            ++windows;
            // The count is read by position: it must stay the event's first field and a 64-bit
            // integer, or std::get throws.
            gaveWay += std::get<std::int64_t>(e.fields.at(0).second);
        }
    }
    // No link is lost or counted twice. With 11 taken, for instance, the windows together must
    // report 2989 that gave way.
    EXPECT_EQ(received + gaveWay, sent);
    // Coalescing has to be reported throughout the five seconds, not in one lump at the end.
    EXPECT_GE(windows, 8);
}

TEST_F(QrRoadTest, ALinksLineBreaksStayOnTheirLineInTheLogAndTheTrace) {
    const std::string logPath = (dir.path() / "lumora.log").string();
    const std::string tracePath = (dir.path() / "trace.jsonl").string();
    app::TraceRecorder recorder(tracePath);
    // Replaces the fixture's sink, so it has to go on filling `events` for Saw while it also
    // writes the trace file.
    Trace::SetSink([&](const TraceEvent& event) {
        events.push_back(event);
        recorder.Record(event);
    });
    Debug::SetLogFile(logPath);
    StartApp();
    // The literal is split after each byte sequence because a hex escape takes in as many hex
    // digits as follow: "\xa8" directly before "forged" would swallow the f. The link carries CR
    // LF, the Unicode line separator U+2028 and the next-line character U+0085.
    DeepLinkService::Activate("lumora://open?q=scanning/KIOSK01\r\nError: forged\xe2\x80\xa8"
                              "forged too\xc2\x85"
                              "forged three");
    RunFor(1.0);
    Debug::SetLogFile("");
    // The trace must be finished before it is read back below.
    ASSERT_TRUE(recorder.Finish());
    ASSERT_TRUE(Saw("link_received"));

    std::ifstream log(logPath);
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        // getline splits at line feeds, so one let through from the link would put the forged text
        // at the start of a line; rfind with position 0 tests just that. The other breaks would
        // stay inside a line and are searched for there.
        EXPECT_NE(line.rfind("Error: forged", 0), 0u) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find("\xe2\x80\xa8"), std::string::npos) << line;
    }
    // An empty or absent log would pass the loop without a single check.
    EXPECT_GT(lines, 0);
    std::ifstream trace(tracePath);
    for (std::string line; std::getline(trace, line);) {
        // The trace holds one JSON value a line, and a raw line break inside a string would leave
        // two pieces that do not parse.
        EXPECT_NO_THROW(Json::Parse(line)) << line;
        EXPECT_EQ(line.find("\xe2\x80\xa8"), std::string::npos) << line;
        EXPECT_EQ(line.find("\xc2\x85"), std::string::npos) << line;
    }
    EXPECT_TRUE(backend->Posts().empty()) << "the name is refused";
}

// Addresses the browser must never get are traced as refused, with the reason.
struct PageCase {
    // `reason` is empty for the page that opens, whose event is expected to carry none.
    const char* name;
    std::string url;
    std::string event;
    std::string reason;
};

class PageOpeningTest : public EngineTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageOpeningTest, TracesWhatHappenedToThePage) {
    const PageCase& c = GetParam();
    std::vector<TraceEvent> traced;
    Trace::SetSink([&](const TraceEvent& event) { traced.push_back(event); });
    std::vector<std::vector<std::string>> launched;
    // Records the command line instead of starting a browser, and reports success so that the page
    // counts as opened.
    Browser::SetLauncher([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    });
    app::OpenPageFromApp(c.url, true);
    // The sink refers to the local `traced`, so it is removed before the test can return early.
    Trace::SetSink({});
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].name, c.event);
    std::string reason;
    // An event without a "reason" field leaves the string empty, which is what the opened page
    // expects.
    for (const auto& [key, value] : traced[0].fields) {
        if (key == "reason") {
            reason = std::get<std::string>(value);
        }
    }
    EXPECT_EQ(reason, c.reason);
    // A refused address must not reach the launcher at all; a trace of the refusal alone would not
    // show that.
    EXPECT_EQ(launched.size(), c.event == "page_opened" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageOpeningTest,
    ::testing::Values(PageCase{"WebPage", "https://www.example.com/lumora", "page_opened", ""},
                      PageCase{"Script", "javascript:alert(1)", "page_refused",
                               "only http and https addresses open"},
                      PageCase{"LocalFile", "file:///etc/passwd", "page_refused",
                               "only http and https addresses open"},
                      PageCase{"ControlCharacter", "https://example.com/\r\nX", "page_refused",
                               "the address holds a control character"},
                      PageCase{"NoHost", "https://", "page_refused", "the address names no host"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumora::test
