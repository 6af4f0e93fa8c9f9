#pragma once

#include <string>
#include <vector>

#include "AppRegistration.h"
#include "EngineFixture.h"
#include "Settings.h"
#include "context/UserData.h"
#include "platform/engine/Application.h"
#include "platform/engine/Input.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Trace.h"
#include "platform/engine/UI.h"
#include "scenes/Scenes.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora::test {

// The app's main scene as the viewer builds it, entered past a version check that already
// passed in this run, with the trace recorded.
class MainSceneTest : public EngineTest {
public:
    MainSceneTest() {
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
        StartApp();
    }
    ~MainSceneTest() override { Trace::SetSink({}); }

    // A fresh start of the app on the same data folder, as after a restart.
    void RestartApp() {
        StopRuntime();
        StartRuntime();
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
        StartApp();
    }

    void StartApp() {
        Application::SetPlatformHooks(
            {[this](const std::string& url) { openedPages.push_back(url); }, {}});
        app::RegisterApp();
        auto& userData = GameObject::Create("UserData").AddComponent<UserData>();
        userData.userSettings = app::AppSettingsAsset();
        userData.Initialize();
        UserData::AppVerChecked = true;
        SceneManager::LoadScene(app::kMainScene);
        RunFrames(2);
    }

    // Helpers public, so that tables of cases can act on the fixture.
    MainState& Main() { return *MainSceneStateManager::GetStateByType<MainState>().get(); }
    AppSettings& Settings() { return *UserData::UserSettings.get(); }
    // The active object of that name, or null.
    GameObject* Find(const std::string& name) { return runtime->Find(name); }
    bool Shown(const std::string& name) { return Find(name) != nullptr; }

    // Presses the button or toggle of the active object of that name, as a finger would.
    bool Press(const std::string& name) {
        GameObject* object = Find(name);
        if (!object) {
            ADD_FAILURE() << "no active object named " << name;
            return false;
        }
        if (auto* button = object->GetComponent<Button>()) {
            return UIInput::Press(*button);
        }
        if (auto* toggle = object->GetComponent<Toggle>()) {
            return UIInput::Press(*toggle);
        }
        ADD_FAILURE() << name << " has no button or toggle";
        return false;
    }
    void PressBackKey() {
        Input::PressKey(KeyCode::Escape);
        Input::ReleaseKey(KeyCode::Escape);
        RunFrames(1);
    }

    // Events of that name whose string or bool field has that value.
    int Count(const std::string& name, const std::string& field = {},
              const TraceValue& value = {}) const {
        int n = 0;
        for (const TraceEvent& event : events) {
            if (event.name != name) {
                continue;
            }
            bool match = field.empty();
            for (const auto& [key, v] : event.fields) {
                match = match || (key == field && v == value);
            }
            n += match ? 1 : 0;
        }
        return n;
    }

    std::vector<TraceEvent> events;
    std::vector<std::string> openedPages; // what the app asked the browser to open
};

} // namespace lumora::test
