/*
 * Runs the life of the app's objects: one Runtime at a time owns the GameObjects, scenes, tasks
 * and timers, and each Tick takes them through one frame in a fixed order. Object and component
 * changes come in through methods such as OnComponentAdded and OnActiveChanged, which lead to
 * Awake, OnEnable, OnDisable and OnDestroy. Destroying and scene loading are only requested during
 * a frame and carried out at set points of Tick, because hooks may run while the lists are being
 * walked. Lists therefore keep null places until CompactLists, and code that outlives an object
 * holds its alive token. Exceptions from hooks and tasks are logged and counted, and the frame
 * goes on.
 */
#include "platform/engine/Runtime.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/engine/Application.h"
#include "platform/engine/ClassValue.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Input.h"
#include "platform/engine/Preferences.h"
#include "platform/engine/Random.h"
#include "platform/engine/Threading.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"

namespace lumora {
namespace {

Runtime* gCurrent = nullptr;
// The most one frame adds to the fixed-step accumulator. A frame of 2 s adds 0.333 s, so with the
// default step of 0.02 s it runs 16 or 17 fixed steps, not 100.
constexpr double kMaximumDeltaTime = 1.0 / 3.0;

} // namespace

Runtime::Runtime(Clock& clock, RuntimeOptions options) : clock_(clock) {
    if (gCurrent) {
        throw std::logic_error("a Runtime is already running");
    }
    gCurrent = this;
    MainThread::Claim();
    // Class-wide values and the engine's own process-wide state, as at the start of the app.
    ClassValueRegistry::ResetAll();
    Object::ResetInstanceIds();
    Random::Reset();
    Culture::SetCurrent(Culture::FromProcessLocale());
    Time::deltaTime_ = 0.0f;
    Time::time_ = 0.0;
    Time::frameCount_ = 0;
    Time::fixedDeltaTime_ = 0.02f;
    Time::inFixedStep_ = false;
    Input::ResetState();
    Application::Configure(options.persistentDataPath, options.temporaryCachePath);
    Preferences::Reload();
    // The first TickFromClock measures from here, so the clock's own starting value does not show
    // up as a huge first delta.
    lastClockTime_ = clock_.Now();
    // An unnamed scene stands in until the first load, so that CreateGameObject has a scene to
    // give to root objects.
    activeScene_ = std::make_unique<Scene>("");
    dontDestroyScene_ = std::make_unique<Scene>("DontDestroyOnLoad");
}

Runtime::~Runtime() {
    // Tear down everything as the app does on exit: tasks first, then objects, roots last.
    for (auto& [id, record] : tasks_) {
        // All are marked before the first is destroyed: a destructor of a task's local that asks
        // about another task finds it already stopped.
        record->cancelled = true;
    }
    // DestroyRecord erases from tasks_, so the ids are copied first; an id that is gone by its
    // turn is ignored.
    std::vector<std::uint64_t> ids;
    for (auto& [id, record] : tasks_) {
        ids.push_back(id);
    }
    for (auto id : ids) {
        DestroyRecord(id);
    }
    std::vector<GameObject*> roots;
    for (auto& object : objects_) {
        if (object && !object->transform().parent()) {
            roots.push_back(object.get());
        }
    }
    for (GameObject* root : roots) {
        DestroyNow(*root);
    }
    timers_.clear();
    // Work still queued for the main thread goes here, on it; later posts are refused.
    inbox_.reset();
    Preferences::Save();
    // Cleared after the teardown above, so OnDisable and OnDestroy hooks can still reach
    // Runtime::Current().
    gCurrent = nullptr;
}

Runtime& Runtime::Current() {
    if (!gCurrent) {
        throw std::logic_error("no Runtime is running");
    }
    return *gCurrent;
}

bool Runtime::HasCurrent() {
    return gCurrent != nullptr;
}

// Runs one piece of outside code and stops its exception here, so a component that throws does not
// keep the others from their turn. Flags that must hold even after a throw are set before the
// call, as in Wake.
template <class Fn> void Runtime::Guard(const char* where, Fn&& fn) {
    try {
        fn();
    } catch (...) {
        ++exceptionCount_;
        Debug::LogException(std::current_exception(), where);
    }
}

// ---- frame ----

void Runtime::TickFromClock() {
    const double now = clock_.Now();
    // A clock that steps back gives a frame of zero length, never a negative one.
    const double dt = std::max(0.0, now - lastClockTime_);
    Tick(dt);
}

void Runtime::Tick(double deltaTime) {
    // Taken even when the caller chose deltaTime, so that a later TickFromClock does not count
    // this stretch of time again.
    lastClockTime_ = clock_.Now();
    Time::frameCount_ += 1;
    Time::deltaTime_ = static_cast<float>(deltaTime);
    Time::time_ += deltaTime;

    // The request is copied and cleared before loading: a scene builder that calls LoadScene then
    // sets a new request for the next tick, which a reset afterwards would wipe out.
    if (pendingScene_) {
        const std::string name = *pendingScene_;
        pendingScene_.reset();
        DoSceneLoad(name);
    }
    DrainMainThreadQueue();
    RunHooks(FramePhase::Pump);
    RunHooks(FramePhase::Tracking);
    // Start comes before the fixed steps and Update because both skip components that have not
    // started. One added during Update gets its Start in the next tick.
    RunStarts();

    // Left-over time carries to the next frame. With a step of 0.02, a frame of 0.05 runs two
    // steps and keeps 0.01; a next frame of 0.03 makes 0.04 and runs two more. The 1e-9 keeps
    // rounding from delaying a step that is due.
    fixedAccumulator_ += std::min(deltaTime, kMaximumDeltaTime);
    // Read once, so a FixedUpdate that changes the step affects the next tick. A step of zero or
    // less runs nothing instead of looping for ever.
    const double step = Time::fixedDeltaTime_;
    while (step > 0.0 && fixedAccumulator_ + 1e-9 >= step) {
        fixedAccumulator_ -= step;
        Time::inFixedStep_ = true;
        ForEachLive([this](Component& c) { Guard("FixedUpdate", [&] { c.FixedUpdate(); }); }, true);
        Time::inFixedStep_ = false;
    }

    ForEachLive([this](Component& c) { Guard("Update", [&] { c.Update(); }); }, true);
    // Tasks waiting for a frame go on after every Update and before any LateUpdate, so LateUpdate
    // sees what they and the timers changed.
    ResumeTasks(WaitKind::Frame);
    RunTimers();
    ForEachLive([this](Component& c) { Guard("LateUpdate", [&] { c.LateUpdate(); }); }, true);
    RunHooks(FramePhase::Render);
    ResumeTasks(WaitKind::EndOfFrame);
    // Comes after the end-of-frame tasks, so an object whose destruction was requested in this
    // tick still exists while they run.
    ProcessPendingDestroy();
    Input::EndFrame();
}

void Runtime::RunStarts() {
    // The count is fixed first, so components added by a Start wait for the next tick. Those
    // skipped as inactive or disabled are looked at again every tick until they start.
    const std::size_t count = components_.size();
    for (std::size_t i = 0; i < count && i < components_.size(); ++i) {
        Component* c = components_[i];
        if (!c || c->started_ || !c->awoken_ || c->destroyRequested_ || !c->isActiveAndEnabled()) {
            continue;
        }
        // Set before the call, so a Start that throws is not tried again.
        c->started_ = true;
        Guard("Start", [&] { c->Start(); });
    }
}

void Runtime::ForEachLive(const std::function<void(Component&)>& fn, bool requireStarted) {
    // Components added during the pass wait for the next frame.
    const std::size_t count = components_.size();
    // Walks by index because a hook may add components and make the vector reallocate. Destroyed
    // components leave null places, which are skipped; the second bound covers a list that has
    // become shorter.
    for (std::size_t i = 0; i < count && i < components_.size(); ++i) {
        Component* c = components_[i];
        if (!c || c->destroyRequested_ || (requireStarted && !c->started_) ||
            !c->isActiveAndEnabled()) {
            continue;
        }
        fn(*c);
    }
}

void Runtime::RunHooks(FramePhase phase) {
    // Hooks may add or remove hooks while they run, so a copy is walked. One removed during the
    // pass can still run in it; one added joins from the next RunHooks call, which may be a later
    // phase of the same tick.
    auto snapshot = hooks_;
    for (auto& hook : snapshot) {
        if (hook.phase == phase) {
            Guard("frame hook", [&] { hook.fn(); });
        }
    }
}

MainThreadQueue Runtime::MainThreadQueueFor(const Object& target) {
    AssertMainThread("Runtime::MainThreadQueueFor");
    return MainThreadQueue(inbox_, target.aliveToken());
}

void Runtime::DrainMainThreadQueue() {
    std::deque<detail::MainThreadInbox::Entry> work;
    {
        // The lock is held only for the swap. Entries run unlocked, so they can post more work
        // without deadlock; that work waits for the next drain.
        std::lock_guard lock(inbox_->mutex);
        work.swap(inbox_->entries);
    }
    for (auto& entry : work) {
        if (entry.target->alive) {
            Guard("main-thread queue", [&] { entry.fn(); });
        }
    }
}

std::uint64_t Runtime::AddFrameHook(FramePhase phase, std::function<void()> hook) {
    const auto id = nextHookId_++;
    hooks_.push_back({id, phase, std::move(hook)});
    return id;
}

void Runtime::RemoveFrameHook(std::uint64_t id) {
    std::erase_if(hooks_, [id](const Hook& h) { return h.id == id; });
}

// ---- application notifications ----

void Runtime::NotifyFocus(bool hasFocus) {
    // False also reaches components whose Start has not run yet, unlike the Update passes.
    ForEachLive(
        [&](Component& c) { Guard("OnApplicationFocus", [&] { c.OnApplicationFocus(hasFocus); }); },
        false);
}

void Runtime::NotifyPause(bool paused) {
    ForEachLive(
        [&](Component& c) { Guard("OnApplicationPause", [&] { c.OnApplicationPause(paused); }); },
        false);
}

void Runtime::Quit() {
    // OnApplicationQuit is sent once, however often Quit is called.
    if (quitRequested_) {
        return;
    }
    quitRequested_ = true;
    ForEachLive([&](Component& c) { Guard("OnApplicationQuit", [&] { c.OnApplicationQuit(); }); },
                false);
}

// ---- objects ----

GameObject& Runtime::CreateGameObject(std::string name, Transform* parent) {
    auto object = std::unique_ptr<GameObject>(new GameObject(std::move(name)));
    GameObject& ref = *object;
    // A child takes its parent's scene, so one made under a kept object is marked as kept too.
    ref.scene_ = parent ? parent->gameObject().scene_ : activeScene_.get();
    // The slot must equal the object's index in objects_: ReleaseObject uses it to find the place
    // without a search.
    ref.runtimeSlot_ = objects_.size();
    objects_.push_back(std::move(object));
    ref.Attach(std::make_unique<Transform>());
    if (parent) {
        ref.transform().SetParent(parent, false);
    }
    return ref;
}

void Runtime::OnComponentAdded(Component& component) {
    component.runtimeSlot_ = components_.size();
    components_.push_back(&component);
    // Inside a build scope waking is put off until the outermost EndBuild, so that an Awake finds
    // the whole build in place and not half of it.
    if (buildDepth_ > 0) {
        pendingWake_.push_back(&component);
        return;
    }
    // A component on an inactive object is not woken here; ActivateTree does it when the object
    // first becomes active.
    if (component.gameObject().activeInHierarchy()) {
        Wake(component);
        CallEnable(component);
    }
}

void Runtime::EndBuild() {
    if (buildDepth_ <= 0) {
        throw std::logic_error("EndBuild without BeginBuild");
    }
    // Scopes nest, and only the closing of the outermost one wakes the components.
    if (--buildDepth_ > 0) {
        return;
    }
    // Moved out before the loop because hooks may add components or open a new build scope. The
    // depth is already 0, so a component added by an Awake is woken at once.
    auto pending = std::move(pendingWake_);
    pendingWake_.clear();
    for (Component* c : pending) {
        if (c->destroyRequested_ || !c->isAlive()) {
            continue;
        }
        if (c->gameObject().activeInHierarchy()) {
            Wake(*c);
            CallEnable(*c);
        }
    }
}

void Runtime::Wake(Component& component) {
    if (component.awoken_) {
        return;
    }
    // Set before the call: an Awake that switches its own object off and on does not run a second
    // time, nor does one that threw.
    component.awoken_ = true;
    Guard("Awake", [&] { component.Awake(); });
}

void Runtime::CallEnable(Component& component) {
    // enableNotified_ pairs the two hooks: OnEnable runs only when the last call was not OnEnable,
    // and OnDisable only after an OnEnable. Disabling twice thus gives one OnDisable, and a
    // component that was never enabled gets none when destroyed.
    if (component.enableNotified_ || !component.enabled_ || !component.awoken_ ||
        !component.gameObject().activeInHierarchy()) {
        return;
    }
    component.enableNotified_ = true;
    Guard("OnEnable", [&] { component.OnEnable(); });
}

void Runtime::CallDisable(Component& component) {
    if (!component.enableNotified_) {
        return;
    }
    component.enableNotified_ = false;
    Guard("OnDisable", [&] { component.OnDisable(); });
}

void Runtime::OnEnabledChanged(Component& component) {
    // Nothing is lost by returning: EndBuild reads enabled_ when it wakes the component. One left
    // disabled still gets its Awake there, but no OnEnable.
    if (buildDepth_ > 0 && !component.awoken_) {
        return;
    }
    if (component.enabled_) {
        if (component.gameObject().activeInHierarchy()) {
            Wake(component);
            CallEnable(component);
        }
    } else {
        CallDisable(component);
    }
}

void Runtime::OnActiveChanged(GameObject& object, bool wasActiveInHierarchy) {
    const bool nowActive = object.activeInHierarchy();
    // Only a change in the hierarchy counts. Switching on a child of an inactive parent changes
    // its own flag but calls no hooks until the parent is active.
    if (nowActive == wasActiveInHierarchy) {
        return;
    }
    if (nowActive) {
        ActivateTree(object);
    } else {
        DeactivateTree(object);
    }
}

void Runtime::ActivateTree(GameObject& object) {
    // A child switched off itself stays inactive when its parent comes on, and everything below it
    // too.
    if (!object.activeSelf_) {
        return;
    }
    // Copy: hooks may add components or children.
    std::vector<Component*> list;
    for (auto& c : object.components_) {
        list.push_back(c.get());
    }
    const bool deferred = buildDepth_ > 0;
    for (Component* c : list) {
        if (c->destroyRequested_) {
            continue;
        }
        if (deferred && !c->awoken_) {
            continue; // woken when the build scope closes
        }
        Wake(*c);
        CallEnable(*c);
    }
    auto children = object.transform().children();
    for (Transform* child : children) {
        ActivateTree(child->gameObject());
    }
}

void Runtime::DeactivateTree(GameObject& object) {
    std::vector<Component*> list;
    for (auto& c : object.components_) {
        list.push_back(c.get());
    }
    for (Component* c : list) {
        // Deactivating an object ends its components' tasks for good; activating it again does not
        // restart them. Disabling just a component goes through CallDisable alone and leaves its
        // tasks running.
        StopTasksOf(*c);
        CallDisable(*c);
    }
    auto children = object.transform().children();
    for (Transform* child : children) {
        // A child that was off by itself was already inactive, so its subtree has nothing to
        // switch off.
        if (child->gameObject().activeSelf_) {
            DeactivateTree(child->gameObject());
        }
    }
}

void Runtime::RequestDestroy(Object* object) {
    if (!object || !object->isAlive()) {
        return;
    }
    if (auto* go = dynamic_cast<GameObject*>(object)) {
        // The flag makes a second request harmless: each object enters pendingDestroy_ once. Until
        // ProcessPendingDestroy it stays alive, but Find no longer returns it.
        if (go->destroyRequested_) {
            return;
        }
        go->destroyRequested_ = true;
    } else if (auto* c = dynamic_cast<Component*>(object)) {
        if (dynamic_cast<Transform*>(c)) {
            Debug::LogError("Destroying a Transform is not allowed; destroy its GameObject");
            return;
        }
        if (c->destroyRequested_) {
            return;
        }
        c->destroyRequested_ = true;
    } else {
        return;
    }
    pendingDestroy_.push_back(object);
}

void Runtime::ProcessPendingDestroy() {
    // Repeats because OnDestroy hooks may request more destruction; those objects go in the same
    // tick.
    while (!pendingDestroy_.empty()) {
        auto batch = std::move(pendingDestroy_);
        pendingDestroy_.clear();
        // Components first, then objects; each guarded against an ancestor already gone.
        std::vector<std::shared_ptr<AliveToken>> tokens;
        // Destroying an object frees its children, which may stand later in this batch. The shared
        // tokens outlive the objects, so they are asked before a raw pointer is followed.
        for (Object* o : batch) {
            tokens.push_back(o->aliveToken());
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!tokens[i]->alive) {
                continue;
            }
            if (auto* go = dynamic_cast<GameObject*>(batch[i])) {
                DestroyNow(*go);
            } else if (auto* c = dynamic_cast<Component*>(batch[i])) {
                DestroyComponentNow(*c);
            }
        }
    }
    CompactLists();
}

