#pragma once

#include <memory>

#include "platform/engine/UI.h"
#include "states/BaseState.h"

namespace lumora {

class AppVersionData;

// First state of the main scene: checks that the internet is reachable, asks the backend for
// the newest app version and offers the update when this app is older. The check passes at
// most once a run; a failed check leaves the state on screen with its last status text.
class CheckVersionState : public BaseState {
public:
    std::shared_ptr<AppVersionData> appVersionData;
    Ref<Text> statusText;
    // Under the status: which probe address failed and why (empty otherwise).
    Ref<Text> detailText;

    std::string GetTypeName() const override { return "CheckVersionState"; }

protected:
    void OnStartState(const std::string& location) override;
    void OnGoToNextState(const std::string& location) override;

private:
    Task<> CheckVersion();
    Task<> GetAppVerData();
    bool ProcessAppVerJson(const std::string& dataText);
    void GetAccessVersion();
    void ShowUpdatePopup();
    void SetStatus(const std::string& text);

    Coroutine checkTask_;
};

} // namespace lumora
