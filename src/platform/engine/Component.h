#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/engine/Ref.h"
#include "platform/engine/Task.h"

namespace lumora {

class GameObject;
class Transform;

// Handle of a one-shot timer started with DelayedCall.
struct TimerHandle {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

// Logic attached to a GameObject. The runtime calls the lifecycle hooks in this order:
// Awake and OnEnable when the object becomes active (after the building template or scene has
// assigned its fields), Start before the first Update, then FixedUpdate/Update/LateUpdate each
// frame, and OnDisable and OnDestroy at the deferred destruction.
class Component : public Object {
public:
    Component() = default;
    ~Component() override = default;

    GameObject& gameObject() const { return *gameObject_; }
    Transform& transform() const;

    bool enabled() const { return enabled_; }
    void setEnabled(bool value);
    bool isActiveAndEnabled() const;

    template <class T> T* GetComponent() const;
    template <class T> T* GetComponentInChildren(bool includeInactive = false) const;
    template <class T> std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
    template <class T> T* GetComponentInParent() const;

    // Runs the task at once up to its first wait. The task is bound to this component: it ends
    // when stopped, when this object is deactivated and when it is destroyed.
    Coroutine StartCoroutine(Task<> task);
    void StopCoroutine(Coroutine& handle);
    void StopAllCoroutines();

    // One-shot timer owned by this component; dropped if the component is destroyed first.
    TimerHandle DelayedCall(double seconds, std::function<void()> callback);
    void KillDelayedCall(TimerHandle& handle);

    // The component model's class name, used in trace lines ("{0} OnStartState").
    virtual std::string GetTypeName() const;

protected:
    friend class Runtime;
    friend class GameObject;

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void FixedUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationFocus(bool /*hasFocus*/) {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}

private:
    GameObject* gameObject_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool enableNotified_ = false;
    bool started_ = false;
    bool destroyRequested_ = false;
    // Its place in the runtime's list of components, so that leaving it takes one step.
    std::size_t runtimeSlot_ = static_cast<std::size_t>(-1);
};

} // namespace lumora