void Runtime::DestroyComponentNow(Component& component) {
    CallDisable(component);
    // OnDestroy answers Awake: a component that never woke gets neither.
    if (component.awoken_) {
        Guard("OnDestroy", [&] { component.OnDestroy(); });
    }
    StopTasksOf(component);
    component.MarkDestroyed();
    LeaveList(component);
    auto& list = component.gameObject().components_;
    // Frees the component, so the reference must not be used after this line.
    std::erase_if(list, [&](const std::unique_ptr<Component>& c) { return c.get() == &component; });
}

void Runtime::DestroyNow(GameObject& object) {
    if (!object.isAlive()) {
        return;
    }
    // Children first; each object's own components after its children. The list is turned
    // round first so that each child, leaving it, is its last (see ReleaseObject).
    auto children = object.transform().children();
    // With children A, B, C the list becomes C, B, A while the copy above still goes A, B, C. A is
    // then last in the list when it leaves, then B, then C, so no child needs a long search or
    // shifts the others.
    std::reverse(object.transform().children_.begin(), object.transform().children_.end());
    for (Transform* child : children) {
        DestroyNow(child->gameObject());
    }
    std::vector<Component*> list;
    for (auto& c : object.components_) {
        list.push_back(c.get());
    }
    // Every component gets OnDisable before the first OnDestroy, and all are still in place during
    // both, so they can use one another.
    for (Component* c : list) {
        CallDisable(*c);
    }
    for (Component* c : list) {
        if (c->awoken_ && c->isAlive()) {
            Guard("OnDestroy", [&] { c->OnDestroy(); });
        }
    }
    ReleaseObject(object);
}

