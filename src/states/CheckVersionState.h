#pragma once

#include <memory>

#include "platform/engine/UI.h"
#include "states/BaseState.h"

namespace lumora {

class AppVersionData;

// First state of the main scene: checks that the internet is reachable, asks the backend for
// the newest app version and offers the update when this app is older. The check passes at
// most once a run; a failed check leaves the state on screen with its last status text and a
// button that runs the check again (a backend started late needs no restart of the app).
class CheckVersionState : public BaseState {
public:
    std::shared_ptr<AppVersionData> appVersionData;
    Ref<Text> statusText;
    // Under the status: which probe address failed and why (empty otherwise).
    Ref<Text> detailText;
    // Shown after a failed check; a press runs the check again.
    Ref<Button> retryButton;

    std::string GetTypeName() const override { return "CheckVersionState"; }

protected:
    void OnInitializeState(Ref<IState> nextState, Ref<IState> previousState) override;
    void OnStartState(const std::string& location) override;
    void OnGoToNextState(const std::string& location) override;

private:
    Task<> CheckVersion();
    Task<> GetAppVerData();
    bool ProcessAppVerJson(const std::string& dataText);
    void GetAccessVersion();
    void ShowUpdatePopup();
    void SetStatus(const std::string& text);
    void OfferRetry(bool offer);
    void Retry();

    Coroutine checkTask_;
};

} // namespace lumora
