#pragma once

#include "platform/engine/UI.h"
#include "states/BaseState.h"
#include "ui/UIControl.h"

namespace lumora {

class MainState;
class CaptureManager;
class RecordManager;

// Shows the current marker's content in the main scene without tracking its print, locked to
// the screen, with the screenshot and record buttons: opened from the history, left back to the
// main state. Its canvas and the arrows hide while a screenshot or recording is taken.
class ViewContentState : public BaseState {
public:
    Ref<Button> exitButton;
    // The state's own capture and record buttons (its canvas hides the main screen's).
    Ref<Button> captureButton;
    Ref<Button> recordButton;
    Ref<GameObject> arrowpanel;
    Ref<Button> upButton;
    Ref<Button> downButton;
    Ref<Button> leftButton;
    Ref<Button> rightButton;
    Ref<MainState> mainState;
    Ref<::lumora::CaptureManager> captureManager;
    Ref<::lumora::RecordManager> recordManager;
    bool isHidingArrows = false;
    bool isHidingCanvas = false;

    void EnableArrowPanel(bool enable);

protected:
    void OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) override;
    void OnStartState(const std::string& location) override;
    void OnEndState(const std::string& location) override;

private:
    void OnCaptureOrRecordStarted();
    void OnPreviewLeft();
    void OnContentActivated();

    TimerHandle recordTimer_;
    // The main screen's hide lists, kept aside while this state is on (its canvas hides whole).
    UIControl::HideLists mainHideLists_;
    bool holdsHideLists_ = false;
};

} // namespace lumora
