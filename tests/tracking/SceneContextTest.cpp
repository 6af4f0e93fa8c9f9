/*
 * Checks how a scene prepares its user context, settings and controllers: making a record current,
 * restoring and saving settings, and switching cloud scanning. Settings travel from stored
 * preferences into an AppSettings object and back when the app goes away. Controllers are built in
 * small scenes inside a BuildScope, so that their fields are set before their set-up runs. Tests
 * then read the static Instance references to see which object is in charge and whether it let go
 * when destroyed.
 */
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "EngineFixture.h"
#include "HttpEngineTest.h"
#include "PanelTrace.h"
#include "backend/BackendSettings.h"
#include "backend/MarkerDataPoster.h"
#include "cache/AssetDirectory.h"
#include "cache/MarkerLoader.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/engine/Preferences.h"
#include "platform/engine/Runtime.h"
#include "states/MainSceneStateManager.h"
#include "states/QRState.h"
#include "tracking/MainSceneControl.h"
#include "tracking/MarkerDataProcessor.h"
#include "tracking/PermissionSceneControl.h"

namespace lumora::test {
namespace {

class SceneContextTest : public EngineTest {};

// Making a record current is the pipeline's one step: its cache folder and tag file, the
// published current marker, and a view count for every kind but the plain model.
class MakeCurrentTest : public HttpEngineTest {};

TEST_F(MakeCurrentTest, SetsUpTheCachePublishesAndCountsViewsOfTheKindsThatCount) {
    server.Serve("/v2/api/plus_view", TestReply::Body("{}"));
    BackendSettings::backendBaseUrl = server.Url("");
    // The component only has to exist in the scene: SetCurrentMarkerData is static and is handed
    // no poster.
    GameObject::Create("Poster").AddComponent<MarkerDataPoster>();
    // Five records but four expected requests: "3dmodel" is not counted, while "3dmodel_video" is.
    // The last entry repeats the first type with the same id, which shows that a repeat is counted
    // again.
    for (const char* type : {"video_mp4", "3dmodel", "video_alpha", "3dmodel_video", "video_mp4"}) {
        auto data = std::make_shared<MarkerData>();
        data->BackendMarkerID = 77;
        data->MarkerName = "Castle";
        data->MarkerType = type;
        MarkerDataProcessor::SetCurrentMarkerData(data);
        EXPECT_EQ(UserData::CurrentMarkerData(), data);
        // The call writes the folder into the record itself, built from the download path and the
        // marker name; the type plays no part in it.
        EXPECT_EQ(data->MarkerFolderPath, AssetDirectory::GetDownloadContentPath() + "/Castle");
        EXPECT_TRUE(std::filesystem::exists(data->MarkerFolderPath + "/Tag_[DoNotRemove]_.txt"));
    }
    const auto current = UserData::CurrentMarkerData();
    MarkerDataProcessor::SetCurrentMarkerData(nullptr);
    EXPECT_EQ(UserData::CurrentMarkerData(), current) << "none changes nothing";
    // The view counts are sent by running tasks, so the list of requests is complete only when no
    // task is left.
    ASSERT_TRUE(RunUntil([&] { return runtime->runningTaskCount() == 0; }));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/v2/api/plus_view");
    EXPECT_EQ(requests[0].query, "id=77");
}

// A settings asset whose values differ from every stored value the tests write.
std::shared_ptr<AppSettings> Asset() {
    // Each call makes a new object, so a test can change one and compare it with a fresh one.
    // LanguageSetting is left at its default, which the test without stored keys expects to be
    // Thai.
    auto asset = std::make_shared<AppSettings>();
    asset->CacheContent = true;
    asset->CacheVideoContent = false;
    asset->RecordMic = false;
    asset->DownscaleRatio = 2.0f;
    asset->ZoomSpeed = 0.01f;
    asset->MoveSpeed = 0.001f;
    asset->SpeedOneFingerDragX = 0.1f;
    asset->SpeedOneFingerDragY = 0.1f;
    return asset;
}

// The settings are assigned while the scope is open, so the component already has them when it
// starts. Tests call Initialize() themselves, because there is no scene controller here to do it.
UserData& MakeUserData(const std::string& name, std::shared_ptr<AppSettings> settings) {
    BuildScope scope;
    auto& userData = GameObject::Create(name).AddComponent<UserData>();
    userData.userSettings = std::move(settings);
    return userData;
}

// One row of the settings table: store writes the preference and read turns the matching setting
// into a double, so a single comparison serves flags, numbers and the language. PrintTo makes
// GoogleTest show the name in its messages.
struct StoredCase {
    std::string name;
    std::function<void()> store;
    std::function<double(const AppSettings&)> read;
    double expected;
    friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsFromDeviceTest : public EngineTest,
                               public ::testing::WithParamInterface<StoredCase> {};

TEST_P(SettingsFromDeviceTest, StoredValueReplacesTheAssetValue) {
    const auto& c = GetParam();
    // The preference must be stored first, because GetAppSettingFromDevice copies the values at
    // the moment it is called.
    c.store();
    auto asset = Asset();
    asset->GetAppSettingFromDevice();
    // The exact comparison works because the stored fractions, such as 0.25 and 3.5, are the same
    // in float and double. A value like 0.1f would not equal 0.1 and would fail here.
    EXPECT_DOUBLE_EQ(c.read(*asset), c.expected);
}

// Flags are stored as integers, and the values 2 and -3 must read as true just as 1 does. The
// keys, including the spelling "Reccord_Mic", have to match those the settings use. The last
// argument turns each name into part of a test name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsFromDeviceTest,
    ::testing::Values(
        StoredCase{"CacheContentTwoIsTrue", [] { Preferences::SetInt("Cache_Content", 2); },
                   [](const AppSettings& s) { return s.CacheContent ? 1.0 : 0.0; }, 1.0},
        StoredCase{"CacheContentZeroIsFalse", [] { Preferences::SetInt("Cache_Content", 0); },
                   [](const AppSettings& s) { return s.CacheContent ? 1.0 : 0.0; }, 0.0},
        StoredCase{"CacheVideo", [] { Preferences::SetInt("Cache_Video", 1); },
                   [](const AppSettings& s) { return s.CacheVideoContent ? 1.0 : 0.0; }, 1.0},
        StoredCase{"RecordMic", [] { Preferences::SetInt("Reccord_Mic", -3); },
                   [](const AppSettings& s) { return s.RecordMic ? 1.0 : 0.0; }, 1.0},
        StoredCase{"Downscale", [] { Preferences::SetFloat("ARHeadDownscale", 3.5f); },
                   [](const AppSettings& s) { return s.DownscaleRatio; }, 3.5},
        StoredCase{"ZoomSpeed", [] { Preferences::SetFloat("ZoomSpeed", 0.25f); },
                   [](const AppSettings& s) { return s.ZoomSpeed; }, 0.25},
        StoredCase{"MoveSpeed", [] { Preferences::SetFloat("MoveSpeed", 0.5f); },
                   [](const AppSettings& s) { return s.MoveSpeed; }, 0.5},
        StoredCase{"DragX", [] { Preferences::SetFloat("DragX", 0.75f); },
                   [](const AppSettings& s) { return s.SpeedOneFingerDragX; }, 0.75},
        StoredCase{"DragY", [] { Preferences::SetFloat("DragY", 1.5f); },
                   [](const AppSettings& s) { return s.SpeedOneFingerDragY; }, 1.5},
        StoredCase{"Language", [] { Preferences::SetInt("Language", 1); },
                   [](const AppSettings& s) { return static_cast<double>(s.LanguageSetting); },
                   1.0}),
    [](const auto& info) { return info.param.name; });

TEST_F(SceneContextTest, SettingsWithoutStoredKeysKeepTheAssetValues) {
    // An unrelated key keeps the store from being empty, so the settings have to look for their
    // own keys instead of just checking whether anything is stored.
    Preferences::SetInt("Unrelated", 7);
    auto asset = Asset();
    // The version number is not among the stored settings, so reading them must leave it as it is.
    asset->appVersionNumber = 12;
    asset->GetAppSettingFromDevice();
    const auto fresh = Asset();
    EXPECT_TRUE(asset->CacheContent);
    EXPECT_FALSE(asset->CacheVideoContent);
    EXPECT_FALSE(asset->RecordMic);
    EXPECT_EQ(asset->appVersionNumber, 12);
    EXPECT_FLOAT_EQ(asset->DownscaleRatio, fresh->DownscaleRatio);
    EXPECT_FLOAT_EQ(asset->ZoomSpeed, fresh->ZoomSpeed);
    EXPECT_FLOAT_EQ(asset->MoveSpeed, fresh->MoveSpeed);
    EXPECT_FLOAT_EQ(asset->SpeedOneFingerDragX, fresh->SpeedOneFingerDragX);
    EXPECT_FLOAT_EQ(asset->SpeedOneFingerDragY, fresh->SpeedOneFingerDragY);
    EXPECT_EQ(asset->LanguageSetting, LanguageSetting::Thai);
}

// The runtime is passed to notify as an argument because the table is built before the fixture has
// one. The saves flag is expected of both the keys and the file on disk.
struct NotificationCase {
    std::string name;
    std::function<void(Runtime&)> notify;
    bool saves;
    friend void PrintTo(const NotificationCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsSavedTest : public EngineTest,
                          public ::testing::WithParamInterface<NotificationCase> {};

TEST_P(SettingsSavedTest, WritesAllNineKeysOnlyWhenTheAppGoesAway) {
    const auto& c = GetParam();
    auto asset = Asset();
    // These three differ from what Asset() gives, so the values checked at the end must come from
    // the live settings.
    asset->RecordMic = true;
    asset->ZoomSpeed = 0.5f;
    asset->LanguageSetting = LanguageSetting::English;
    MakeUserData("UserData", asset).Initialize();
    RunFrames(1);
    std::error_code ignored;
    // Removes a file that the set-up may have written, so one found later can only come from the
    // notification. With the error_code overload a failed removal does not throw.
    std::filesystem::remove(Preferences::FilePath(), ignored);

    c.notify(*runtime);

    const char* keys[] = {"Cache_Content",   "Cache_Video", "Reccord_Mic",
                          "ARHeadDownscale", "ZoomSpeed",   "MoveSpeed",
                          "DragX",           "DragY",       "Language"};
    for (const char* key : keys) {
        EXPECT_EQ(Preferences::HasKey(key), c.saves) << key;
    }
    EXPECT_EQ(std::filesystem::exists(Preferences::FilePath()), c.saves)
        << "saved settings are put on disk at once";
    if (c.saves) {
        // The default of -1 tells a missing key from a stored 0, which is a valid value for a flag
        // such as Cache_Video.
        EXPECT_EQ(Preferences::GetInt("Cache_Content", -1), 1);
        EXPECT_EQ(Preferences::GetInt("Cache_Video", -1), 0);
        EXPECT_EQ(Preferences::GetInt("Reccord_Mic", -1), 1);
        EXPECT_FLOAT_EQ(Preferences::GetFloat("ARHeadDownscale"), 2.0f);
        EXPECT_FLOAT_EQ(Preferences::GetFloat("ZoomSpeed"), 0.5f);
        EXPECT_FLOAT_EQ(Preferences::GetFloat("MoveSpeed"), 0.001f);
        EXPECT_FLOAT_EQ(Preferences::GetFloat("DragX"), 0.1f);
        EXPECT_FLOAT_EQ(Preferences::GetFloat("DragY"), 0.1f);
        EXPECT_EQ(Preferences::GetInt("Language", -1), 1);
    }
}

// The arguments run opposite ways: focus false and pause true both mean that the app goes away and
// must save. The two reverse notifications must write nothing.
INSTANTIATE_TEST_SUITE_P(
    Notifications, SettingsSavedTest,
    ::testing::Values(NotificationCase{"FocusLost", [](Runtime& r) { r.NotifyFocus(false); }, true},
                      NotificationCase{"Paused", [](Runtime& r) { r.NotifyPause(true); }, true},
                      NotificationCase{"Quit", [](Runtime& r) { r.Quit(); }, true},
                      NotificationCase{"FocusGained", [](Runtime& r) { r.NotifyFocus(true); },
                                       false},
                      NotificationCase{"Resumed", [](Runtime& r) { r.NotifyPause(false); }, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(SceneContextTest, FirstUserDataStaysAndALaterCopyGivesWay) {
    Preferences::SetFloat("ZoomSpeed", 0.3f);
    auto first = Asset();
    auto& survivor = MakeUserData("UserData", first);
    survivor.Initialize();
    EXPECT_EQ(UserData::Instance.get().TryGet(), &survivor);
    EXPECT_EQ(UserData::UserSettings.get(), first);
    EXPECT_FLOAT_EQ(first->ZoomSpeed, 0.3f) << "settings restored from the stored preferences";

    auto second = Asset();
    auto& copy = MakeUserData("UserData (copy)", second);
    // A plain reference would dangle once the copy is destroyed, whereas the Ref can still be
    // asked whether its object exists.
    const Ref<UserData> copyRef = copy;
    copy.Initialize();
    // The copy's object is gone only after a frame has run.
    RunFrames(1);
    EXPECT_FALSE(copyRef);
    EXPECT_EQ(UserData::Instance.get().TryGet(), &survivor);
    EXPECT_EQ(UserData::UserSettings.get(), first);
    EXPECT_FLOAT_EQ(second->ZoomSpeed, 0.01f) << "the copy never read the stored preferences";

    // A second Initialize of the survivor changes nothing.
    first->ZoomSpeed = 0.9f;
    // Reading the preferences again would put the stored 0.3 back in place of 0.9.
    survivor.Initialize();
    EXPECT_FLOAT_EQ(first->ZoomSpeed, 0.9f);
}

// The pieces of a scene that a scene controller sets up.
struct ControlledScene {
    // Both pointers refer to objects owned by the scene and must not be used after those are
    // destroyed.
    GameObject* loading = nullptr;
    SceneControl* control = nullptr;
};

// Builds a scene around the given controller type and lets its set-up run when the scope closes on
// return. Without user data no UserData object is made. Without a processor the processor object
// still exists, but the controller's field stays unset, which is the case its error report is
// about.
template <class Control>
ControlledScene BuildControlledScene(bool withUserData, bool withProcessor = true) {
    ControlledScene out;
    BuildScope scope;
    out.loading = &GameObject::Create("LoadingCanvas");
    if (withUserData) {
        GameObject::Create("UserData").AddComponent<UserData>().userSettings = Asset();
    }
    auto& processorObject = GameObject::Create("MarkerDataProcessor");
    processorObject.AddComponent<MarkerLoader>();
    auto& processor = processorObject.AddComponent<MarkerDataProcessor>();
    auto& object = GameObject::Create("SceneControl");
    auto& ui = object.AddComponent<UIControl>();
    ui.loadingCanvas = *out.loading;
    auto& control = object.AddComponent<Control>();
    control.uiControl = ui;
    if (withProcessor) {
        control.markerDataProcessor = processor;
    }
    out.control = &control;
    return out;
}

TEST_F(SceneContextTest, ControllerCreationSetsUpTheUserContextAndUIControl) {
    auto scene = BuildControlledScene<PermissionSceneControl>(true);
    EXPECT_EQ(SceneControl::Instance.get().TryGet(), scene.control);
    ASSERT_TRUE(UserData::Instance.get());
    EXPECT_TRUE(UserData::Instance.get()->isInitialized);
    EXPECT_EQ(UIControl::_LoadingCanvas.get().TryGet(), scene.loading);

    // From here on scene.control must not be used; only the static reference is read, to see that
    // it was cleared.
    Object::Destroy(scene.control->gameObject());
    RunFrames(1);
    EXPECT_FALSE(SceneControl::Instance.get());
}

TEST_F(SceneContextTest, ControllerWithoutUserDataReportsItAndGoesOn) {
    // Has to exist before the scene is built, because the error is reported during the
    // controller's set-up.
    PanelTrace trace;
    auto scene = BuildControlledScene<PermissionSceneControl>(false);
    EXPECT_TRUE(PanelTrace::HasError("PermissionSceneControl Userdata is null"));
    EXPECT_FALSE(UserData::Instance.get());
    EXPECT_EQ(UIControl::_LoadingCanvas.get().TryGet(), scene.loading);
}

TEST_F(SceneContextTest, ControllerWithoutProcessorStopsItsSetUp) {
    PanelTrace trace;
    // The set-up goes from the user context to the processor check and then to the UI, so a
    // missing processor leaves the first done and the last undone.
    BuildControlledScene<PermissionSceneControl>(true, false);
    EXPECT_TRUE(PanelTrace::HasError("PermissionSceneControl MarkerDataProcessor is null!!"));
    EXPECT_TRUE(UserData::Instance.get()) << "the user context comes first";
    EXPECT_EQ(UIControl::_LoadingCanvas.get().TryGet(), nullptr) << "the UI is not set up";
}

TEST_F(SceneContextTest, ForceCancelHidesTheLoadingDisplay) {
    PanelTrace trace;
    auto scene = BuildControlledScene<PermissionSceneControl>(true);
    // The display is shown first, so that the cancel has something to hide.
    UIControl::EnableLoadingCanvas(true, "Test");
    ASSERT_TRUE(scene.loading->activeSelf());
    scene.control->ForceCancelAllProcess();
    EXPECT_FALSE(scene.loading->activeSelf());
    EXPECT_TRUE(PanelTrace::Has("UIControl DisableLoadingCanvas from : PermissionSceneControl "
                                "OnForceCancel"));
}

// The main scene's controller with its cloud recognition component and an empty manager.
struct MainControl {
    MainSceneControl* control = nullptr;
    CloudRecognizer* cloud = nullptr;
};

// Wires in the state manager and the cloud recognizer, which the builder above does not provide.
// It makes no UserData, so tests using it also run the controller without one. Scanning is already
// on when it returns.
MainControl BuildMainControl() {
    MainControl out;
    BuildScope scope;
    out.cloud = &GameObject::Create("Cloud").AddComponent<CloudRecognizer>();
    auto& manager = GameObject::Create("StateManager").AddComponent<MainSceneStateManager>();
    auto& processorObject = GameObject::Create("MarkerDataProcessor");
    processorObject.AddComponent<MarkerLoader>();
    auto& processor = processorObject.AddComponent<MarkerDataProcessor>();
    auto& object = GameObject::Create("SceneControl");
    auto& ui = object.AddComponent<UIControl>();
    ui.loadingCanvas = GameObject::Create("LoadingCanvas");
    auto& control = object.AddComponent<MainSceneControl>();
    control.markerDataProcessor = processor;
    control.uiControl = ui;
    control.mainSceneStateManager = manager;
    control.cloudBehave = *out.cloud;
    out.control = &control;
    return out;
}

TEST_F(SceneContextTest, MainSceneStartsScanningAndFollowsTheAppFocus) {
    PanelTrace trace;
    auto scene = BuildMainControl();
    EXPECT_EQ(MainSceneControl::Instance.get().TryGet(), scene.control);
    EXPECT_EQ(SceneControl::Instance.get().TryGet(), scene.control);
    EXPECT_TRUE(MainSceneStateManager::Instance.get()) << "the controller started the states";
    EXPECT_TRUE(scene.cloud->IsScanning());
    EXPECT_TRUE(PanelTrace::Has("SetCloudTracking True from : MainSceneControl Awake()"));

    // The change is checked without running a frame, so the controller has to react inside the
    // notification.
    runtime->NotifyFocus(false);
    EXPECT_FALSE(scene.cloud->IsScanning());
    EXPECT_TRUE(PanelTrace::Has("SetCloudTracking False from : MainSceneControl On "
                                "ApplicationFocus()"));
    runtime->NotifyFocus(true);
    EXPECT_TRUE(scene.cloud->IsScanning());

    Object::Destroy(scene.control->gameObject());
    RunFrames(1);
    // The controller is registered under both its own type and the base type, so both references
    // have to be cleared.
    EXPECT_FALSE(MainSceneControl::Instance.get());
    EXPECT_FALSE(SceneControl::Instance.get());
}

// The expected result is the request when both QR flags are clear, and the earlier state when at
// least one is set.
struct CloudCase {
    std::string name;
    bool scanningBefore;
    bool reading;
    bool showing;
    bool request;
    bool scanningAfter;
    friend void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }
};

class SetCloudTrackingTest : public EngineTest, public ::testing::WithParamInterface<CloudCase> {};

TEST_P(SetCloudTrackingTest, SwitchesOnlyWhileNoQRCodeIsReadOrShown) {
    const auto& c = GetParam();
    auto scene = BuildMainControl();
    // Sets the starting state through the method under test, so it has to come before the flags,
    // which would block it. It is needed because the scene starts with scanning on, while some
    // cases start with it off.
    scene.control->SetCloudTracking(c.scanningBefore, "Test");
    QRState::SetReadingQRCode(c.reading);
    QRState::SetIsShowingQRMsg(c.showing);
    scene.control->SetCloudTracking(c.request, "Test");
    EXPECT_EQ(scene.cloud->IsScanning(), c.scanningAfter);
}

// The request is the opposite of the starting state in each case, so a blocked switch cannot pass
// for one that was carried out: "OnBlockedWhileReading" starts off, asks for on and must stay off.
INSTANTIATE_TEST_SUITE_P(
    QRFlags, SetCloudTrackingTest,
    ::testing::Values(CloudCase{"OnWhenFree", false, false, false, true, true},
                      CloudCase{"OffWhenFree", true, false, false, false, false},
                      CloudCase{"OnBlockedWhileReading", false, true, false, true, false},
                      CloudCase{"OffBlockedWhileReading", true, true, false, false, true},
                      CloudCase{"OnBlockedWhileShowing", false, false, true, true, false},
                      CloudCase{"OffBlockedWhileBoth", true, true, true, false, true}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace lumora::test
