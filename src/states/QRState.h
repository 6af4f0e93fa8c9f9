#pragma once

#include "platform/engine/ClassValue.h"
#include "platform/engine/UI.h"
#include "states/BaseSubState.h"
#include "tracking/MainSceneControl.h"

namespace lumora {

class MainState;

// The QR reading screen. While it is open the QR reader reads the camera picture and cloud
// scanning pauses; every road out resumes it. While it reads a code, or shows a code's link
// dialog, the QR reader owns the camera and cloud scanning may not be switched.
class QRState : public BaseSubState {
public:
    // The flags live with the main scene's controller, which reads them.
    static inline ClassValue<bool>& IsReadingQR = MainSceneControl::qrReadingHoldsCamera;
    static inline ClassValue<bool>& IsShowingQR = MainSceneControl::qrShowingHoldsCamera;

    // The scene objects of the two platforms' QR readers; activating one starts it reading.
    // This build reads with the Android one.
    Ref<GameObject> iOSQRReader;
    Ref<GameObject> androidQRReader;
    Ref<GameObject> backGroundCanvas;
    Ref<GameObject> arCamGameObj;
    Ref<Button> qrButton;
    Ref<Button> exitButton;
    Ref<MainState> mainState;

    static void SetReadingQRCode(bool val) { IsReadingQR = val; }
    static void SetIsShowingQRMsg(bool val) { IsShowingQR = val; }

protected:
    void OnInitializeState(Ref<IState> parentState) override;
    void OnStartState(const std::string& location) override;
    void OnEndState(const std::string& location) override;

private:
    void SetReaderActive(bool active);
};

} // namespace lumora
