#pragma once

#include <functional>

#include "capture/CaptureManager.h"
#include "capture/RecordManager.h"
#include "platform/engine/UI.h"

// The capture controls both AR screens carry, the main one and the camera feed's: the preview
// screens' buttons and the managers' events, wired the same way for either state.
namespace lumora::capture_controls {

// A handler that reaches the state only while it exists: buttons and managers may outlive it.
template <class State, class F> std::function<void()> Guarded(const Ref<State>& self, F f) {
    return [self, f] {
        if (self) {
            f(*self.get());
        }
    };
}

// Adds `handler` to the clicks of `button`, when there is one.
inline void AddClick(const Ref<Button>& button, std::function<void()> handler) {
    if (button) {
        button->onClick.AddListener(std::move(handler));
    }
}

// The preview screens' delete, save, share and back buttons of the screenshot and of the
// recording call the state's managers as they are when pressed (back discards, as delete does);
// the managers' start and preview-left events reach the state's OnCaptureOrRecordStarted and
// OnPreviewLeft while it exists.
template <class State> void WirePreviews(State& state) {
    const Ref<State> self(&state);
    auto capture = [self](void (CaptureManager::*call)()) {
        return Guarded(self, [call](State& s) {
            if (s.captureManager) {
                (s.captureManager.get()->*call)();
            }
        });
    };
    AddClick(state.deleteCaptureButton, capture(&CaptureManager::DeleteCurrentSnapShot));
    AddClick(state.saveCaptureButton, capture(&CaptureManager::SaveCurrentSnapShot));
    AddClick(state.shareCaptureButton, capture(&CaptureManager::ShareCurrentSnapShot));
    AddClick(state.backCaptureButton, capture(&CaptureManager::DeleteCurrentSnapShot));

    auto record = [self](void (RecordManager::*call)()) {
        return Guarded(self, [call](State& s) {
            if (s.recordManager) {
                (s.recordManager.get()->*call)();
            }
        });
    };
    AddClick(state.deleteRecordButton, record(&RecordManager::DeleteCurrentVideo));
    AddClick(state.saveRecordButton, record(&RecordManager::SaveCurrentVideo));
    AddClick(state.shareRecordButton, record(&RecordManager::ShareCurrentVideo));
    AddClick(state.backRecordButton, record(&RecordManager::DeleteCurrentVideo));

    auto started = Guarded(self, [](State& s) { s.OnCaptureOrRecordStarted(); });
    auto left = Guarded(self, [](State& s) { s.OnPreviewLeft(); });
    if (state.captureManager) {
        state.captureManager->onStartCapture.AddListener(state, started);
        state.captureManager->onFinishedPreview.AddListener(state, left);
    }
    if (state.recordManager) {
        state.recordManager->OnStartRec.AddListener(state, started);
        state.recordManager->OnFinishedPreview.AddListener(state, left);
    }
}

// What the stop button of a running recording does: stops it and opens its preview.
template <class State> std::function<void()> StopRecording(State& state) {
    return Guarded(Ref<State>(&state), [](State& s) {
        if (s.recordManager) {
            s.recordManager->StopRecord(true);
        }
    });
}

} // namespace lumora::capture_controls
