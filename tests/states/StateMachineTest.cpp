/*
 * Checks how the app's states start, end and hand over to each other, without loading the real
 * scenes. BuildMainStates wires the states, sub-states and manager by hand and runs the manager's
 * set-up, which fills the static registries and starts the version check. The tests then call
 * transitions directly and read the result from the canvases, the current state and the panel
 * trace. Registries and current state are static, so the tests also cover what becomes of them
 * when a scene ends. The camera feed's manager is tested apart, with a current state of its own.
 */
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "PanelTrace.h"
#include "camfeed/CamfeedState.h"
#include "camfeed/CamfeedStateManager.h"
#include "context/UserData.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Scene.h"
#include "states/CheckVersionState.h"
#include "states/HistoryState.h"
#include "states/HowToUseState.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "states/MarkerState.h"
#include "states/QRState.h"
#include "states/SettingState.h"
#include "states/ViewContentState.h"

namespace lumora::test {
namespace {

// The main scene's states as the scene builder lays them out: one canvas per state, one panel
// per sub-state, and the manager holding the three states.
struct MainStates {
    MainSceneStateManager* manager = nullptr;
    CheckVersionState* check = nullptr;
    MainState* main = nullptr;
    ViewContentState* view = nullptr;
    // Kept in build order: QR 0, HowToUse 1, Marker 2, History 3, Setting 4. The tests index into
    // it, so a new sub-state moves these positions.
    std::vector<BaseSubState*> subs;

