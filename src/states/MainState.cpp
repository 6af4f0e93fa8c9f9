/*
 * Runs the scanning screen: its buttons lead to handlers that open menu screens and web pages,
 * take a screenshot or start a delayed recording. OnInitializeState has to come first, as it fills
 * the sub-state references and the registry and wires the buttons. A handler that opens a screen
 * ends the recorded one before it starts the next. History and settings also give up the content
 * in view and set coveredBy_, which Update watches so as to look for prints again after the screen
 * closes. OnEndState closes the sub-states and hides the arrows before the base ends.
 */
#include "states/MainState.h"

#include "backend/BackendSettings.h"
#include "capture/CaptureManager.h"
#include "capture/RecordManager.h"
#include "content/MoveContent.h"
#include "context/IEventHandler.h"
#include "context/UserData.h"
#include "platform/engine/Application.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"
#include "states/BaseSubState.h"
#include "states/CaptureControls.h"
#include "states/HistoryState.h"
#include "states/HowToUseState.h"
#include "states/MainSceneStateManager.h"
#include "states/MarkerState.h"
#include "states/QRState.h"
#include "states/SceneOrientation.h"
#include "states/SettingState.h"
#include "tracking/LockContentHandler.h"
#include "tracking/MainSceneControl.h"
#include "tracking/QrContentLoader.h"
#include "tracking/TargetHandlerBase.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {
namespace {

using capture_controls::Guarded;

std::string Now() {
    return Culture::Current().FormatGeneral(DateTime::Now());
}

} // namespace

void MainState::OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) {
    BaseState::OnInitializeState(std::move(nextState), std::move(previousState));
    isHidingArrows = false;
    if (auto control = MainSceneControl::Instance.get()) {
        captureManager = control->CaptureManager();
        recordManager = control->RecordManager();
    }
    iQR = qrState;
    iHowTo = howToUseState;
    iMarker = markerState;
    iHistory = historyState;
    iSetting = settingState;
    // All five are registered before the loop below initialises the first, so a sub-state can
    // already look up its siblings through GetSubStateByType.
    subStateDict->Add(typeid(QRState), iQR);
    subStateDict->Add(typeid(HowToUseState), iHowTo);
    subStateDict->Add(typeid(MarkerState), iMarker);
    subStateDict->Add(typeid(HistoryState), iHistory);
    subStateDict->Add(typeid(SettingState), iSetting);
    for (const Ref<ISubState>& sub : {iQR, iHowTo, iMarker, iHistory, iSetting}) {
        if (sub) {
            sub->InitializeState(Ref<IState>(this));
        }
    }
    WireButtons();
    auto control = SceneControl::Instance.get();
    // SetupMoveButtons takes the four buttons by reference, so one missing button leaves the other
    // three unwired too.
    if (control && control->MoveContent() && upButton && downButton && leftButton && rightButton) {
        control->MoveContent()->SetupMoveButtons(*upButton, *downButton, *leftButton, *rightButton);
    }
}

void MainState::WireButtons() {
    const Ref<MainState> self(this);
    const auto add = capture_controls::AddClick;
    // These three replace whatever the scene gave them.
    auto replace = [&add](const Ref<Button>& button, std::function<void()> handler) {
        if (button) {
            button->onClick.RemoveAllListeners();
        }
        add(button, std::move(handler));
    };
    if (!optionPanelButton || !rotateButton) {
        DebugPanelManager::Error(GetTypeName() + " needs its option and rotate buttons",
                                 &gameObject());
    }
    add(optionPanelButton, Guarded(self, [](MainState& s) { s.EnableOptionPanel(true); }));
    add(rotateButton, Guarded(self, [](MainState& s) { s.OnRotateButton(); }));
    add(qrButton, Guarded(self, [](MainState& s) { s.OnQRButton(); }));
    replace(captureButton, Guarded(self, [](MainState& s) {
                if (s.captureManager) {
                    s.captureManager->CaptureScreenShot();
                }
            }));
    replace(recordButton, Guarded(self, [](MainState& s) {
                // A second press during the wait cancels the pending start and begins the wait
                // again: presses at 0 and 0.6 seconds give one start, at 1.6 seconds.
                if (s.recordTask_) {
                    s.StopCoroutine(s.recordTask_);
                }
                s.recordTask_ = s.StartCoroutine(s.DelayedRecord());
            }));
    replace(stopRecordButton, capture_controls::StopRecording(*this));

    add(aboutButton, Guarded(self, [](MainState& s) {
            s.OpenPage("aboutButton click", BackendSettings::aboutPageUrl);
        }));
    add(historyButton, Guarded(self, [](MainState& s) { s.OnHistoryButton(); }));
    add(myLumoraButton, Guarded(self, [](MainState& s) {
            s.OpenPage("myLumoraButton click", BackendSettings::homePageUrl);
        }));
    add(facebookButton, Guarded(self, [](MainState& s) {
            s.OpenPage("facebookButton click", BackendSettings::socialPageUrl);
        }));
    add(settingButton, Guarded(self, [](MainState& s) { s.OnSettingButton(); }));

    // The preview screens' buttons, and the capture and record events.
    capture_controls::WirePreviews(*this);
}

