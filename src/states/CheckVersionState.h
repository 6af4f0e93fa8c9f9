#pragma once

#include <memory>

#include "platform/engine/UI.h"
#include "states/BaseState.h"

namespace lumora {

class AppVersionData;

// First state of the main scene: lets the user in once the app version has been checked in
// this run; a later entry in the same run passes straight through.
class CheckVersionState : public BaseState {
public:
    std::shared_ptr<AppVersionData> appVersionData;
    Ref<Text> statusText;

protected:
    void OnStartState(const std::string& location) override;
    void OnGoToNextState(const std::string& location) override;
};

} // namespace lumora
