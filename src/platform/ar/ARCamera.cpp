/*
 * Keeps the started state and focus mode of the AR camera and passes its start and pause events to
 * listeners. Enabling the component starts it and fires the started event; disabling it or calling
 * Stop clears the state without notifying listeners. The static Instance is set on waking and
 * released on destruction.
 */
#include "platform/ar/ARCamera.h"

#include "platform/engine/Trace.h"

namespace lumora {
namespace {

const char* FocusModeName(FocusMode mode) {
    switch (mode) {
    case FocusMode::FOCUS_MODE_NORMAL:
        return "normal";
    case FocusMode::FOCUS_MODE_TRIGGERAUTO:
        return "trigger_auto";
    case FocusMode::FOCUS_MODE_CONTINUOUSAUTO:
        return "continuous_auto";
    case FocusMode::FOCUS_MODE_INFINITY:
        return "infinity";
    case FocusMode::FOCUS_MODE_MACRO:
        return "macro";
    }
    return "?";
}

} // namespace

void ARCameraBehaviour::Awake() {
    Instance = Ref<ARCameraBehaviour>(this);
}

void ARCameraBehaviour::OnDestroy() {
    // Clears the shared reference only if it still names this camera, so destroying an old camera
    // does not wipe out one that woke later.
    if (Instance.get() == Ref<ARCameraBehaviour>(this)) {
        Instance = Ref<ARCameraBehaviour>{};
    }
}

void ARCameraBehaviour::OnEnable() {
    if (started_) {
        return;
    }
    // Set before the event fires, so a listener that asks IsStarted() gets true.
    started_ = true;
    Trace::Emit("ar_camera", {{"started", true}});
    onStarted_.Invoke();
}

void ARCameraBehaviour::OnDisable() {
    Stop();
}

void ARCameraBehaviour::Stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    Trace::Emit("ar_camera", {{"started", false}});
}

bool ARCameraBehaviour::SetFocusMode(FocusMode mode) {
    focusMode_ = mode;
    Trace::Emit("ar_camera_focus", {{"mode", std::string(FocusModeName(mode))}});
    return true;
}

void ARCameraBehaviour::RegisterStartedCallback(const Object& owner,
                                                std::function<void()> callback) {
    // Called before the move below empties the callback. The listener is added in either case, so
    // it runs again at each later start.
    if (started_) {
        callback();
    }
    onStarted_.AddListener(owner, std::move(callback));
}

void ARCameraBehaviour::RegisterOnPauseCallback(const Object& owner,
                                                std::function<void(bool)> callback) {
    onPaused_.AddListener(owner, std::move(callback));
}

void ARCameraBehaviour::OnApplicationPause(bool paused) {
    onPaused_.Invoke(paused);
}

} // namespace lumora
