/*
 * Checks when the runtime calls component hooks, when destroyed objects really go away, and what
 * survives a scene change. Recorder components append each hook they receive to one shared trace;
 * a test advances the runtime with RunFrames and compares the trace with the expected sequence.
 * Tests clear the trace between stages so that a comparison covers only the step in question.
 * Scene tests build their objects inside registered functions, which run when a requested load
 * takes effect.
 */
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Scene.h"

namespace lumora::test {
namespace {

// Shared by all Recorders, so entries from different objects appear in true call order. The
// fixture empties it for each test.
std::vector<std::string> gTrace;

// Records every hook it receives as "<name>.<Hook>".
class Recorder : public Component {
public:
    // Read when a hook runs, not when the component is added, so it must be set before Awake.
    std::string label;
    // Runs once, at the next Update, and is then cleared.
    std::function<void()> onUpdate;

protected:
    void Awake() override { gTrace.push_back(label + ".Awake"); }
    void OnEnable() override { gTrace.push_back(label + ".OnEnable"); }
    void Start() override { gTrace.push_back(label + ".Start"); }
    void Update() override {
        gTrace.push_back(label + ".Update");
        if (onUpdate) {
            // The action is taken out of the field before it runs, so it cannot repeat and may
            // itself set a new one. The explicit reset is needed because a moved-from
            // std::function has an unspecified value.
            auto fn = std::move(onUpdate);
            onUpdate = nullptr;
            fn();
        }
    }
    void LateUpdate() override { gTrace.push_back(label + ".LateUpdate"); }
    void OnDisable() override { gTrace.push_back(label + ".OnDisable"); }
    void OnDestroy() override { gTrace.push_back(label + ".OnDestroy"); }
};

// The BuildScope holds back Awake until this function returns, by which time the label is set.
// Without it the first entries could be recorded with an empty label. The caller receives a
// component that has already had Awake and OnEnable, provided its parents are active.
Recorder& MakeRecorder(const std::string& label, Transform* parent = nullptr) {
    BuildScope scope;
    auto& object = GameObject::Create(label, parent);
    auto& recorder = object.AddComponent<Recorder>();
    recorder.label = label;
    return recorder;
}

class LifecycleTest : public EngineTest {
protected:
    // Googletest constructs a new fixture for every test, so entries left by an earlier test never
    // reach the next one.
    LifecycleTest() { gTrace.clear(); }
};

TEST_F(LifecycleTest, HooksRunInDocumentedOrder) {
    auto& a = MakeRecorder("a");
    EXPECT_EQ(gTrace, (std::vector<std::string>{"a.Awake", "a.OnEnable"}));
    RunFrames(1);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"a.Awake", "a.OnEnable", "a.Start", "a.Update",
                                                "a.LateUpdate"}));
    gTrace.clear();
    Object::Destroy(a.gameObject());
    EXPECT_TRUE(gTrace.empty()) << "destruction is deferred to the end of the frame";
    RunFrames(1);
    // A destroyed object still takes part in the frame that removes it: it updates first and gets
    // OnDisable and OnDestroy at the end.
    EXPECT_EQ(gTrace,
              (std::vector<std::string>{"a.Update", "a.LateUpdate", "a.OnDisable", "a.OnDestroy"}));
}

TEST_F(LifecycleTest, BuilderAssignsFieldsBeforeAwake) {
    class Reader : public Component {
    public:
        int value = 0;
        // Starts at -1 so that a failure tells the cases apart: -1 means Awake never ran, 0 that
        // it ran before the builder set the field.
        int seenInAwake = -1;

    protected:
        void Awake() override { seenInAwake = value; }
    };
    // The builder opens no BuildScope of its own, so it is Instantiate that must delay Awake until
    // the builder has returned.
    Template tpl{"reader", [](Transform* parent) -> GameObject& {
                     auto& object = GameObject::Create("reader", parent);
                     object.AddComponent<Reader>().value = 7;
                     return object;
                 }};
    auto& made = Instantiate(tpl);
    EXPECT_EQ(made.GetComponent<Reader>()->seenInAwake, 7);
}

TEST_F(LifecycleTest, ObjectMadeMidFrameStartsBeforeItsFirstUpdate) {
    auto& a = MakeRecorder("a");
    RunFrames(1);
    gTrace.clear();
    a.onUpdate = [] { MakeRecorder("b"); };
    RunFrames(1);
    // b wakes at once but neither starts nor updates in the frame that made it.
    EXPECT_EQ(gTrace,
              (std::vector<std::string>{"a.Update", "b.Awake", "b.OnEnable", "a.LateUpdate"}));
    gTrace.clear();
    RunFrames(1);
    // The frame runs in phases across all objects: pending Starts first, then every Update, then
    // every LateUpdate. That is why b.Start comes ahead of a.Update although a is older.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"b.Start", "a.Update", "b.Update", "a.LateUpdate",
                                                "b.LateUpdate"}));
}

