/*
 * Drives the viewer through its buttons, against a local backend and a scripted tracker, and
 * checks the list of cached marker folders: its order, its texts, reopening and deleting. The
 * fixture records trace events, and tests wait for or count these to learn when content was shown,
 * removed or downloaded. A typical test starts the viewer, views a marker so that its folder
 * exists, opens the history and then acts on a row, so that order of calls matters. Results are
 * checked both on screen and in the cache folder on disk. The last tests call the folder listing
 * and its sorting directly, without a running app.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "AppRegistration.h"
#include "DevBackend.h"
#include "HttpEngineTest.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "cache/AssetDirectory.h"
#include "cache/FileManagement.h"
#include "content/ContentSpawner.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/ar/TrackerManager.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Input.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "platform/json/Json.h"
#include "scenes/ImageTargets.h"
#include "scenes/Scenes.h"
#include "states/HistoryItem.h"
#include "states/HistoryState.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/ViewContentState.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/MarkerDataProcessor.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// The viewer against the development backend with the sample content and a tracker driven by
// hand: markers are viewed on the real road, so their cache folders are the road's own.
class HistoryTest : public HttpEngineTest {
protected:
    // The database goes into the test's own directory, apart from the sample content. The sink is
    // set before the viewer starts, so events from startup are recorded as well.
    HistoryTest() {
        tools::DevBackendOptions options;
        options.contentDir = std::string(LUMORA_SAMPLE_CONTENT_DIR);
        options.databasePath = (dir.path() / "backend.sqlite").string();
        backend = std::make_unique<tools::DevBackend>(options);
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
    }
    // The sink captures this and writes to events, so it is taken out before the members are
    // destroyed. The runtime is stopped here in the body, while the backend and the tracker still
    // exist.
    ~HistoryTest() override {
        Trace::SetSink({});
        StopRuntime();
    }

    // Addresses, targets folder and tracker driver are set before the first scene loads, so that
    // the scene starts with them. It returns once MainState is the current state. A failed ASSERT
    // leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE; the same
    // goes for View and OpenHistory.
    void StartViewer() {
        ASSERT_TRUE(backend->Start());
        BackendSettings::backendBaseUrl = backend->baseUrl();
        InternetChecker::connectivityProbeUrl = backend->probeUrl();
        app::PackagedTargetsFolder = std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/targets";
        TrackerManager::Instance().SetDriver(tracker);
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        ASSERT_TRUE(RunUntil([] {
            return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
        }));
    }

    // Counts from the start of the test, not since the last call. To wait for a new event, take
    // the count first and wait until it is exceeded.
    int Count(const std::string& name) const {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const TraceEvent& e) { return e.name == name; }));
    }

    // Shows the target's content on its print, then takes the print away.
    void View(const std::string& target) {
        // Both counts are taken before the tracker changes. When a second marker is viewed,
        // content_shown already stands at 1, and the wait must not end until it reaches 2.
        const int shown = Count("content_shown");
        const int removed = Count("content_removed");
        tracker->SetStatus(target, TrackingStatus::Tracked);
        ASSERT_TRUE(
            RunUntil([&] { return Count("content_shown") > shown; }, std::chrono::seconds(30)))
            << target;
        tracker->SetStatus(target, TrackingStatus::NoPose);
        ASSERT_TRUE(RunUntil([&] { return Count("content_removed") > removed; })) << target;
    }

    // Presses a button by its object's name and runs one frame, so that the effects of the click
    // are in place on return. A missing object or button records a failure and gives false, which
    // the caller's ASSERT_TRUE turns into an end of the test. The result is otherwise what
    // UIInput::Press reports.
    bool Press(const std::string& name) {
        GameObject* object = runtime->Find(name);
        if (!object || !object->GetComponent<Button>()) {
            ADD_FAILURE() << "no active button named " << name;
            return false;
        }
        const bool pressed = UIInput::Press(*object->GetComponent<Button>());
        RunFrames(1);
        return pressed;
    }

    // Works from the main screen, where the options button is pressed before the history button.
    // The panel has to be found afterwards, so a test that goes on has an open list.
    void OpenHistory() {
        ASSERT_TRUE(Press("OptionPanelButton"));
        ASSERT_TRUE(Press("HistoryButton"));
        ASSERT_NE(runtime->Find("HistoryPanel"), nullptr);
    }

    // The shown rows, top to bottom.
    std::vector<HistoryItem*> Rows() {
        std::vector<HistoryItem*> out;
        if (GameObject* content = runtime->Find("HistoryContent")) {
            for (Transform* child : content->transform().children()) {
                // Inactive children and those without a HistoryItem are passed over, so the size
                // of the result is the number of visible rows. Tests call Rows() again after a
                // deletion instead of going on with the earlier vector.
                if (child->gameObject().activeSelf()) {
                    if (auto* item = child->gameObject().GetComponent<HistoryItem>()) {
                        out.push_back(item);
                    }
                }
            }
        }
        return out;
    }

    // The cache root. Each marker has a folder directly below it, and that folder's name is what a
    // row reports as folderName().
    static fs::path Root() { return AssetDirectory::GetDownloadContentPath(); }

    // Gives a plain pointer for identity checks against GetStateByType, or null when there is no
    // current state.
    IState* CurrentState() { return MainSceneStateManager::CurrentState.get().TryGet(); }

    // Shared, because the tracker manager gets it as its driver while the test keeps it to change
    // target statuses.
    std::shared_ptr<ScriptedTracker> tracker = std::make_shared<ScriptedTracker>();
    std::unique_ptr<tools::DevBackend> backend;
    std::vector<TraceEvent> events;
};

// Follows one session from end to end: two markers are viewed, the older is reopened from the
// cache and left again, then the newer is deleted. The later steps rely on the earlier ones, for
// example on the robot being the first row and the poster the second.
TEST_F(HistoryTest, ListsViewedMarkersNewestFirstReopensOneLockedAndDeletesAnotherAfterAsking) {
    // Set before the viewer starts. Separators swapped from the English ones make a size or date
    // written without regard to the region show up as a wrong text.
    Culture culture;
    culture.decimalSeparator = ",";
    culture.groupSeparator = ".";
    culture.shortDatePattern = "dd.MM.yyyy";
    Culture::SetCurrent(culture);
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(View("poster"));
    // Folder times are the file system's: apart by more than its clock's step.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_NO_FATAL_FAILURE(View("robot"));

    ASSERT_NO_FATAL_FAILURE(OpenHistory());
    std::vector<HistoryItem*> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->folderName(), "robot");
    EXPECT_EQ(rows[1]->folderName(), "poster");
    for (HistoryItem* row : rows) {
        const fs::path folder = Root() / row->folderName();
        // Every file counts, the tag file and the thumbnail included, in the regional format.
        EXPECT_EQ(row->fileSize->text, FileManagement::ToFileSize(static_cast<double>(
                                           FileManagement::GetDirectorySize(folder.string()))));
        // The folder time is in nanoseconds and the calendar conversion takes whole seconds, so
        // the fraction is cut off.
        const std::time_t seconds = HistoryState::FolderTime(folder.string()) / 1'000'000'000;
        EXPECT_EQ(row->dateText->text, culture.FormatGeneral(DateTime::FromTimeT(seconds)));
        ASSERT_TRUE(row->markerData);
    }
    EXPECT_EQ(rows[1]->nameText->text, "Poster");
    // The group separator here is a point, so a comma in the size can only be the decimal mark.
    EXPECT_NE(rows[1]->fileSize->text.find(','), std::string::npos) << rows[1]->fileSize->text;
    EXPECT_EQ(rows[1]->thumbnail->sprite->texture->width(), 160) << "the poster's cached thumbnail";
    // The robot has no thumbnail: its row keeps the template's picture.
    ASSERT_TRUE(rows[0]->thumbnail->sprite);
    EXPECT_NE(rows[0]->thumbnail->sprite->texture, rows[1]->thumbnail->sprite->texture);
    EXPECT_EQ(runtime->Find("CaptureButton"), nullptr) << "no capture while the list is open";

    // Reopened from the cache: no scanning post and no download, locked to the screen.
    const std::size_t posts = backend->Posts().size();
    const int downloads = Count("download_started");
    ASSERT_TRUE(Press("HistoryOpen:poster"));
    // Reopening may take several frames, so the test waits for the lock before it looks at the
    // state and the loaded content.
    ASSERT_TRUE(RunUntil([&] { return LockContentHandler::isLockNow.get(); }));
    // The state is compared by identity. The cast brings both sides to IState*, since a pointer to
    // the derived type need not hold the same address as its base.
    EXPECT_EQ(CurrentState(), static_cast<IState*>(
                                  MainSceneStateManager::GetStateByType<ViewContentState>().get()));
    EXPECT_EQ(runtime->Find("HistoryPanel"), nullptr);
    EXPECT_EQ(UserData::CurrentMarkerData()->MarkerName, "Poster");
    auto* spawner = MainSceneControl::Instance.get()->contentSpawner.TryGet();
    ASSERT_TRUE(spawner && spawner->CurrentLoaded());
    EXPECT_NE(runtime->Find("ViewCaptureButton"), nullptr);
    EXPECT_NE(runtime->Find("ViewRecordButton"), nullptr);
    // Both counts were taken just before the row was opened, so equality means that reopening sent
    // no post and started no download.
    EXPECT_EQ(backend->Posts().size(), posts);
    EXPECT_EQ(Count("download_started"), downloads);

    // A screenshot hides the state's canvas; its preview's back button shows it again.
    ASSERT_TRUE(Press("ViewCaptureButton"));
    ASSERT_TRUE(RunUntil([&] { return runtime->Find("PreviewCapturePanel") != nullptr; }));
    EXPECT_EQ(runtime->Find("ViewContentCanvas"), nullptr);
    ASSERT_TRUE(Press("CaptureBackButton"));
    EXPECT_NE(runtime->Find("ViewContentCanvas"), nullptr);

    ASSERT_TRUE(Press("ExitButton"));
    RunFrames(1);
    EXPECT_EQ(CurrentState(),
              static_cast<IState*>(MainSceneStateManager::GetStateByType<MainState>().get()));
    EXPECT_FALSE(LockContentHandler::isLockNow);
    // The spawner pointer was fetched while the content was locked; it is asked again here to show
    // that leaving the view unloads the content.
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_EQ(UserData::CurrentMarkerData()->MarkerName, "Poster") << "the marker stays current";
    // The screenshot taken in the view left the main screen's bars as they were.
    EXPECT_NE(runtime->Find("TopBar"), nullptr);
    EXPECT_NE(runtime->Find("MainPanel"), nullptr);

    // Delete asks first: cancel keeps everything, delete removes the folder and its row only.
    ASSERT_NO_FATAL_FAILURE(OpenHistory());
    ASSERT_EQ(Rows().size(), 2u);
    ASSERT_TRUE(Press("HistoryDelete:robot"));
    // The press only opens the dialog. The folder's fate hangs on the answer given below, so the
    // same button can be tried once with each answer.
    ASSERT_EQ(NativeDialog::OpenDialogs().size(), 1u);
    EXPECT_EQ(NativeDialog::OpenDialogs()[0].title, "Alert");
    EXPECT_EQ(NativeDialog::OpenDialogs()[0].message, "Are you sure to delete content?");
    ASSERT_TRUE(NativeDialog::Answer("Cancel"));
    RunFrames(1);
    EXPECT_TRUE(fs::is_directory(Root() / "robot"));
    EXPECT_EQ(Rows().size(), 2u);
    // Keeps the address of the surviving row. The poster is at index 1 behind the newer robot and
    // moves to index 0 after the deletion; the same address there shows that the row object was
    // kept.
    HistoryItem* posterRow = Rows()[1];
    ASSERT_TRUE(Press("HistoryDelete:robot"));
    ASSERT_TRUE(NativeDialog::Answer("Delete"));
    RunFrames(1);
    EXPECT_FALSE(fs::exists(Root() / "robot"));
    EXPECT_TRUE(fs::is_directory(Root() / "poster"));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0], posterRow) << "the other rows are not rebuilt";
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

// Leaves the view in the unusual order: the state ends first and its screenshot preview closes
// later. The preview's back button must then not bring back the canvas of a state that is no
// longer current.
TEST_F(HistoryTest, LeavingTheViewWithAScreenshotPreviewOpenLeavesTheMainScreenWhole) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(View("robot"));
    ASSERT_NO_FATAL_FAILURE(OpenHistory());
    ASSERT_TRUE(Press("HistoryOpen:robot"));
    ASSERT_TRUE(RunUntil([&] { return LockContentHandler::isLockNow.get(); }));
    EXPECT_NE(runtime->Find("ViewArrowPanel"), nullptr) << "its arrows move the locked model";
    ASSERT_TRUE(Press("ViewCaptureButton"));
    ASSERT_TRUE(RunUntil([&] { return runtime->Find("PreviewCapturePanel") != nullptr; }));
    // The back key leaves the view; the preview closes through its own button afterwards.
    Input::PressKey(KeyCode::Escape);
    // Press and release are both queued before the one frame runs, so a quick tap has to be enough
    // to leave the view.
    Input::ReleaseKey(KeyCode::Escape);
    RunFrames(1);
    EXPECT_FALSE(LockContentHandler::isLockNow);
    EXPECT_EQ(CurrentState(),
              static_cast<IState*>(MainSceneStateManager::GetStateByType<MainState>().get()));
    ASSERT_TRUE(Press("CaptureBackButton"));
    // In the test above the same button shows this canvas again, because there the view is still
    // the current state.
    EXPECT_EQ(runtime->Find("ViewContentCanvas"), nullptr);
    for (const char* shown : {"TopBar", "MainPanel", "OptionPanelButton"}) {
        EXPECT_NE(runtime->Find(shown), nullptr) << shown;
    }
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

// Puts four kinds of folder side by side: poster with a full record, stray with no tag file,
// damaged with an unreadable one, and moved with a record that points elsewhere. Each must get a
// row, but only a readable record makes it possible to open one.
TEST_F(HistoryTest, FoldersWithoutARecordAndFoldersGoneMeanwhileOpenNothing) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(View("poster"));
    // Beside the road's folder: one with nothing in it, one whose tag file is damaged.
    fs::create_directories(Root() / "stray");
    fs::create_directories(Root() / "damaged");
    // The text breaks off inside a string, so it is not valid JSON and yields no record. The file
    // name is the one the cache uses, so the file is found and read.
    std::ofstream(Root() / "damaged" / (std::string(AssetDirectory::kTagFileStem) + ".txt"))
        << R"({"MarkerName": "Dam)";
    // And one whose record names a folder elsewhere, as a record kept from another data folder.
    fs::create_directories(Root() / "moved");
    std::ofstream(Root() / "moved" / (std::string(AssetDirectory::kTagFileStem) + ".txt"))
        << R"({"MarkerName": "Moved", "MarkerFolderPath": "/elsewhere/moved"})";
    ASSERT_NO_FATAL_FAILURE(OpenHistory());
    std::vector<HistoryItem*> rows = Rows();
    ASSERT_EQ(rows.size(), 4u) << "every folder has a row";
    for (HistoryItem* row : rows) {
        // For stray and damaged this is false: their rows carry no marker data, their open button
        // is disabled, and the folder's name stands in for the marker's.
        const bool hasRecord = row->folderName() == "poster" || row->folderName() == "moved";
        EXPECT_EQ(row->markerData != nullptr, hasRecord) << row->folderName();
        EXPECT_EQ(row->openButton->interactable, hasRecord) << row->folderName();
        if (!hasRecord) {
            EXPECT_EQ(row->nameText->text, row->folderName());
        }
    }
    // Without a record the delete removes the folder itself.
    ASSERT_TRUE(Press("HistoryDelete:damaged"));
    ASSERT_TRUE(NativeDialog::Answer("Delete"));
    RunFrames(1);
    EXPECT_FALSE(fs::exists(Root() / "damaged"));
    // The record's folder is not this one: the row's own folder goes all the same.
    ASSERT_TRUE(Press("HistoryDelete:moved"));
    ASSERT_TRUE(NativeDialog::Answer("Delete"));
    RunFrames(1);
    EXPECT_FALSE(fs::exists(Root() / "moved"));
    // Of the four rows, damaged and moved are gone; poster and stray remain.
    EXPECT_EQ(Rows().size(), 2u);

    // A folder that went while the list was shown opens nothing, and its row goes.
    fs::remove_all(Root() / "poster");
    HistoryItem* poster = nullptr;
    for (HistoryItem* row : Rows()) {
        // Keeps the match while the loop goes on, and stays null if there is none, which the
        // assertion below catches.
        poster = row->folderName() == "poster" ? row : poster;
    }
    ASSERT_NE(poster, nullptr);
    // Called directly instead of through Press, so the frame that Press would have run follows by
    // hand.
    poster->ViewContent();
    RunFrames(1);
    // Nothing is opened anywhere in this test, so the total itself has to be zero.
    EXPECT_EQ(Count("history_opened"), 0);
    EXPECT_EQ(CurrentState(),
              static_cast<IState*>(MainSceneStateManager::GetStateByType<MainState>().get()));
    EXPECT_NE(runtime->Find("HistoryPanel"), nullptr);
    // Only stray is left: the poster's row went when opening it found no folder.
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_FALSE(fs::exists(Root() / "poster")) << "nothing was made again";
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

// Covers deleting the cache while its files are in use by content on screen. The content is
// brought up again behind the open list, then everything is deleted with one button.
TEST_F(HistoryTest, DeleteAllWhileContentIsShownTakesTheContentDownFirst) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(View("poster"));
    ASSERT_NO_FATAL_FAILURE(OpenHistory());
    ASSERT_EQ(Rows().size(), 1u);
    // The print comes into view behind the open list.
    const int shown = Count("content_shown");
    tracker->SetStatus("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(RunUntil([&] { return Count("content_shown") > shown; }, std::chrono::seconds(30)));
    auto* spawner = MainSceneControl::Instance.get()->contentSpawner.TryGet();
    // Makes sure that there is content to take down; without it the check after the deletion would
    // prove nothing.
    ASSERT_TRUE(spawner->CurrentLoaded());

    ASSERT_TRUE(Press("HistoryDeleteAllButton"));
    RunFrames(1);
    EXPECT_FALSE(spawner->CurrentLoaded());
    // The root folder itself goes, not just what is in it, so the list opened again below also has
    // to cope with a missing root.
    EXPECT_FALSE(fs::exists(Root()));
    EXPECT_TRUE(Rows().empty());
    EXPECT_NE(runtime->Find("HistoryPanel"), nullptr) << "the screen stays open";

    // Nothing comes back until new content is viewed.
    tracker->SetStatus("poster", TrackingStatus::NoPose);
    // Gives the viewer a few frames to take in the lost target before the list is closed and
    // opened again.
    RunFrames(3);
    ASSERT_TRUE(Press("HistoryExitButton"));
    ASSERT_NO_FATAL_FAILURE(OpenHistory());
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

// Reopens a record whose content belongs in the camera feed scene, so success shows as a scene
// change and not as a lock. The record is built from JSON here instead of being fetched by viewing
// a print.
TEST_F(HistoryTest, CameraFeedMarkerReopensInItsScene) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    const std::string camfeed =
        R"({"id": 404, "marker_name": "Mascot", "type": "video_alpha", "folder_name": "mascot",
            "mode": "online", "target_id": "9d2b", "is_camfeed": "yes",
            "camfeed_type": "portrait_lanscape", "camfeed_start": "front_to_back",
            "camfeed_move": "yes", "camfeed_zoom": "yes", "lock_screen": "notlock",
            "marker_video_playlist": []})";
    // The constructor takes the whole reply, so the marker's fields are wrapped in the msg and
    // marker_data envelope. The id passed beside it equals target_id in the data.
    auto record = std::make_shared<MarkerData>(
        Json::ParseObject(R"({"msg":"success","marker_data":)" + camfeed + "}"), "9d2b");
    ASSERT_TRUE(record->IsCamfeedContent);
    // Made current on the road: its folder and tag file are the cache's own.
    MarkerDataProcessor::SetCurrentMarkerData(record);
    ASSERT_NO_FATAL_FAILURE(OpenHistory());
    ASSERT_EQ(Rows().size(), 1u);
    // The folder name is read from the row, so the test does not depend on how the cache derives
    // it from the record.
    ASSERT_TRUE(Press("HistoryOpen:" + Rows()[0]->folderName()));
    RunFrames(2);
    // The event list reaches back to startup, so any matching entry will do. The check for empty
    // fields comes first because fields[0] must not be read without an entry.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const TraceEvent& e) {
        return e.name == "scene_loaded" && !e.fields.empty() &&
               e.fields[0].second == TraceValue(std::string(app::kCamfeedScene));
    }));
    ASSERT_TRUE(UserData::CurrentMarkerData());
    EXPECT_EQ(UserData::CurrentMarkerData()->MarkerName, "Mascot");
    EXPECT_TRUE(UserData::CurrentMarkerData()->IsCamfeedContent);
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

// Runs without the app, on a scratch folder of its own. The process id and the clock reading in
// its name keep runs at the same time from sharing it.
TEST(HistoryFoldersTest, ListsOnlyFoldersNewestFirstAndNothingWithoutARoot) {
    const fs::path root =
        fs::temp_directory_path() /
        ("lumora-history-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // The folder has not been created yet: a missing root gives an empty list and no error.
    EXPECT_TRUE(HistoryState::ListMarkerFolders(root.string()).empty());
    for (const char* name : {"first", "second", "third"}) {
        fs::create_directories(root / name);
        // Folder times are the file system's: apart by more than its clock's step.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::ofstream(root / "loose.txt") << "not a folder";
    // Following the link would lead to a real directory, so a plain directory test would list it.
    // Neither the link nor the loose file may appear in the names.
    fs::create_directory_symlink(root / "first", root / "link");
    std::vector<std::string> names;
    for (const HistoryFolder& folder : HistoryState::ListMarkerFolders(root.string())) {
        names.push_back(folder.name);
        EXPECT_EQ(folder.path, (root / folder.name).string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"third", "second", "first"}));
    fs::remove_all(root);
}

// One sorting case. In the entries below, the second value is the name compared with expected and
// the third is the time sorted by; the first stays empty, since the order does not depend on it.
struct OrderCase {
    const char* name;
    std::vector<HistoryFolder> listed; // as the file system lists them
    std::vector<std::string> expected;
};

class HistoryOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(HistoryOrderTest, NewestFirstAndEqualTimesInListingOrder) {
    // A copy, because GetParam() is const and the sort works in place.
    std::vector<HistoryFolder> folders = GetParam().listed;
    HistoryState::SortNewestFirst(folders);
    std::vector<std::string> names;
    for (const HistoryFolder& f : folders) {
        names.push_back(f.name);
    }
    EXPECT_EQ(names, GetParam().expected);
}

// In the second case y with time 7 comes first, and x, z and w, all at 5, stay as listed. Names
// out of alphabetical order, such as w after z and q before p, expose a sort that breaks ties by
// name. The lambda makes the case name part of the test name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryOrderTest,
    ::testing::Values(
        OrderCase{"three_times", {{"", "a", 1}, {"", "b", 3}, {"", "c", 2}}, {"b", "c", "a"}},
        OrderCase{"equal_times_keep_listing",
                  {{"", "x", 5}, {"", "y", 7}, {"", "z", 5}, {"", "w", 5}},
                  {"y", "x", "z", "w"}},
        OrderCase{"all_equal", {{"", "q", 1}, {"", "p", 1}}, {"q", "p"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumora::test
