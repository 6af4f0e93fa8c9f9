/*
 * Registers two AR camera callbacks, one for its start and one for pause changes, and both lead to
 * setting continuous auto-focus.
 */
#include "camfeed/CameraAutoFocus.h"

#include "platform/ar/ArCamera.h"

namespace lumora {

void CameraAutoFocus::Start() {
    auto* camera = ArCamera::Instance.get().TryGet();
    // Without an AR camera at this point nothing is registered, so no later event sets the focus.
    if (!camera) {
        return;
    }
    const Ref<CameraAutoFocus> self(this);
    camera->RegisterStartedCallback(*this, [self] {
        if (self) {
            self->OnArCameraStarted();
        }
    });
    camera->RegisterOnPauseCallback(*this, [self](bool paused) {
        if (self) {
            self->OnPaused(paused);
        }
    });
}

void CameraAutoFocus::OnArCameraStarted() {
    if (auto* camera = ArCamera::Instance.get().TryGet()) {
        camera->SetFocusMode(FocusMode::ContinuousAuto);
    }
}

void CameraAutoFocus::OnPaused(bool paused) {
    if (!paused) {
        OnArCameraStarted();
    }
}

} // namespace lumora