void Runtime::ReleaseObject(GameObject& object) {
    object.destroyRequested_ = true;
    for (auto& c : object.components_) {
        StopTasksOf(*c);
        c->MarkDestroyed();
        LeaveList(*c);
    }
    object.MarkDestroyed();
    // Children still attached (made by OnDestroy hooks) go with the parent.
    auto children = object.transform().children();
    for (Transform* child : children) {
        if (child->gameObject().isAlive()) {
            DestroyNow(child->gameObject());
        }
    }
    if (Transform* parent = object.transform().parent()) {
        // Searched from the end: a parent's children go first to last, and a parent being
        // destroyed has them turned round (DestroyNow), so each is found at once.
        auto& siblings = parent->children_;
        const auto at = std::find(siblings.rbegin(), siblings.rend(), &object.transform());
        if (at != siblings.rend()) {
            // A reverse iterator's base() lies one place after its element, so the step forward is
            // needed to erase the transform itself and not its neighbour.
            siblings.erase(std::next(at).base());
        }
        object.transform().parent_ = nullptr;
    }
    // Both waiting lists hold raw pointers, which would dangle once the object is freed below.
    if (!pendingDestroy_.empty()) {
        std::erase(pendingDestroy_, static_cast<Object*>(&object));
        for (auto& c : object.components_) {
            std::erase(pendingDestroy_, static_cast<Object*>(c.get()));
        }
    }
    if (!pendingWake_.empty()) {
        for (auto& c : object.components_) {
            std::erase(pendingWake_, c.get());
        }
    }
    const std::size_t slot = object.runtimeSlot_;
    if (slot < objects_.size() && objects_[slot].get() == &object) {
        // The place is emptied before the object dies, so code run by its destructors that walks
        // objects_ meets null. The object is freed here; the caller's reference is dead
        // afterwards.
        auto owned = std::move(objects_[slot]);
        ++emptyObjectPlaces_;
        owned.reset();
    }
}

