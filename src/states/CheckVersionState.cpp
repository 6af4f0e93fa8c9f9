#include "states/CheckVersionState.h"

#include "tracking/UserData.h"

namespace lumora {

void CheckVersionState::OnStartState(const std::string& location) {
    if (UserData::AppVerChecked) {
        GoToNextState(GetTypeName() + " OnStartState()");
        return;
    }
    BaseState::OnStartState(location);
    // Hook: the version check runs here (connectivity test with statusText, version request,
    // comparison, update dialog); it calls GoToNextState when it lets the user in.
}

void CheckVersionState::OnGoToNextState(const std::string& location) {
    BaseState::OnGoToNextState(location);
    UserData::AppVerChecked = true;
}

} // namespace lumora
