/*
 * Starts the registered app on its first scene and steps it a frame at a time, checking which
 * scene, state and canvases are live after each step. The fixture's constructor only registers the
 * app and asks for the first scene, so a test must run frames before it looks: one reaches
 * Permission, a second reaches Main. The helpers read the state manager's static members and the
 * current runtime, so what they report changes with each scene load.
 */
#include <string>
#include <vector>

#include "AppRegistration.h"
#include "EngineFixture.h"
#include "Settings.h"
#include "camfeed/CamfeedState.h"
#include "camfeed/CamfeedStateManager.h"
#include "context/UserData.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "states/CheckVersionState.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/ViewContentState.h"
#include "tracking/CamfeedSceneControl.h"
#include "tracking/MainSceneControl.h"
#include "tracking/PermissionSceneControl.h"

namespace lumora::test {
namespace {

// Empty when there is no current state, or when it is not a Component.
std::string CurrentStateName() {
    auto state = MainSceneStateManager::CurrentState.get().As<Component>();
    return state ? state->GetTypeName() : "";
}

// Names come in the dictionary's own iteration order, and the first test compares them as an
// ordered list.
std::vector<std::string> RegisteredStates() {
    std::vector<std::string> names;
    for (const auto& [type, state] : MainSceneStateManager::stateDict->entries()) {
        names.push_back(state.As<Component>()->GetTypeName());
    }
    return names;
}

bool CanvasShown(const std::string& name) {
    return Runtime::Current().Find(name) != nullptr;
}

class StartupTest : public EngineTest {
protected:
    StartupTest() {
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
    }
};

TEST_F(StartupTest, PermissionSceneMakesTheUserContextThenMainStartsTheVersionCheck) {
    RunFrames(1);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Permission");
    EXPECT_TRUE(SceneControl::Instance.get().As<PermissionSceneControl>());
    ASSERT_TRUE(UserData::Instance.get());
    // Held across the load so that the later comparison proves it is the same object, not an equal
    // new one.
    const Ref<UserData> userData = UserData::Instance.get();
    ASSERT_TRUE(UserData::UserSettings.get());
    EXPECT_EQ(UserData::UserSettings.get()->appVersionNumber, app::kAppVersionNumber);

    RunFrames(1);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
    EXPECT_TRUE(MainSceneControl::Instance.get());
    EXPECT_EQ(UserData::Instance.get(), userData) << "the user context survived the load";
    EXPECT_EQ(RegisteredStates(),
              (std::vector<std::string>{"CheckVersionState", "MainState", "ViewContentState"}));
    EXPECT_EQ(CurrentStateName(), "CheckVersionState");
    EXPECT_TRUE(CanvasShown("CheckVersionCanvas"));
    EXPECT_FALSE(CanvasShown("MainCanvas"));
    EXPECT_FALSE(CanvasShown("ViewContentCanvas"));
    EXPECT_TRUE(FindComponentOfType<CloudRecognizer>()->IsScanning());
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

TEST_F(StartupTest, UserContextSurvivesTheCamfeedSceneAndTheReturn) {
    RunFrames(2);
    ASSERT_EQ(SceneManager::GetActiveScene().name(), "Main");
    const Ref<UserData> userData = UserData::Instance.get();
    const auto settings = UserData::UserSettings.get();
    // A value to recognise later: reading 0.5 again after the return to Main shows the settings
    // were not rebuilt.
    settings->ZoomSpeed = 0.5f;
    // Kept past its scene's end: this reference must test false later, even though a new MainState
    // is then registered.
    const Ref<MainState> firstMain = MainSceneStateManager::GetStateByType<MainState>();

    SceneManager::LoadScene("Camfeed");
    RunFrames(1);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Camfeed");
    EXPECT_EQ(UserData::Instance.get(), userData);
    EXPECT_EQ(UserData::UserSettings.get(), settings);
    EXPECT_FALSE(MainSceneControl::Instance.get());
    // The dictionary is static, so leaving Main has to empty it or stale states would remain.
    EXPECT_TRUE(MainSceneStateManager::stateDict->empty());
    ASSERT_TRUE(CamfeedSceneControl::camInstance.get());
    EXPECT_TRUE(CamfeedStateManager::CurrentState.get().As<CamfeedState>());

    // The version check passed in the meantime: the main scene now opens on the main state.
    UserData::AppVerChecked = true;
    CamfeedSceneControl::camInstance.get()->ExitCamFeed();
    RunFrames(1);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
    EXPECT_EQ(UserData::Instance.get(), userData);
    EXPECT_FLOAT_EQ(UserData::UserSettings.get()->ZoomSpeed, 0.5f);
    EXPECT_EQ(RegisteredStates().size(), 3u);
    EXPECT_FALSE(firstMain);
    EXPECT_EQ(CurrentStateName(), "MainState");
    EXPECT_FALSE(CanvasShown("CheckVersionCanvas"));
    EXPECT_TRUE(CanvasShown("MainCanvas"));
    // A second user context made on the way back would give 2 here.
    EXPECT_EQ(FindComponentsOfType<UserData>(true).size(), 1u);
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

TEST_F(StartupTest, EachStartOfTheAppChecksTheVersionAgain) {
    // Set after the constructor's load request but before the first frame. Startup must still
    // enter the version check, whereas the same flag set during Camfeed leads straight to
    // MainState.
    UserData::AppVerChecked = true;
    RunFrames(2);
    EXPECT_EQ(CurrentStateName(), "CheckVersionState");
}

} // namespace
} // namespace lumora::test