void Runtime::LeaveList(Component& component) {
    const std::size_t slot = component.runtimeSlot_;
    if (slot < components_.size() && components_[slot] == &component) {
        // Nulled, not erased: a ForEachLive pass may be under way, and erasing would shift later
        // components so that one is skipped and their slots go wrong.
        components_[slot] = nullptr;
    }
}

void Runtime::CompactLists() {
    // Moves entries, so it runs between passes only: after a frame's last pass, or in a scene load
    // before the first. Slots are rewritten to match; from A, null, B the slot of B goes from 2 to
    // 1.
    std::erase(components_, nullptr);
    for (std::size_t i = 0; i < components_.size(); ++i) {
        components_[i]->runtimeSlot_ = i;
    }
    if (emptyObjectPlaces_ > 0) {
        std::erase(objects_, nullptr);
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            objects_[i]->runtimeSlot_ = i;
        }
        emptyObjectPlaces_ = 0;
    }
}

GameObject* Runtime::Find(const std::string& name) const {
    // Among objects of the same name the one created first wins, since compaction keeps their
    // order.
    for (const auto& object : objects_) {
        if (object && object->isAlive() && !object->destroyRequested_ && object->name() == name &&
            object->activeInHierarchy()) {
            return object.get();
        }
    }
    return nullptr;
}

