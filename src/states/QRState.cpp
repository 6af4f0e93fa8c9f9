#include "states/QRState.h"

#include "platform/engine/Trace.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora {

void QRState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    mainState = MainSceneStateManager::GetStateByType<MainState>();
    if (exitButton) {
        exitButton->onClick.AddListener([self = Ref<QRState>(this)] {
            if (self) {
                self->EndState(self->GetTypeName() + " ExitButton");
            }
        });
    }
    // The flags are static and outlive this object, so a new screen clears whatever an earlier one
    // left set.
    IsReadingQR = false;
    IsShowingQR = false;
}

void QRState::OnStartState(const std::string& location) {
    BaseSubState::OnStartState(location);
    if (mainState) {
        mainState->SetCurrentSubState(Ref<ISubState>(this), GetTypeName() + " StartState");
    }
    if (auto control = MainSceneControl::Instance.get()) {
        control->SetCloudTracking(false, GetTypeName() + " StartState");
    }
    if (exitButton) {
        exitButton->gameObject().SetActive(true);
    }
    if (qrButton) {
        qrButton->gameObject().SetActive(false);
    }
    SetReaderActive(true);
    IsReadingQR = true;
    // Reading starts afresh: a link dialog of an earlier visit, however it closed, holds
    // nothing up.
    IsShowingQR = false;
}

void QRState::OnEndState(const std::string& location) {
    if (exitButton) {
        exitButton->gameObject().SetActive(false);
    }
    if (qrButton) {
        qrButton->gameObject().SetActive(true);
    }
    SetReaderActive(false);
    IsReadingQR = false;
    // The reading flag is already clear, so the switch takes effect.
    if (auto control = MainSceneControl::Instance.get()) {
        control->SetCloudTracking(true, GetTypeName() + " EndState");
    }
    BaseSubState::OnEndState(location);
}

void QRState::SetReaderActive(bool active) {
    // Acting only on a real change keeps the trace to one event per switch: ending with the reader
    // already off emits nothing.
    if (!androidQRReader || androidQRReader->activeSelf() == active) {
        return;
    }
    // The QR reader component on this object reads the AR camera's frames while it is active
    // and acts on what it decodes.
    androidQRReader->SetActive(active);
    Trace::Emit("qr_reader", {{"on", active}});
}

} // namespace lumora
