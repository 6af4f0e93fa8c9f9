/*
 * Checks that the static UIControl switches turn scene objects on and off, that hide lists return
 * to their remembered state, and that development UI disappears at start-up. The switch tests
 * build objects inside a BuildScope, put them into a control's fields and call Initialize, after
 * which the static calls reach that control without a reference to it. Results are read from
 * activeSelf, the PanelTrace log and the runtime's exception count. The hide-list tests run once
 * for capturing and once for recording, the parameter choosing the list, the switch and the
 * expected messages.
 */
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "PanelTrace.h"
#include "platform/engine/Runtime.h"
#include "ui/ARHeadUIControl.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora::test {
namespace {

class UIControlTest : public EngineTest {
protected:
    // Runs the callback while the BuildScope is still open, so the slots are filled before it
    // closes. Initialize is left to the caller, because the static switches need it first.
    UIControl& MakeControl(const std::function<void(UIControl&)>& configure) {
        BuildScope scope;
        auto& control = GameObject::Create("SceneControl").AddComponent<UIControl>();
        configure(control);
        return control;
    }
};

TEST_F(UIControlTest, SceneWideSwitchesActOnTheInitialisedSlots) {
    // Created before Initialize so that its log line is caught too.
    PanelTrace trace;
    GameObject* loading = nullptr;
    GameObject* video = nullptr;
    Button* shot = nullptr;
    Button* record = nullptr;
    auto& control = MakeControl([&](UIControl& c) {
        loading = &GameObject::Create("Loading");
        video = &GameObject::Create("Video");
        shot = &GameObject::Create("Shot").AddComponent<Button>();
        record = &GameObject::Create("Record").AddComponent<Button>();
        c.loadingCanvas = *loading;
        c.videoPanel = *video;
        c.screenShotButton = *shot;
        c.recordButton = *record;
    });
    control.Initialize();
    EXPECT_TRUE(PanelTrace::Has("UIControl Initialize called"));

    // Switching off comes first because the objects start active; the later calls then have
    // something to switch back on.
    UIControl::EnableLoadingCanvas(false, "Caller Step");
    UIControl::EnableVideoPanel(false, "");
    UIControl::EnableScreenshotButton(false, "");
    UIControl::EnableRecordButton(false, "");
    EXPECT_FALSE(loading->activeSelf());
    EXPECT_FALSE(video->activeSelf());
    EXPECT_FALSE(shot->gameObject().activeSelf());
    EXPECT_FALSE(record->gameObject().activeSelf());
    EXPECT_TRUE(PanelTrace::Has("UIControl DisableLoadingCanvas from : Caller Step"));

    UIControl::EnableLoadingCanvas(true, "");
    // The repeated call checks that enabling a canvas that is already active leaves it active.
    UIControl::EnableLoadingCanvas(true, "");
    UIControl::EnableVideoPanel(true, "");
    UIControl::EnableScreenshotButton(true, "");
    UIControl::EnableRecordButton(true, "");
    EXPECT_TRUE(loading->activeSelf());
    EXPECT_TRUE(video->activeSelf());
    EXPECT_TRUE(shot->gameObject().activeSelf());
    EXPECT_TRUE(record->gameObject().activeSelf());
}

TEST_F(UIControlTest, SwitchesWithoutTheirObjectDoNothing) {
    PanelTrace trace;
    GameObject* video = nullptr;
    auto& control = MakeControl([&](UIControl& c) {
        video = &GameObject::Create("Video");
        c.videoPanel = *video;
    });
    control.Initialize();
    Object::Destroy(*video);
    // The frame lets the removal take effect. The video slot then refers to a removed object while
    // the button slots were never filled, so both kinds of absence are covered.
    RunFrames(1);
    UIControl::EnableScreenshotButton(true, "");
    UIControl::EnableRecordButton(false, "");
    UIControl::EnableVideoPanel(true, "");
    UIControl::EnableHideOnCapturing(false);
    UIControl::EnableHideOnRecording(true);
    // The silence is checked before the loading call below, which does write a panel error.
    EXPECT_EQ(runtime->exceptionCount(), 0);
    EXPECT_FALSE(Debug::HistoryContains("[panel error]"));
    // The loading display is part of every scene; without one the call reports it.
    UIControl::EnableLoadingCanvas(true, "Caller");
    EXPECT_TRUE(PanelTrace::HasError("UIControl has no loading canvas, called from : Caller"));
}

// One hide list: an entry shown, one hidden by its own flag, one hidden only by its parent.
struct HideListCase {
    std::string name;
    // Selects both the list that SetUp fills and the switch that Enable calls.
    bool capturing;
    std::string disableError;
    std::string enableError;
    // GoogleTest finds this by argument lookup and prints the case's name in failure messages
    // instead of its raw bytes.
    friend void PrintTo(const HideListCase& c, std::ostream* os) { *os << c.name; }
};

class HideListTest : public UIControlTest, public ::testing::WithParamInterface<HideListCase> {
protected:
    void SetUp() override {
        MakeControl([&](UIControl& c) {
            shown = &GameObject::Create("Shown");
            hidden = &GameObject::Create("Hidden");
            hidden->SetActive(false);
            parent = &GameObject::Create("Parent");
            underHiddenParent = &GameObject::Create("Child", &parent->transform());
            parent->SetActive(false);
            // The order matters: the removal test destroys the entry at index 1, and the expected
            // messages name that index.
            std::vector<Ref<GameObject>> list{*shown, *hidden, *underHiddenParent};
            (GetParam().capturing ? c.hideObjOnCapturing : c.hideObjOnRecording) = list;
        }).Initialize();
    }
    void Enable(bool enable) {
        if (GetParam().capturing) {
            UIControl::EnableHideOnCapturing(enable);
        } else {
            UIControl::EnableHideOnRecording(enable);
        }
    }
    // Reads each entry's own flag, not its visibility in the hierarchy. After SetUp this gives
    // {true, false, true}: the child is on although its parent hides it.
    std::vector<bool> Own() const {
        return {shown->activeSelf(), hidden->activeSelf(), underHiddenParent->activeSelf()};
    }