std::size_t Runtime::objectCount() const {
    return objects_.size() - emptyObjectPlaces_;
}

// ---- scenes ----

void Runtime::RegisterScene(const std::string& name, SceneBuilder builder) {
    builders_[name] = std::move(builder);
}

void Runtime::LoadScene(const std::string& name) {
    // An unknown name leaves an earlier request standing; a known one replaces it, so the last
    // valid call in a tick decides.
    if (!builders_.count(name)) {
        Debug::LogError("Scene '" + name + "' couldn't be loaded because it has not been added");
        return;
    }
    pendingScene_ = name;
}

void Runtime::DoSceneLoad(const std::string& name) {
    // Only roots are collected, since DestroyNow takes the children along. Whether a tree survives
    // is therefore decided by its root's scene.
    std::vector<GameObject*> roots;
    for (auto& object : objects_) {
        if (object && object->isAlive() && object->scene_ != dontDestroyScene_.get() &&
            !object->transform().parent()) {
            roots.push_back(object.get());
        }
    }
    for (GameObject* root : roots) {
        DestroyNow(*root);
    }
    CompactLists();
    // Replaced only after the old objects are gone, because they point to the old scene.
    activeScene_ = std::make_unique<Scene>(name);
    Trace::Emit("scene_loaded", {{"scene", name}});
    BeginBuild();
    // Guarded so that EndBuild still runs when the builder throws; otherwise the depth would stay
    // raised and no later component would wake.
    Guard("scene builder", [&] { builders_.at(name)(); });
    EndBuild();
    // Listeners run after the new components' Awake and OnEnable but before their Start, which
    // comes later in the same tick.
    sceneLoaded_.Invoke(*activeScene_);
}