TEST_F(LifecycleTest, InactiveObjectWakesWhenFirstActivated) {
    GameObject* object = nullptr;
    {
        // The object is switched off before the scope closes, so there is no moment at which it is
        // both finished and active, and Awake stays pending.
        BuildScope scope;
        object = &GameObject::Create("late");
        object->AddComponent<Recorder>().label = "late";
        object->SetActive(false);
    }
    RunFrames(2);
    EXPECT_TRUE(gTrace.empty());
    object->SetActive(true);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"late.Awake", "late.OnEnable"}));
    RunFrames(1);
    // Entries 0 and 1 are the Awake and OnEnable from the activation, which makes Start the third.
    EXPECT_EQ(gTrace.at(2), "late.Start");
}

TEST_F(LifecycleTest, DeactivatingParentDisablesChildrenAndDisabledComponentSkipsUpdate) {
    auto& parent = MakeRecorder("p");
    auto& child = MakeRecorder("c", &parent.transform());
    RunFrames(1);
    gTrace.clear();
    parent.gameObject().SetActive(false);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"p.OnDisable", "c.OnDisable"}));
    EXPECT_FALSE(child.gameObject().activeInHierarchy());
    // The child's own flag is untouched; only its state within the hierarchy changes, so it
    // returns together with its parent.
    EXPECT_TRUE(child.gameObject().activeSelf());
    gTrace.clear();
    RunFrames(1);
    EXPECT_TRUE(gTrace.empty());
    parent.gameObject().SetActive(true);
    // Both objects are active again here, so only the component's own switch keeps c out of the
    // next frame.
    child.setEnabled(false);
    gTrace.clear();
    RunFrames(1);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"p.Update", "p.LateUpdate"}));
}

TEST_F(LifecycleTest, RefReadsAbsentAfterDestroyAndDereferenceFailsLoudly) {
    auto& a = MakeRecorder("a");
    Ref<Recorder> ref = a;
    Ref<Component> base = ref;
    Ref<GameObject> objectRef = a.gameObject();
    EXPECT_TRUE(ref);
    Object::Destroy(a.gameObject());
    EXPECT_TRUE(ref) << "still alive until the end of the frame";
    // After this frame the plain reference a must not be used. The Refs notice the loss on their
    // own, including the one converted to the base type.
    RunFrames(1);
    EXPECT_FALSE(ref);
    EXPECT_FALSE(base);
    EXPECT_FALSE(objectRef);
    EXPECT_EQ(ref.TryGet(), nullptr);
    EXPECT_THROW(ref->label, MissingReferenceException);
    EXPECT_FALSE(Ref<Recorder>{});
}

TEST_F(LifecycleTest, ChildrenAreDestroyedWithParentChildrenFirst) {
    auto& root = MakeRecorder("root");
    auto& mid = MakeRecorder("mid", &root.transform());
    auto& leaf = MakeRecorder("leaf", &mid.transform());
    Ref<Recorder> leafRef = leaf;
    RunFrames(1);
    gTrace.clear();
    Object::Destroy(root.gameObject());
    RunFrames(1);
    // The frame first records Update and LateUpdate for the three objects, so only the last six
    // entries, two per object, belong to the destruction.
    const std::vector<std::string> tail(gTrace.end() - 6, gTrace.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"leaf.OnDisable", "leaf.OnDestroy", "mid.OnDisable",
                                        "mid.OnDestroy", "root.OnDisable", "root.OnDestroy"}));
    EXPECT_FALSE(leafRef);
    EXPECT_EQ(runtime->objectCount(), 0u);
}

TEST_F(LifecycleTest, DestroyingAComponentKeepsItsObject) {
    auto& a = MakeRecorder("a");
    Ref<Recorder> ref = a;
    Ref<GameObject> object = a.gameObject();
    Object::Destroy(a);
    RunFrames(1);
    EXPECT_FALSE(ref);
    // Must be an ASSERT, because the next line dereferences the Ref and would throw if the object
    // were gone.
    ASSERT_TRUE(object);
    EXPECT_EQ(object->GetComponent<Recorder>(), nullptr);
}

