/*
 * Runs the screen that shows the current marker's content without tracking. Starting it sets the
 * main screen's hide lists aside, spawns and activates the content, and on success locks that
 * content and enables the capture buttons; ending it puts the lists back and releases the lock.
 * The capture and record managers are shared with other states, so their events pass through a
 * pair of handlers that hide this state's canvas and arrows and later restore only what they hid.
 * The two hiding flags and holdsHideLists_ keep each such step paired with its undoing.
 */
#include "states/ViewContentState.h"

#include "ui/ContentFailure.h"

#include "capture/CaptureManager.h"
#include "capture/RecordManager.h"
#include "content/ContentSpawner.h"
#include "content/MoveContent.h"
#include "context/UserData.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/SceneControl.h"
#include "ui/UIControl.h"

namespace lumora {

// Wires the managers and buttons once. Each reference is tested first, so a scene lacking a button
// or manager simply goes without that function.
void ViewContentState::OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) {
    BaseState::OnInitializeState(std::move(nextState), std::move(previousState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    if (auto control = MainSceneControl::Instance.get()) {
        captureManager = control->CaptureManager();
        recordManager = control->RecordManager();
    }
    // The shared managers fire whichever state is on; the listeners go with this state.
    if (recordManager) {
        recordManager->OnStartRec.AddListener(*this, [this] { OnCaptureOrRecordStarted(); });
        recordManager->OnFinishedPreview.AddListener(*this, [this] { OnPreviewLeft(); });
    }
    if (captureManager) {
        captureManager->onStartCapture.AddListener(*this, [this] { OnCaptureOrRecordStarted(); });
        captureManager->onFinishedPreview.AddListener(*this, [this] { OnPreviewLeft(); });
    }
    if (exitButton) {
        exitButton->onClick.AddListener(*this, [this] { GoBackToPreviousState(""); });
    }
    if (captureButton) {
        captureButton->onClick.AddListener(*this, [this] {
            if (captureManager) {
                captureManager->CaptureScreenShot();
            }
        });
    }
    if (recordButton) {
        // As on the main screen, the recording starts a second after the press.
        recordButton->onClick.AddListener(*this, [this] {
            // A second press restarts the wait instead of queueing another recording: presses at 0
            // and 0.6 seconds give one start, at 1.6.
            KillDelayedCall(recordTimer_);
            recordTimer_ = DelayedCall(1.0, [this] {
                if (recordManager) {
                    recordManager->StartRecord();
                }
            });
        });
    }
    auto control = SceneControl::Instance.get();
    // The buttons are passed by reference, so all four must exist before they are dereferenced;
    // with one missing, none is set up.
    if (control && control->MoveContent() && upButton && downButton && leftButton && rightButton) {
        control->MoveContent()->SetupMoveButtons(*upButton, *downButton, *leftButton, *rightButton);
    }
}

void ViewContentState::OnStartState(const std::string& location) {
    BaseState::OnStartState(location);
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    // Without a marker, scene controller or spawner there is nothing to show. Leaving here comes
    // before the hide lists are taken, so holdsHideLists_ stays false and OnEndState() does not
    // put back lists that were not taken.
    if (!UserData::CurrentMarkerData() || !SceneControl::Instance.get() || !spawner) {
        GoBackToPreviousState(GetTypeName() + " OnStartState()");
        return;
    }
    // Taking the lists twice without an end between would overwrite the saved ones, and the main
    // screen's lists would be lost.
    if (!holdsHideLists_) {
        mainHideLists_ = UIControl::TakeHideLists();
        holdsHideLists_ = true;
    }
    // Cleared before the new load, so that a failure seen afterwards belongs to this visit.
    ContentFailure::Clear();
    spawner->SpawnLoadedAsset(GetTypeName() + " StartState()");
    // Activation reports through callbacks, so the state may be gone when they run; the reference
    // is captured and tested in place of a bare this.
    const Ref<ViewContentState> self(this);
    spawner->ActivateCurrentLoaded(
        [self] {
            if (self) {
                self->OnContentActivated();
            }
        },
        [] {
            // The view's status line says why (ContentFailure); the half-made content goes.
            if (ContentSpawner* current = SceneControl::CurrentSpawner()) {
                current->DeactivateCurrentLoaded();
            }
        });
}

// Locking has to wait for activation, because it works on the spawner's loaded content. The
// buttons are enabled even when there is no lock handler or spawner.
void ViewContentState::OnContentActivated() {
    ContentSpawner* spawner = SceneControl::CurrentSpawner();
    if (auto lock = LockContentHandler::Instance.get(); lock && spawner) {
        lock->LockCurrentTransform(spawner->CurrentLoaded(), GetTypeName() + " OnStartState");
    }
    UIControl::EnableScreenshotButton(true, GetTypeName() + " OnStartState()");
    UIControl::EnableRecordButton(true, GetTypeName() + " OnStartState()");
}

void ViewContentState::OnEndState(const std::string& location) {
    BaseState::OnEndState(location);
    // Ended with a capture's preview still open: leaving the preview later shows nothing of
    // this state.
    isHidingArrows = false;
    isHidingCanvas = false;
    if (holdsHideLists_) {
        UIControl::PutHideLists(std::move(mainHideLists_));
        holdsHideLists_ = false;
    }
    if (auto lock = LockContentHandler::Instance.get()) {
        lock->ClearLockObject();
    }
    // Both buttons are enabled again whatever the content did, so the next state does not inherit
    // a disabled one.
    UIControl::EnableScreenshotButton(true, GetTypeName() + " OnEndState()");
    UIControl::EnableRecordButton(true, GetTypeName() + " OnEndState()");
    EnableArrowPanel(false);
}

void ViewContentState::EnableArrowPanel(bool enable) {
    if (arrowpanel) {
        arrowpanel->SetActive(enable);
    }
}

// Acts only on what is visible now. When the shared managers fire while this state's canvas and
// arrows are hidden, no flag is set and OnPreviewLeft() then brings nothing up.
void ViewContentState::OnCaptureOrRecordStarted() {
    if (arrowpanel && arrowpanel->activeInHierarchy()) {
        arrowpanel->SetActive(false);
        isHidingArrows = true;
    }
    if (stateCanvas && stateCanvas->gameObject().activeInHierarchy() && stateCanvas->enabled()) {
        stateCanvas->gameObject().SetActive(false);
        isHidingCanvas = true;
    }
}

// Restores just the parts whose flag is set, then clears the flag, so a second call has no effect.
// Arrows that were already off before the capture stay off.
void ViewContentState::OnPreviewLeft() {
    if (isHidingArrows) {
        isHidingArrows = false;
        EnableArrowPanel(true);
    }
    if (isHidingCanvas) {
        SetCanvasActive(true);
        isHidingCanvas = false;
    }
}

} // namespace lumora