void Runtime::MarkDontDestroyOnLoad(GameObject& object) {
    // Goes up to the root because a scene load destroys by root: marking only a child would not
    // save it from its parent's end.
    GameObject* root = &object.transform().root().gameObject();
    std::vector<GameObject*> stack{root};
    while (!stack.empty()) {
        GameObject* o = stack.back();
        stack.pop_back();
        o->scene_ = dontDestroyScene_.get();
        for (Transform* child : o->transform().children()) {
            stack.push_back(&child->gameObject());
        }
    }
}

// ---- tasks ----

Coroutine Runtime::StartTask(Component& owner, Task<> task) {
    // The task runs at once, inside this call, up to its first wait. One that finishes or fails
    // before that gives back an empty Coroutine.
    if (!task.valid()) {
        return {};
    }
    if (!owner.isAlive() || !owner.gameObject().activeInHierarchy()) {
        Debug::LogError("Coroutine couldn't be started because the game object '" +
                        owner.gameObject().name() + "' is inactive!");
        return {};
    }
    auto record = std::make_unique<TaskRecord>();
    record->id = nextTaskId_++;
    // From here the record owns the coroutine frame, and DestroyRecord destroys it.
    const Task<>::Handle root = task.release();
    record->root = root;
    record->rootPromise = &root.promise();
    record->leaf = root;
    record->ownerToken = owner.aliveToken();
    record->owner = &owner;
    record->rootPromise->record = record.get();
    // Copied because ResumeRecord may free the record; afterwards only the id can be looked up.
    const auto id = record->id;
    TaskRecord& ref = *record;
    tasks_.emplace(id, std::move(record));
    ResumeRecord(ref);
    return tasks_.count(id) ? Coroutine{id} : Coroutine{};
}