    // Uses the state in the hierarchy, so a canvas below an inactive parent counts as hidden.
    bool Shown(const BaseState& state) const {
        return state.stateCanvas->gameObject().activeInHierarchy();
    }
    // The order is check, main, view, the same as the numbers in TransitionCase::current.
    std::vector<bool> Canvases() const { return {Shown(*check), Shown(*main), Shown(*view)}; }
};

// The canvas sits on an object of its own, so hiding it leaves the state's object active.
template <class T> T& MakeState(const std::string& name) {
    auto& canvas = GameObject::Create(name + "Canvas");
    canvas.AddComponent<Canvas>();
    auto& state = GameObject::Create(name).AddComponent<T>();
    state.stateCanvas = canvas.GetComponent<Canvas>();
    return state;
}

// The panel is a bare object; its active flag is what the tests read to tell whether the sub-state
// is shown.
template <class T> T& MakeSubState(const std::string& name, MainStates& out) {
    auto& state = GameObject::Create(name).AddComponent<T>();
    state.subStatePanel = GameObject::Create(name + "Panel");
    out.subs.push_back(&state);
    return state;
}

// Builds the states and runs the manager's set-up, as the main scene controller does.
MainStates BuildMainStates() {
    MainStates out;
    // Covers the creation and the wiring, so the components are joined up before the scope closes.
    BuildScope scope;
    out.check = &MakeState<CheckVersionState>("CheckVersion");
    out.main = &MakeState<MainState>("Main");
    out.view = &MakeState<ViewContentState>("ViewContent");
    out.main->qrState = MakeSubState<QRState>("QR", out);
    out.main->howToUseState = MakeSubState<HowToUseState>("HowToUse", out);
    out.main->markerState = MakeSubState<MarkerState>("Marker", out);
    out.main->historyState = MakeSubState<HistoryState>("History", out);
    out.main->settingState = MakeSubState<SettingState>("Setting", out);
    out.manager = &GameObject::Create("StateManager").AddComponent<MainSceneStateManager>();
    out.manager->checkVersionState = *out.check;
    out.manager->mainState = *out.main;
    out.manager->viewContentState = *out.view;
    // Comes last, since set-up works on the three states and the sub-states assigned above. It
    // leaves the version check as the current state.
    out.manager->Initialize();
    return out;
}

// Compares identity, not type: another instance of the same state class does not count.
bool IsCurrent(const IState& state) {
    return MainSceneStateManager::CurrentState.get().TryGet() == &state;
}

class StateMachineTest : public EngineTest {
protected:
    PanelTrace trace;
};

TEST_F(StateMachineTest, InitializeHidesEveryCanvasAndStartsTheVersionCheck) {
    auto states = BuildMainStates();
    // Only the version check's canvas is on: set-up hides them all and then starts that state.
    EXPECT_EQ(states.Canvases(), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(IsCurrent(*states.check));
    for (auto* sub : states.subs) {
        EXPECT_FALSE(sub->subStatePanel->activeSelf()) << sub->GetTypeName();
        EXPECT_FALSE(sub->IsStarted());
        EXPECT_EQ(sub->ParentState().TryGet(), static_cast<IState*>(states.main));
    }
    EXPECT_EQ(MainSceneStateManager::GetStateByType<MainState>().TryGet(), states.main);
    EXPECT_EQ(MainSceneStateManager::GetStateByType<ViewContentState>().TryGet(), states.view);
    EXPECT_EQ(MainState::GetSubStateByType<SettingState>().TryGet(), states.subs.back());
    // A type that was not registered yields an empty reference, not an error.
    EXPECT_FALSE(MainSceneStateManager::GetStateByType<CamfeedState>());
    // The links form a line: check leads to main, main has no next state, and view leads back to
    // main.
    EXPECT_EQ(states.check->NextState().TryGet(), static_cast<IState*>(states.main));
    EXPECT_FALSE(states.main->NextState());
    EXPECT_EQ(states.view->PreviousState().TryGet(), static_cast<IState*>(states.main));
}

// One transition and its outcome. `act` gets freshly built states with the version check current;
// `traceLine` must show up in the panel trace.
struct TransitionCase {
    std::string name;
    std::function<void(MainStates&)> act;
    int current; // 0 check, 1 main, 2 view
    std::vector<bool> canvases;
    std::string traceLine;
    // Found by GoogleTest through the argument type; failures then show the case's name instead of
    // the raw bytes of the struct.
    friend void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }
};

class TransitionTest : public StateMachineTest,
                       public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(TransitionTest, EndsTheOldStateAndStartsTheNewOne) {
    const auto& c = GetParam();
    auto states = BuildMainStates();
    c.act(states);
    // Same order as the numbers in `current`, which is the index here.
    const IState* expected[] = {states.check, states.main, states.view};
    EXPECT_TRUE(IsCurrent(*expected[c.current]));
    EXPECT_EQ(states.Canvases(), c.canvases);
    EXPECT_TRUE(PanelTrace::Has(c.traceLine)) << c.traceLine;
}

INSTANTIATE_TEST_SUITE_P(
    States, TransitionTest,
    ::testing::Values(
        TransitionCase{"CheckVersionGoesToMain",
                       [](MainStates& s) { s.check->GoToNextState("Test"); },
                       1,
                       {false, true, false},
                       "CheckVersionState OnGoToNextState() from : Test"},
        TransitionCase{"ViewContentGoesBackToMain",
                       [](MainStates& s) {
                           // Puts the machine where main has ended and no canvas is shown. The
                           // view is not started, because without a marker it would go back by
                           // itself; going back works from there all the same.
                           s.check->GoToNextState("");
                           s.main->EndState("");
                           s.view->GoBackToPreviousState("Test");
                       },
                       1,
                       {false, true, false},
                       "ViewContentState OnGoBackToPreviousState() from : Test"},
        TransitionCase{"ViewContentWithoutMarkerReturnsAtOnce",
                       [](MainStates& s) {
                           s.check->GoToNextState("");
                           s.main->EndState("");
                           // No marker is current, so the start turns into a return: main, ended
                           // just before, is started again and its canvas comes back.
                           s.view->StartState("History");
                       },
                       1,
                       {false, true, false},
                       "ViewContentState OnStartState() from : History"},
        TransitionCase{"MainHasNoPreviousState",
                       [](MainStates& s) {
                           s.check->GoToNextState("");
                           // With no previous state the call only leaves its trace line; main is
                           // neither ended nor replaced, so its canvas stays on.
                           s.main->GoBackToPreviousState("Test");
                       },
                       1,
                       {false, true, false},
                       "MainState OnGoBackToPreviousState() from : Test"},
        TransitionCase{"MainHasNoNextState",
                       [](MainStates& s) {
                           s.check->GoToNextState("");
                           // The same holds for the missing next state.
                           s.main->GoToNextState("Test");
                       },
                       1,
                       {false, true, false},
                       "MainState OnGoToNextState() from : Test"},
        TransitionCase{
            "CheckedVersionPassesStraightThrough",
            [](MainStates& s) {
                // The flag is raised after set-up has already started the check, so the state is
                // ended and started again to see it. The trace then names the start hook as the
                // caller of the transition, not "Reload".
                UserData::AppVerChecked = true;
                s.check->EndState("");
                s.check->StartState("Reload");
            },
            1,
            {false, true, false},
            "CheckVersionState OnGoToNextState() from : CheckVersionState OnStartState()"}),
    [](const auto& info) { return info.param.name; });

TEST_F(StateMachineTest, GoingToTheNextStateSetsTheVersionCheckedFlag) {
    auto states = BuildMainStates();
    EXPECT_FALSE(UserData::AppVerChecked);
    states.check->GoToNextState("");
    EXPECT_TRUE(UserData::AppVerChecked);
}

// Records the hooks it receives, to show the order of a transition.
class RecordingState : public BaseState {
public:
    // Must be set before the first transition, as the hooks write through it unchecked. Both
    // states share one log, which gives the order between them.
    std::vector<std::string>* log = nullptr;
    std::string label;

protected:
    void OnStartState(const std::string& location) override {
        // Logged before the base class runs, so the entry marks the moment the hook is entered.
        log->push_back(label + ".start:" + location);
        BaseState::OnStartState(location);
    }
    void OnEndState(const std::string& location) override {
        log->push_back(label + ".end:" + location);
        BaseState::OnEndState(location);
    }
};

TEST_F(StateMachineTest, TransitionEndsThroughTheOverriddenHookBeforeTheNextStarts) {
    std::vector<std::string> log;
    BuildScope scope;
    auto& a = GameObject::Create("a").AddComponent<RecordingState>();
    auto& b = GameObject::Create("b").AddComponent<RecordingState>();
    a.log = b.log = &log;
    a.label = "a";
    b.label = "b";
    // The first argument is the next state and the second the previous one, so a leads to b and b
    // leads back to a.
    a.InitializeState(Ref<IState>(&b), {});
    b.InitializeState({}, Ref<IState>(&a));
    // a was not started, yet its end hook runs. The end hook receives the caller's empty location,
    // while the start hook of the other state receives the type and the transition that led to it.
    a.GoToNextState("");
    b.GoBackToPreviousState("");
    EXPECT_EQ(log, (std::vector<std::string>{
                       "a.end:", "b.start:RecordingStateOnGoToNextState()",
                       "b.end:", "a.start:RecordingStateOnGoBackToPreviousState()"}));
    // No manager in this scene: starting a state leaves the main scene's current state alone.
    EXPECT_FALSE(MainSceneStateManager::CurrentState.get());
}

TEST_F(StateMachineTest, RegistriesEmptyWithTheirSceneAndRefillOnTheNextLoad) {
    int builds = 0;
    SceneManager::RegisterScene("Main", [&] {
        // Builds everything anew on each load, so the second load registers the same state types
        // again.
        BuildMainStates();
        ++builds;
    });
    SceneManager::RegisterScene("Other", [] { GameObject::Create("Empty"); });
    SceneManager::LoadScene("Main");
    RunFrames(1);
    ASSERT_EQ(builds, 1);
    // These references outlive their scene on purpose: at the end they must read as absent,
    // although new objects of the same types exist by then.
    const Ref<MainSceneStateManager> firstManager = MainSceneStateManager::Instance.get();
    const Ref<MainState> firstMain = MainSceneStateManager::GetStateByType<MainState>();

    SceneManager::LoadScene("Other");
    RunFrames(1);
    EXPECT_FALSE(MainSceneStateManager::Instance.get()) << "a destroyed manager reads absent";
    // Had the old entries stayed, the second load would meet types that are already registered.
    EXPECT_TRUE(MainSceneStateManager::stateDict->empty());
    EXPECT_FALSE(MainSceneStateManager::GetStateByType<MainState>());
    EXPECT_FALSE(MainState::GetSubStateByType<QRState>());

    SceneManager::LoadScene("Main");
    RunFrames(1);
    ASSERT_EQ(builds, 2);
    EXPECT_EQ(runtime->exceptionCount(), 0) << "registering the states again must not fail";
    // Three states and five sub-states, as many as one build creates, so nothing was left over or
    // added twice.
    EXPECT_EQ(MainSceneStateManager::stateDict->size(), 3u);
    EXPECT_EQ(MainState::subStateDict->size(), 5u);
    EXPECT_TRUE(MainSceneStateManager::GetStateByType<MainState>());
    EXPECT_FALSE(firstMain);
    EXPECT_FALSE(firstManager);
}

TEST_F(StateMachineTest, EndingTheMainStateEndsEverySubState) {
    auto states = BuildMainStates();
    states.check->GoToNextState("");
    auto qr = MainState::GetSubStateByType(typeid(QRState));
    auto marker = MainState::GetSubStateByType(typeid(MarkerState));
    // Two sub-states run at once but only the QR one is made current, so the end of main has to
    // reach the marker one through the list of all sub-states.
    qr->StartState("");
    marker->StartState("");
    states.main->SetCurrentSubState(qr, "");
    ASSERT_TRUE(states.subs[0]->subStatePanel->activeSelf());

    states.main->EndState("");
    for (auto* sub : states.subs) {
        EXPECT_FALSE(sub->subStatePanel->activeSelf()) << sub->GetTypeName();
        EXPECT_FALSE(sub->IsStarted()) << sub->GetTypeName();
    }
    EXPECT_FALSE(states.main->CurrentSubState());
    EXPECT_FALSE(states.Shown(*states.main));
    EXPECT_TRUE(IsCurrent(*states.main)) << "ending a state does not clear the current state";
}

TEST_F(StateMachineTest, SubStateStartsAndEndsWithOrWithoutAPanel) {
    auto states = BuildMainStates();
    // Index 3 is the history sub-state.
    auto* history = states.subs[3];
    history->StartState("Test");
    EXPECT_TRUE(history->subStatePanel->activeSelf());
    EXPECT_TRUE(history->IsStarted());
    EXPECT_TRUE(PanelTrace::Has("HistoryState OnStartState() from : Test"));
    history->EndState("");
    // A second end is allowed and changes nothing.
    history->EndState("");
    EXPECT_FALSE(history->subStatePanel->activeSelf());
    EXPECT_FALSE(history->IsStarted());

    BuildScope scope;
    auto& bare = GameObject::Create("Bare").AddComponent<HowToUseState>();
    // Neither a parent nor a panel is given; starting and ending must still keep the started flag
    // right.
    bare.InitializeState({});
    bare.StartState("");
    EXPECT_TRUE(bare.IsStarted());
    bare.EndState("");
    EXPECT_FALSE(bare.IsStarted());
}

TEST_F(StateMachineTest, QRFlagsAreClearedWhenTheQRScreenIsInitialised) {
    // The flags are static and can outlast a screen, so they are raised before the build to show
    // that set-up lowers them.
    QRState::SetReadingQRCode(true);
    QRState::SetIsShowingQRMsg(true);
    BuildMainStates();
    EXPECT_FALSE(QRState::IsReadingQR);
    EXPECT_FALSE(QRState::IsShowingQR);
}

TEST_F(StateMachineTest, CamfeedManagerInitialisesOnCreationAndStartsBeforeTheFirstFrame) {
    // Stands in for the real main scene, so the exit button has a scene to load.
    SceneManager::RegisterScene("Main", [] { GameObject::Create("MainSceneRoot"); });
    CamfeedState* state = nullptr;
    {
        BuildScope scope;
        state = &MakeState<CamfeedState>("Camfeed");
        // Switched on explicitly, so that finding it off later proves the manager's set-up ran.
        state->stateCanvas->gameObject().SetActive(true);
        auto& exit = GameObject::Create("Exit").AddComponent<Button>();
        state->exitButton = exit;
        auto& manager = GameObject::Create("StateManager").AddComponent<CamfeedStateManager>();
        // Assigned after the manager is added but inside the scope; the set-up seen below has
        // hidden this state's canvas, so it ran with the field filled.
        manager.camfeedState = *state;
    }
    EXPECT_FALSE(state->stateCanvas->gameObject().activeSelf()) << "initialised on creation";
    // Set-up and start are separate steps: the state becomes current only with the first frame.
    EXPECT_FALSE(CamfeedStateManager::CurrentState.get());
    RunFrames(1);
    EXPECT_EQ(CamfeedStateManager::CurrentState.get().TryGet(), static_cast<IState*>(state));
    // The two managers do not share a current state, so the main scene's stays empty.
    EXPECT_FALSE(MainSceneStateManager::CurrentState.get());
    // Without a current marker the state stays idle; its exit still returns to the main scene.
    EXPECT_FALSE(state->stateCanvas->gameObject().activeSelf());
    ASSERT_TRUE(UIInput::Press(*state->exitButton));
    RunFrames(2);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
}

} // namespace
} // namespace lumora::test