void MainState::OnRotateButton() {
    // Turns away from the orientation the screen has now, not from the one chosen last. The choice
    // is stored first because the call below is given only its caller's name.
    SceneOrientation::mSceneOrientation =
        SceneOrientation::IsPortraitNow() ? Orientation::LANDSCAPE : Orientation::PORTRAIT;
    SceneOrientation::SetSceneOrientation(GetTypeName() + " RotateButton");
}

void MainState::OnQRButton() {
    // The recorded screen may have closed already, since closing does not clear currentSubState_,
    // so EndState has to bear a repeated call. This handler neither calls LeaveARView nor touches
    // coveredBy_, unlike those for history and settings.
    if (currentSubState_) {
        currentSubState_->EndState("");
    }
    if (iQR) {
        // The QR screen records itself as current when it starts.
        iQR->StartState("");
    }
}

void MainState::OnHistoryButton() {
    if (currentSubState_) {
        currentSubState_->EndState("");
    }
    LeaveARView("historyButton click");
    // Set only after the old screen has ended and the view has been left. Going from history
    // straight to settings changes coveredBy_ within one handler, so Update sees no gap between
    // them and searches for prints only once settings closes.
    coveredBy_ = iHistory;
    currentSubState_ = iHistory;
    if (iHistory) {
        iHistory->StartState(GetTypeName() + " HistoryButton");
    }
}

void MainState::OnSettingButton() {
    if (currentSubState_) {
        currentSubState_->EndState("");
    }
    LeaveARView("settingButton click");
    coveredBy_ = iSetting;
    currentSubState_ = iSetting;
    if (iSetting) {
        iSetting->StartState(GetTypeName() + " SettingButton");
    }
}

void MainState::Update() {
    // A menu screen that covered the view dropped the print in view; once it closes, a print
    // still in view is taken up again and its content shown.
    if (!coveredBy_) {
        return;
    }
    // A null from the cast counts as closed, so a screen that has gone cannot keep coveredBy_ set.
    const auto* screen = dynamic_cast<const BaseSubState*>(coveredBy_.TryGet());
    if (screen && screen->IsStarted()) {
        return;
    }
    // Cleared before the check below, so one covering leads to at most one search. If another
    // state has started meanwhile, the search is dropped, not put off until this state returns.
    coveredBy_ = Ref<ISubState>{};
    if (MainSceneStateManager::CurrentState.get().TryGet() == static_cast<IState*>(this)) {
        TargetHandlerBase::FindTrackedTargetsAgain();
    }
}

void MainState::OpenPage(const std::string& reason, const std::string& url) {
    // The view is left before the browser takes over. coveredBy_ stays as it was, so coming back
    // from the page does not by itself make Update search again.
    LeaveARView(reason);
    Application::OpenURL(url);
}

void MainState::LeaveARView(const std::string& reason) {
    // With an event handler the whole job is left to it, and the lock is not touched here. Only
    // without one is locked content released directly.
    if (const Ref<IEventHandler>& handler = UserData::CurrentEventHandler()) {
        handler->ForceLostObjectOnError(GetTypeName() + " ", reason, false);
        return;
    }
    DebugPanelManager::Debug(
        GetTypeName() + " no event handler on " + reason +
        (LockContentHandler::isLockNow ? ", releasing the locked content" : ""));
    if (LockContentHandler::isLockNow) {
        if (auto lock = LockContentHandler::Instance.get()) {
            lock->ClearLockObject();
        }
    }
}