void Runtime::ResumeRecord(TaskRecord& record) {
    // A running task may start another, which runs nested in this call; the outer one becomes
    // current again afterwards.
    TaskRecord* previous = currentTask_;
    currentTask_ = &record;
    record.running = true;
    // Cleared so that FinishIfDone can tell whether the task chose a new wait: still None on an
    // unfinished task means nothing would ever resume it.
    record.wait = WaitKind::None;
    record.ready = nullptr;
    record.leaf.resume();
    record.running = false;
    currentTask_ = previous;
    FinishIfDone(record);
}

void Runtime::FinishIfDone(TaskRecord& record) {
    const auto id = record.id;
    // Looked at first, so a task stopped during its own run ends quietly even if it also threw.
    if (record.cancelled) {
        DestroyRecord(id);
        return;
    }
    if (record.root.done()) {
        if (record.rootPromise->error) {
            // The exception was kept in the promise and never passed through Guard, so it is
            // counted here.
            ++exceptionCount_;
            Debug::LogException(record.rootPromise->error, Describe(record));
        }
        DestroyRecord(id);
        return;
    }
    if (record.wait == WaitKind::None) {
        // Suspended on something that is not an engine awaitable: it could never resume.
        Debug::LogError("A task awaited something the engine cannot resume; the task ends");
        DestroyRecord(id);
    }
}

void Runtime::DestroyRecord(std::uint64_t id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) {
        return;
    }
    // A coroutine frame must not be destroyed while it executes. A task that stops itself thus
    // runs on to its next suspension, where FinishIfDone ends it.
    if (it->second->running) {
        it->second->cancelled = true; // destroyed when it suspends
        return;
    }
    // Taken out of the map before the frame is destroyed, so that destructors of its locals which
    // stop this same task find nothing to do.
    auto record = std::move(it->second);
    tasks_.erase(it);
    // Destroying the root frame destroys child frames and releases every local.
    if (record->root) {
        record->root.destroy();
    }
}

