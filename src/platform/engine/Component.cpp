/*
 * Connects a component to its GameObject and to the current Runtime, which does the real work for
 * coroutines, timers and enable changes. Handles are cleared once stopped, so stopping the same
 * handle again does nothing.
 */
#include "platform/engine/Component.h"

#include <cxxabi.h>
#include <typeinfo>

#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"

namespace lumora {

// Needs an attached component: gameObject_ is dereferenced unchecked, whereas isActiveAndEnabled
// treats null as inactive.
Transform& Component::transform() const {
    return gameObject_->transform();
}

void Component::setEnabled(bool value) {
    if (enabled_ == value) {
        return;
    }
    // Stored before the runtime is told, so that code reacting to the change already reads the new
    // state.
    enabled_ = value;
    Runtime::Current().OnEnabledChanged(*this);
}

bool Component::isActiveAndEnabled() const {
    return enabled_ && gameObject_ && gameObject_->activeInHierarchy();
}

Coroutine Component::StartCoroutine(Task<> task) {
    return Runtime::Current().StartTask(*this, std::move(task));
}

void Component::StopCoroutine(Coroutine& handle) {
    if (handle) {
        Runtime::Current().StopTask(handle.id);
        handle = {};
    }
}

void Component::StopAllCoroutines() {
    Runtime::Current().StopTasksOf(*this);
}

TimerHandle Component::DelayedCall(double seconds, std::function<void()> callback) {
    return Runtime::Current().AddTimer(*this, seconds, std::move(callback));
}

void Component::KillDelayedCall(TimerHandle& handle) {
    if (handle) {
        Runtime::Current().KillTimer(handle.id);
        handle = {};
    }
}

std::string Component::GetTypeName() const {
    // The unqualified class name, as the component model reports it.
    int status = 0;
    const char* mangled = typeid(*this).name();
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // Copied before the free below, because the demangler's buffer is malloc'ed. If demangling
    // fails, the mangled name is used.
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    const auto colon = name.rfind("::");
    // "lumora::Component" becomes "Component".
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

} // namespace lumora