Task<> MainState::DelayedRecord() {
    Debug::Log(GetTypeName() + " record pressed at " + Now());
    co_await WaitForSeconds{1.0};
    // Checked after the wait, because the manager can go away during that second.
    if (recordManager) {
        recordManager->StartRecord();
    }
    Debug::Log(GetTypeName() + " record started at " + Now());
    // Forgets the finished coroutine, so the next press has no old one to stop.
    recordTask_ = {};
}

void MainState::OnCaptureOrRecordStarted() {
    // Arrows that are already out of sight, by their own switch or a parent's, leave
    // isHidingArrows unchanged.
    if (arrowpanel && arrowpanel->activeInHierarchy()) {
        EnableArrowPanel(false);
        isHidingArrows = true;
    }
}

void MainState::OnPreviewLeft() {
    auto lock = LockContentHandler::Instance.get();
    // The flag alone is not enough, as EnableArrowPanel sets it for other hides too, such as the
    // one in OnEndState. The arrows return only if the lock handler exists and they are still
    // needed.
    if (isHidingArrows && lock && LockContentHandler::IsNeededArrow) {
        EnableArrowPanel(true);
        isHidingArrows = false;
    }
}

void MainState::OnStartState(const std::string& /*location*/) {
    // Replaces the base start, whose trace line is not written.
    Trace::Emit("state_started", {{"state", GetTypeName()}});
    // Update and the manager's EndSceneState go by this record, so it is made before the rest of
    // the start.
    if (MainSceneStateManager::Instance.get()) {
        MainSceneStateManager::CurrentState = Ref<IState>(this);
    }
    SetCanvasActive(true);
    DetectShowContentFromDeeplink();
    UIControl::EnableRecordButton(true, GetTypeName() + " OnStartState");
    UIControl::EnableScreenshotButton(true, GetTypeName() + " OnStartState");
}

void MainState::DetectShowContentFromDeeplink() {
    // Both are needed: a waiting marker id and the flag that allows a link to show it.
    if (QrContentLoader::markerID.get().empty() || !UserData::NeedSpawnQROnDeeplink) {
        return;
    }
    UIControl::EnableLoadingCanvas(true, GetTypeName() + " OnStartState");
    DebugPanelManager::Debug(GetTypeName() + " Found qr scan data");
    if (auto control = MainSceneControl::Instance.get()) {
        control->SetupMarkerFromQrCode();
    }
}

void MainState::OnEndState(const std::string& location) {
    ForceEndAllSubstates();
    EnableArrowPanel(false);
    BaseState::OnEndState(location);
}

void MainState::ForceEndAllSubstates() {
    // Ends all five, not just the recorded one, because currentSubState_ holds a single screen and
    // another may still be open. coveredBy_ is left for Update to drop.
    for (const Ref<ISubState>& sub : {iQR, iHowTo, iMarker, iHistory, iSetting}) {
        if (sub) {
            sub->EndState("");
        }
    }
    currentSubState_ = Ref<ISubState>{};
}

void MainState::SetCurrentSubState(Ref<ISubState> newSub, const std::string& /*location*/) {
    // The screen recorded before is not ended here; a caller that wants it closed does so first,
    // as OnHistoryButton does.
    currentSubState_ = std::move(newSub);
}

void MainState::EnableOptionPanel(bool enable) {
    if (!optionPanel) {
        return;
    }
    // Read before SetActive, which would make the two equal. Enabling an open panel again
    // therefore writes no trace line.
    const bool changed = optionPanel->activeSelf() != enable;
    optionPanel->SetActive(enable);
    if (changed) {
        Trace::Emit("option_panel", {{"shown", enable}});
    }
}

void MainState::EnableQRButton(bool enable) {
    if (qrButton) {
        qrButton->gameObject().SetActive(enable);
    }
}

void MainState::EnableArrowPanel(bool enable) {
    // Follows the request even when there is no panel.
    isHidingArrows = !enable;
    if (arrowpanel) {
        arrowpanel->SetActive(enable);
    }
}

Ref<ISubState> MainState::GetSubStateByType(std::type_index type) {
    return subStateDict->Get(type);
}

void MainState::OnDestroy() {
    // The registry is static and outlives this object; left filled, it would keep handing out
    // sub-states of a scene that has gone.
    subStateDict->Clear();
}

} // namespace lumora
