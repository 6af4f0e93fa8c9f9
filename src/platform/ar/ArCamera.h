#pragma once

#include "platform/engine/ClassValue.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"

namespace lumora {

enum class FocusMode {
    Normal,
    TriggerAuto,
    ContinuousAuto,
    Infinity,
    Macro,
};

// The AR camera's device as the tracking facility runs it: started while the AR camera's object
// is active, stopped when another user of the camera (the camera-feed picture) asks, and its
// focus mode. It reports its start and its pauses to whoever registered.
class ArCamera : public Component {
public:
    static inline ClassValue<Ref<ArCamera>> Instance{};

    bool IsStarted() const { return started_; }
    // Stops the AR camera so that its device is free; it starts again with its object.
    void Stop();
    bool SetFocusMode(FocusMode mode);
    FocusMode focusMode() const { return focusMode_; }

    // Called when the camera has started (at once when it already runs) and at every pause
    // (true) or resume (false) of the app; dropped with `owner`.
    void RegisterStartedCallback(const Object& owner, std::function<void()> callback);
    void RegisterOnPauseCallback(const Object& owner, std::function<void(bool)> callback);

    std::string GetTypeName() const override { return "ArCamera"; }

protected:
    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    void OnApplicationPause(bool paused) override;

private:
    bool started_ = false;
    FocusMode focusMode_ = FocusMode::Normal;
    Event<> onStarted_;
    Event<bool> onPaused_;
};

} // namespace lumora