void Runtime::StopTask(std::uint64_t id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) {
        return;
    }
    it->second->cancelled = true;
    DestroyRecord(id);
}

void Runtime::StopTasksOf(const Component& owner) {
    std::vector<std::uint64_t> ids;
    for (auto& [id, record] : tasks_) {
        if (record->owner == &owner) {
            ids.push_back(id);
        }
    }
    for (auto id : ids) {
        StopTask(id);
    }
}

std::string Runtime::Describe(const TaskRecord& record) const {
    // The task that threw, the started task it ran under, and the component that started it.
    const TaskSite& root = record.site();
    const bool inChild =
        record.thrower.line != 0 &&
        (record.thrower.line != root.line || std::string_view(record.thrower.file) != root.file);
    std::string out = "task " + (inChild ? record.thrower : root).Describe();
    if (inChild) {
        out += " awaited by " + root.Name();
    }
    if (record.owner && record.ownerToken->alive) {
        out += " on " + record.owner->GetTypeName() + " of '" + record.owner->gameObject().name() +
               "'";
    }
    return out;
}

bool Runtime::IsTaskRunning(std::uint64_t id) const {
    auto it = tasks_.find(id);
    return it != tasks_.end() && !it->second->cancelled;
}

std::size_t Runtime::runningTaskCount() const {
    std::size_t n = 0;
    for (auto& [id, record] : tasks_) {
        n += record->cancelled ? 0 : 1;
    }
    return n;
}

void Runtime::ResumeTasks(WaitKind kind) {
    // With the ids taken first, a task that waits for the next frame again is not resumed twice in
    // one pass. Each id is looked up anew because a resumed task may have stopped others.
    std::vector<std::uint64_t> ids;
    for (auto& [id, record] : tasks_) {
        if (record->wait == kind && !record->cancelled && !record->running) {
            ids.push_back(id);
        }
    }
    for (auto id : ids) {
        auto it = tasks_.find(id);
        if (it == tasks_.end()) {
            continue;
        }
        TaskRecord& record = *it->second;
        if (record.cancelled || record.running || record.wait != kind) {
            continue;
        }
        if (!record.ownerToken->alive) {
            StopTask(id);
            continue;
        }
        bool ready = true;
        // A wait without a condition ends at this pass; with one, the task stays waiting and is
        // asked again next frame until it gives true.
        if (kind == WaitKind::Frame && record.ready) {
            try {
                ready = record.ready();
            } catch (...) {
                ++exceptionCount_;
                Debug::LogException(std::current_exception(),
                                    "wait condition of " + Describe(record));
                StopTask(id);
                continue;
            }
        }
        if (ready) {
            ResumeRecord(record);
        }
    }
}

// ---- timers ----

TimerHandle Runtime::AddTimer(const Component& owner, double seconds, std::function<void()> fn) {
    const auto id = nextTimerId_++;
    // Due times are in the runtime's own time, the sum of the frame deltas. A delay of 0.5 set at
    // 2.0 is due at 2.5 and fires in the first tick that reaches it. The timer is dropped when its
    // owner is destroyed, but not when it is only disabled.
    timers_.push_back({id, Time::time_ + seconds, std::move(fn), owner.aliveToken()});
    return TimerHandle{id};
}

void Runtime::KillTimer(std::uint64_t id) {
    std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

void Runtime::RunTimers() {
    // Due timers are moved out before any runs, because a callback may add or kill timers. They
    // fire in the order they were added, not by due time, and a timer added by a callback waits
    // for the next tick even with no delay.
    std::vector<Timer> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (!it->ownerToken->alive) {
            it = timers_.erase(it);
        } else if (Time::time_ + 1e-6 >= it->due) {
            due.push_back(std::move(*it));
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& timer : due) {
        // Asked again because an earlier callback in this loop may have ended the owner.
        if (timer.ownerToken->alive) {
            Guard("DelayedCall", [&] { timer.fn(); });
        }
    }
}

} // namespace lumora