    PanelTrace trace;
    GameObject* shown = nullptr;
    GameObject* hidden = nullptr;
    GameObject* parent = nullptr;
    GameObject* underHiddenParent = nullptr;
};

TEST_P(HideListTest, HideRemembersTheHierarchyStateAndRestoreReturnsIt) {
    Enable(false);
    EXPECT_EQ(Own(), (std::vector<bool>{false, false, false}));
    Enable(true);
    // The child was hidden only by its parent: remembered as hidden, it stays hidden.
    EXPECT_EQ(Own(), (std::vector<bool>{true, false, false}));
}

TEST_P(HideListTest, RestoreWithoutHideLeavesEveryEntryHidden) {
    // With no hide before it there is nothing remembered, and each entry counts as hidden; even
    // the shown one goes off.
    Enable(true);
    EXPECT_EQ(Own(), (std::vector<bool>{false, false, false}));
}

TEST_P(HideListTest, TwoHidesThenOneRestoreLeaveEveryEntryHidden) {
    Enable(false);
    // The second hide remembers what the first one left, three hidden entries, so the original
    // state is lost.
    Enable(false);
    Enable(true);
    EXPECT_EQ(Own(), (std::vector<bool>{false, false, false}));
}

TEST_P(HideListTest, RemovedEntryIsReportedAndTheOthersStillHandled) {
    Object::Destroy(*hidden);
    // After this frame the list holds a dead entry at index 1. Hiding and restoring must each
    // report it and still handle the live entry before it.
    RunFrames(1);
    Enable(false);
    EXPECT_TRUE(PanelTrace::HasError(GetParam().disableError));
    EXPECT_FALSE(shown->activeSelf());
    Enable(true);
    EXPECT_TRUE(PanelTrace::HasError(GetParam().enableError));
    EXPECT_TRUE(shown->activeSelf());
}

// The last argument names the runs Capturing and Recording. GoogleTest requires such names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, HideListTest,
    ::testing::Values(HideListCase{"Capturing", true, "on disable hideObjOnCapture at index 1",
                                   "on enable hideObjOnCapture at index 1"},
                      HideListCase{"Recording", false, "on disable _hideObjOnRecording at index 1",
                                   "on enable _hideObjOnRecording at index 1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UIControlTest, ARHeadControlHidesItsDevelopmentControlsBeforeTheFirstFrame) {
    GameObject* first = nullptr;
    GameObject* second = nullptr;
    {
        BuildScope scope;
        first = &GameObject::Create("DevButton");
        auto& removed = GameObject::Create("Removed");
        second = &GameObject::Create("DevSlider");
        auto& control = GameObject::Create("SceneControl").AddComponent<ARHeadUIControl>();
        // A removed object sits between two live ones and a null ends the list, so the second live
        // entry is reached only if the loop gets past the dead one.
        control.debugUIElements = {*first, removed, *second, nullptr};
        Object::Destroy(removed);
    }
    // Closing the scope alone hides nothing; it happens within the frame that follows.
    EXPECT_TRUE(first->activeSelf());
    RunFrames(1);
    EXPECT_FALSE(first->activeSelf());
    EXPECT_FALSE(second->activeSelf());
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

TEST_F(UIControlTest, LogPanelRemovesItselfAndLoggingNeedsNoPanel) {
    // Clears earlier output, so the empty history checked at the end speaks for this test's calls
    // alone.
    Debug::ClearHistory();
    // Logging is tried before a panel exists and again after it has gone.
    DebugPanelManager::Debug("", Color::red());
    DebugPanelManager::Error("", nullptr, 3.0f);
    Button* open = nullptr;
    // A Ref, because the object is destroyed during the test and a plain pointer could not be
    // tested afterwards.
    Ref<GameObject> panel;
    {
        BuildScope scope;
        auto& object = GameObject::Create("DebugPanel");
        auto& manager = object.AddComponent<DebugPanelManager>();
        open = &GameObject::Create("Open").AddComponent<Button>();
        manager.openButton = *open;
        panel = object;
    }
    // The button is already off when the scope closes, one frame before the panel object itself is
    // gone.
    EXPECT_FALSE(open->gameObject().activeSelf());
    RunFrames(1);
    EXPECT_FALSE(panel) << "the shipped build keeps no panel";
    EXPECT_FALSE(DebugPanelManager::Instance.get());
    DebugPanelManager::Debug("after the panel went", Color::white(), nullptr, 1.0f);
    DebugPanelManager::Error("after the panel went");
    EXPECT_TRUE(Debug::History().empty()) << "the shipped panel shows and stores nothing";
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

} // namespace
} // namespace lumora::test
