#pragma once

#include "platform/engine/ClassValue.h"
#include "platform/engine/UI.h"
#include "states/BaseSubState.h"
#include "tracking/MainSceneControl.h"

namespace lumora {

class MainState;

// The QR reading screen. While it reads a code, or shows a code's link dialog, the QR reader
// owns the camera and cloud scanning may not be switched.
class QRState : public BaseSubState {
public:
    // The flags live with the main scene's controller, which reads them.
    static inline ClassValue<bool>& IsReadingQR = MainSceneControl::qrReadingHoldsCamera;
    static inline ClassValue<bool>& IsShowingQR = MainSceneControl::qrShowingHoldsCamera;

    Ref<GameObject> backGroundCanvas;
    Ref<GameObject> arCamGameObj;
    Ref<Button> qrButton;
    Ref<Button> exitButton;
    Ref<MainState> mainState;

    static void SetReadingQRCode(bool val) { IsReadingQR = val; }
    static void SetIsShowingQRMsg(bool val) { IsShowingQR = val; }

protected:
    void OnInitializeState(Ref<IState> parentState) override;
};

} // namespace lumora
