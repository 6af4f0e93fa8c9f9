/*
 * Tracks whether the AR camera runs and passes its starts and pauses on to registered callbacks.
 * Enabling the component starts it, and disabling it or calling Stop ends it; both paths share
 * started_, so a repeated start or stop leaves no second trace. The focus mode is stored and
 * traced here, with no further effect.
 */
#include "platform/ar/ArCamera.h"

#include "platform/engine/Trace.h"

namespace lumora {
namespace {

const char* FocusModeName(FocusMode mode) {
    switch (mode) {
    case FocusMode::Normal:
        return "normal";
    case FocusMode::TriggerAuto:
        return "trigger_auto";
    case FocusMode::ContinuousAuto:
        return "continuous_auto";
    case FocusMode::Infinity:
        return "infinity";
    case FocusMode::Macro:
        return "macro";
    }
    return "?";
}

} // namespace

void ArCamera::Awake() {
    Instance = Ref<ArCamera>(this);
}

void ArCamera::OnDestroy() {
    // A later camera may have claimed Instance in its own Awake; clearing without this check would
    // drop that one.
    if (Instance.get() == Ref<ArCamera>(this)) {
        Instance = Ref<ArCamera>{};
    }
}

void ArCamera::OnEnable() {
    if (started_) {
        return;
    }
    started_ = true;
    Trace::Emit("ar_camera", {{"started", true}});
    onStarted_.Invoke();
}

void ArCamera::OnDisable() {
    Stop();
}

void ArCamera::Stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    Trace::Emit("ar_camera", {{"started", false}});
}

bool ArCamera::SetFocusMode(FocusMode mode) {
    focusMode_ = mode;
    Trace::Emit("ar_camera_focus", {{"mode", std::string(FocusModeName(mode))}});
    return true;
}

void ArCamera::RegisterStartedCallback(const Object& owner, std::function<void()> callback) {
    if (started_) {
        callback();
    }
    // Added even after the immediate call, so the callback runs again at each later start.
    onStarted_.AddListener(owner, std::move(callback));
}

void ArCamera::RegisterOnPauseCallback(const Object& owner, std::function<void(bool)> callback) {
    onPaused_.AddListener(owner, std::move(callback));
}

void ArCamera::OnApplicationPause(bool paused) {
    onPaused_.Invoke(paused);
}

} // namespace lumora
