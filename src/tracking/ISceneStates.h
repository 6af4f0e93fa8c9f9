#pragma once

#include <string>

namespace lumora {

// A scene's state machine as its controller drives it. The states sit above the controller:
// the state managers implement this and the scene builder hands them to the controller.
class ISceneStates {
public:
    virtual ~ISceneStates() = default;

    // Called once by the controller while it is being created, after the marker road is set up.
    virtual void InitializeStates() = 0;
    // Ends the scene's running state, as its own exit would; false when none runs.
    virtual bool EndSceneState(const std::string& location) = 0;
    // Shows or hides the main state's QR button (the content lock hides it); a scene without
    // one does nothing.
    virtual void EnableQRButton(bool /*enable*/) {}
};

} // namespace lumora