TEST_F(LifecycleTest, ExceptionInUpdateIsLoggedAndFrameGoesOn) {
    class Thrower : public Component {
    protected:
        void Update() override { throw std::runtime_error("update failed"); }
    };
    // Created first so that it throws before the Recorder's turn; "after.Update" in the trace then
    // proves that the rest of the frame still ran.
    GameObject::Create("t").AddComponent<Thrower>();
    auto& after = MakeRecorder("after");
    (void)after;
    RunFrames(1);
    EXPECT_EQ(runtime->exceptionCount(), 1);
    EXPECT_TRUE(Debug::HistoryContains("update failed"));
    EXPECT_NE(std::find(gTrace.begin(), gTrace.end(), "after.Update"), gTrace.end());
}

TEST_F(LifecycleTest, ApplicationNotificationsReachActiveComponentsOnly) {
    class Listener : public Component {
    public:
        std::vector<std::string> seen;

    protected:
        void OnApplicationFocus(bool focus) override { seen.push_back(focus ? "focus" : "blur"); }
        void OnApplicationPause(bool paused) override {
            seen.push_back(paused ? "pause" : "resume");
        }
        void OnApplicationQuit() override { seen.push_back("quit"); }
    };
    auto& active = GameObject::Create("active").AddComponent<Listener>();
    auto& hidden = GameObject::Create("hidden").AddComponent<Listener>();
    hidden.gameObject().SetActive(false);
    runtime->NotifyFocus(false);
    runtime->NotifyPause(true);
    runtime->NotifyPause(false);
    runtime->Quit();
    // The second call must have no effect: the listener is expected to see "quit" once.
    runtime->Quit();
    EXPECT_EQ(active.seen, (std::vector<std::string>{"blur", "pause", "resume", "quit"}));
    EXPECT_TRUE(hidden.seen.empty());
    EXPECT_TRUE(runtime->quitRequested());
}

// ---- scenes ----

class SceneTest : public LifecycleTest {};

TEST_F(SceneTest, LoadTakesEffectNextFrameAndKeepsDontDestroyOnLoadObjects) {
    int firstBuilds = 0;
    runtime->RegisterScene("First", [&] {
        ++firstBuilds;
        MakeRecorder("scene1");
        auto& keeper = MakeRecorder("keeper");
        // The mark is set before the child exists, yet the child survives the load too, so it
        // protects whatever is under the object when the scene changes.
        DontDestroyOnLoad(keeper.gameObject());
        MakeRecorder("keeperChild", &keeper.transform());
    });
    runtime->RegisterScene("Second", [&] { MakeRecorder("scene2"); });
    SceneManager::LoadScene("First");
    EXPECT_EQ(runtime->objectCount(), 0u);
    RunFrames(1);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "First");
    EXPECT_NE(runtime->Find("scene1"), nullptr);
    // Held as Refs because the next load destroys scene1, and a plain pointer could not be tested
    // afterwards.
    Ref<GameObject> scene1 = *runtime->Find("scene1");
    Ref<GameObject> keeper = *runtime->Find("keeper");

    SceneManager::LoadScene("Second");
    RunFrames(1);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Second");
    EXPECT_FALSE(scene1);
    EXPECT_TRUE(keeper);
    EXPECT_NE(runtime->Find("keeperChild"), nullptr);
    EXPECT_NE(runtime->Find("scene2"), nullptr);
    EXPECT_NE(std::find(gTrace.begin(), gTrace.end(), "scene1.OnDestroy"), gTrace.end());

    SceneManager::LoadScene("First");
    RunFrames(1);
    EXPECT_EQ(firstBuilds, 2);
    // Two Recorders survive from the first build and the new build adds three: scene1, keeper and
    // keeperChild. The one from the second scene is gone.
    EXPECT_EQ(runtime->FindComponentsOfType<Recorder>().size(), 5u)
        << "old keeper + child survive, and the scene builds a second pair";
}

TEST_F(SceneTest, FindComponentOfTypeSkipsInactiveUnlessAsked) {
    auto& a = MakeRecorder("a");
    EXPECT_EQ(FindComponentOfType<Recorder>(), &a);
    a.gameObject().SetActive(false);
    EXPECT_EQ(FindComponentOfType<Recorder>(), nullptr);
    EXPECT_EQ(FindComponentOfType<Recorder>(true), &a);
}

TEST_F(SceneTest, UnknownSceneIsRefusedWithLogLine) {
    SceneManager::LoadScene("Nowhere");
    // Checking after a frame covers a refusal logged at the call as well as one logged when the
    // load is carried out.
    RunFrames(1);
    EXPECT_TRUE(Debug::HistoryContains("Scene 'Nowhere' couldn't be loaded"));
}

} // namespace
} // namespace lumora::test
