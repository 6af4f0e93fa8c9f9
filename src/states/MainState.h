#pragma once

#include <string>
#include <typeindex>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Task.h"
#include "platform/engine/UI.h"
#include "states/BaseState.h"
#include "states/IState.h"
#include "states/StateRegistry.h"

namespace lumora {

class QRState;
class HowToUseState;
class MarkerState;
class HistoryState;
class SettingState;
class CaptureManager;
class RecordManager;

// The scanning state of the main scene: its screen carries the main panel (option, rotate, QR,
// capture, record and stop buttons), the option panel (about, history, home page, social page,
// settings), the screenshot and recording preview panels and the arrow panel. It owns the five
// menu sub-states: it registers and initialises them, opens some from its own buttons, and ends
// all of them when it ends. At most one is recorded as current.
class MainState : public BaseState {
public:
    // Emptied when the state goes with its scene; a scene holds one main state.
    static inline ClassValue<StateRegistry<ISubState>> subStateDict{};

    Ref<QRState> qrState;
    Ref<HowToUseState> howToUseState;
    Ref<MarkerState> markerState;
    Ref<HistoryState> historyState;
    Ref<SettingState> settingState;
    Ref<GameObject> optionPanel;
    Ref<Button> optionPanelButton; // required
    Ref<Button> rotateButton;      // required
    Ref<Button> qrButton;
    Ref<Button> captureButton;
    Ref<Button> recordButton;
    Ref<Button> stopRecordButton;
    Ref<Button> aboutButton;
    Ref<Button> historyButton;
    Ref<Button> myLumoraButton;
    Ref<Button> facebookButton;
    Ref<Button> settingButton;
    Ref<Button> deleteCaptureButton;
    Ref<Button> saveCaptureButton;
    Ref<Button> shareCaptureButton;
    Ref<Button> backCaptureButton;
    Ref<Button> deleteRecordButton;
    Ref<Button> saveRecordButton;
    Ref<Button> shareRecordButton;
    Ref<Button> backRecordButton;
    Ref<GameObject> arrowpanel;
    Ref<Button> upButton;
    Ref<Button> downButton;
    Ref<Button> leftButton;
    Ref<Button> rightButton;

    Ref<ISubState> iQR;
    Ref<ISubState> iHowTo;
    Ref<ISubState> iMarker;
    Ref<ISubState> iHistory;
    Ref<ISubState> iSetting;

    // True while this state has hidden the arrow panel.
    bool isHidingArrows = false;
    Ref<::lumora::CaptureManager> captureManager;
    Ref<::lumora::RecordManager> recordManager;

    // The sub-state recorded as current; leaving a sub-state does not clear it.
    const Ref<ISubState>& CurrentSubState() const { return currentSubState_; }
    // Only records newSub; location is not read.
    void SetCurrentSubState(Ref<ISubState> newSub, const std::string& location);
    void ForceEndAllSubstates();

    void EnableOptionPanel(bool enable);
    void EnableQRButton(bool enable);
    void EnableArrowPanel(bool enable);
    // Opens the marker a QR code or link left waiting, if one waits.
    void DetectShowContentFromDeeplink();
    // A screenshot or recording started: the arrows hide; its preview closed: they come back.
    void OnCaptureOrRecordStarted();
    void OnPreviewLeft();

    static Ref<ISubState> GetSubStateByType(std::type_index type);
    template <class T> static Ref<T> GetSubStateByType() {
        return GetSubStateByType(std::type_index(typeid(T))).template As<T>();
    }

protected:
    void Update() override;
    void OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) override;
    void OnStartState(const std::string& location) override;
    void OnEndState(const std::string& location) override;
    void OnDestroy() override;

private:
    void WireButtons();
    void OnRotateButton();
    void OnQRButton();
    void OnHistoryButton();
    void OnSettingButton();
    void OpenPage(const std::string& reason, const std::string& url);
    // Removes the tracked content, or releases the locked content, before a page or a menu
    // screen takes over the view.
    void LeaveARView(const std::string& reason);
    Task<> DelayedRecord();

    Ref<ISubState> currentSubState_;
    // The menu screen that dropped the print in view when it opened, until it closes.
    Ref<ISubState> coveredBy_;
    Coroutine recordTask_;
};

} // namespace lumora
