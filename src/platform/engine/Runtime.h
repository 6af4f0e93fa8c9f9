#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Clock.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/MainThreadQueue.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Task.h"

namespace lumora {

// Hooks of the facilities that live outside the engine core (web requests, players, tracking,
// renderer); each runs once per frame at its place in the frame order.
enum class FramePhase { Pump, Tracking, Render };

struct RuntimeOptions {
    std::string persistentDataPath; // empty: the user's data folder
    std::string temporaryCachePath; // empty: the user's cache folder
};

// The frame loop and owner of every scene object. One Runtime exists at a time; creating one
// starts a fresh run (class-wide values restored, time at zero, no scene loaded) and makes the
// creating thread the main thread: the runtime and all it owns are main-thread only
// (Threading.h).
//
// Frame order of Tick(dt): pending scene load; work posted from workers; Pump hooks; Tracking
// hooks; Start of new components; FixedUpdate steps; Update; resumption of waiting tasks; timers;
// LateUpdate; Render hooks; end-of-frame tasks; deferred destruction.
class Runtime {
public:
    explicit Runtime(Clock& clock, RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    static Runtime& Current();
    static bool HasCurrent();

    Clock& clock() const { return clock_; }

    void Tick(double deltaTime);
    // Ticks with the time the clock moved since the previous frame.
    void TickFromClock();
    bool quitRequested() const { return quitRequested_; }

    // Application notifications, delivered to every active, enabled component.
    void NotifyFocus(bool hasFocus);
    void NotifyPause(bool paused);
    void Quit();

    // A queue through which a worker thread hands work to the main thread, bound to `target`
    // (MainThreadQueue.h).
    MainThreadQueue MainThreadQueueFor(const Object& target);

    std::uint64_t AddFrameHook(FramePhase phase, std::function<void()> hook);
    void RemoveFrameHook(std::uint64_t id);

    // Scenes.
    void RegisterScene(const std::string& name, SceneBuilder builder);
    bool HasScene(const std::string& name) const { return builders_.count(name) != 0; }
    void LoadScene(const std::string& name);
    const Scene& activeScene() const { return *activeScene_; }
    Event<const Scene&>& sceneLoaded() { return sceneLoaded_; }
    void MarkDontDestroyOnLoad(GameObject& object);

    // Objects.
    GameObject& CreateGameObject(std::string name, Transform* parent);
    void RequestDestroy(Object* object);
    template <class T> T* FindComponentOfType(bool includeInactive = false) const {
        for (Component* component : components_) {
            if (!component || component->destroyRequested_) {
                continue;
            }
            if (auto* typed = dynamic_cast<T*>(component)) {
                if (includeInactive || component->gameObject().activeInHierarchy()) {
                    return typed;
                }
            }
        }
        return nullptr;
    }
    template <class T> std::vector<T*> FindComponentsOfType(bool includeInactive = false) const {
        std::vector<T*> out;
        for (Component* component : components_) {
            if (!component || component->destroyRequested_) {
                continue;
            }
            if (auto* typed = dynamic_cast<T*>(component)) {
                if (includeInactive || component->gameObject().activeInHierarchy()) {
                    out.push_back(typed);
                }
            }
        }
        return out;
    }
    GameObject* Find(const std::string& name) const;
    std::size_t objectCount() const;

    // Building: objects made inside a build scope wake (Awake, OnEnable) when the outermost
    // scope closes, after the builder has assigned their fields.
    void BeginBuild() { ++buildDepth_; }
    void EndBuild();

    // Tasks and timers.
    Coroutine StartTask(Component& owner, Task<> task);
    void StopTask(std::uint64_t id);
    void StopTasksOf(const Component& owner);
    bool IsTaskRunning(std::uint64_t id) const;
    std::size_t runningTaskCount() const;
    TimerHandle AddTimer(const Component& owner, double seconds, std::function<void()> fn);
    void KillTimer(std::uint64_t id);

    // Exceptions thrown by hooks and tasks are logged and counted; tests read the count.
    int exceptionCount() const { return exceptionCount_; }

    // Internal hooks for GameObject and Component.
    void OnComponentAdded(Component& component);
    void OnActiveChanged(GameObject& object, bool wasActiveInHierarchy);
    void OnEnabledChanged(Component& component);
    TaskRecord* currentTask() const { return currentTask_; }

private:
    struct Timer {
        std::uint64_t id;
        double due;
        std::function<void()> fn;
        std::shared_ptr<AliveToken> ownerToken;
    };

    template <class Fn> void Guard(const char* where, Fn&& fn);
    void Wake(Component& component);
    void ActivateTree(GameObject& object);
    void DeactivateTree(GameObject& object);
    void CallEnable(Component& component);
    void CallDisable(Component& component);
    void RunStarts();
    void ForEachLive(const std::function<void(Component&)>& fn, bool requireStarted);
    void ResumeTasks(WaitKind kind);
    void ResumeRecord(TaskRecord& record);
    void FinishIfDone(TaskRecord& record);
    std::string Describe(const TaskRecord& record) const;
    void DestroyRecord(std::uint64_t id);
    void RunTimers();
    void RunHooks(FramePhase phase);
    void DrainMainThreadQueue();
    void ProcessPendingDestroy();
    void DestroyNow(GameObject& object);
    void DestroyComponentNow(Component& component);
    void ReleaseObject(GameObject& object);
    // The lists without the places that objects and components left (a destroyed object or
    // component leaves an empty place, so that a teardown of many is not quadratic), each
    // one's place renumbered.
    void CompactLists();
    // The component's place emptied.
    void LeaveList(Component& component);
    void DoSceneLoad(const std::string& name);

    Clock& clock_;
    double lastClockTime_ = 0.0;
    double fixedAccumulator_ = 0.0;
    bool quitRequested_ = false;
    int buildDepth_ = 0;
    int exceptionCount_ = 0;
    std::vector<Component*> pendingWake_;

    // In creation order; a destroyed one leaves an empty place until CompactLists.
    std::vector<std::unique_ptr<GameObject>> objects_;
    std::size_t emptyObjectPlaces_ = 0;
    std::vector<Component*> components_;
    std::vector<Object*> pendingDestroy_;

    std::unique_ptr<Scene> activeScene_;
    std::unique_ptr<Scene> dontDestroyScene_;
    std::map<std::string, SceneBuilder> builders_;
    std::optional<std::string> pendingScene_;
    Event<const Scene&> sceneLoaded_;

    std::uint64_t nextTaskId_ = 1;
    std::map<std::uint64_t, std::unique_ptr<TaskRecord>> tasks_;
    TaskRecord* currentTask_ = nullptr;
    std::uint64_t nextTimerId_ = 1;
    std::vector<Timer> timers_;

    struct Hook {
        std::uint64_t id;
        FramePhase phase;
        std::function<void()> fn;
    };
    std::uint64_t nextHookId_ = 1;
    std::vector<Hook> hooks_;

    std::shared_ptr<detail::MainThreadInbox> inbox_ = std::make_shared<detail::MainThreadInbox>();
};

// RAII build scope for code that assembles objects by hand.
class BuildScope {
public:
    BuildScope() { Runtime::Current().BeginBuild(); }
    ~BuildScope() { Runtime::Current().EndBuild(); }
    BuildScope(const BuildScope&) = delete;
    BuildScope& operator=(const BuildScope&) = delete;
};

template <class T> T* FindComponentOfType(bool includeInactive = false) {
    return Runtime::Current().FindComponentOfType<T>(includeInactive);
}
template <class T> std::vector<T*> FindComponentsOfType(bool includeInactive = false) {
    return Runtime::Current().FindComponentsOfType<T>(includeInactive);
}

} // namespace lumora
