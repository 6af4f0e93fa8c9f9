/*
 * Hooks two camera callbacks once at start and sends both to the same focus setter, so a resume
 * repeats what the camera's start did. Without a camera at that moment nothing is registered.
 */
#include "camfeed/CameraAutoFocus.h"

#include "platform/ar/ARCamera.h"

namespace lumora {

void CameraAutoFocus::Start() {
    auto* camera = ARCameraBehaviour::Instance.get().TryGet();
    if (!camera) {
        return;
    }
    // The callbacks hold a Ref, not a bare this, so each can test whether the component still
    // exists.
    const Ref<CameraAutoFocus> self(this);
    camera->RegisterStartedCallback(*this, [self] {
        if (self) {
            self->OnVuforiaStarted();
        }
    });
    camera->RegisterOnPauseCallback(*this, [self](bool paused) {
        if (self) {
            self->OnPaused(paused);
        }
    });
}

void CameraAutoFocus::OnVuforiaStarted() {
    if (auto* camera = ARCameraBehaviour::Instance.get().TryGet()) {
        camera->SetFocusMode(FocusMode::FOCUS_MODE_CONTINUOUSAUTO);
    }
}

void CameraAutoFocus::OnPaused(bool paused) {
    if (!paused) {
        OnVuforiaStarted();
    }
}

} // namespace lumora
