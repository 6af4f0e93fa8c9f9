#pragma once

#include <string>

#include "platform/engine/GameObject.h"

namespace lumora {

class MainState;

// The phone's back key in the main scene (Escape on the desktop): it closes the menu screen
// opened last, else the option panel; in the content view it goes back to the main state.
class BackKeyHandler : public Component {
public:
    Ref<MainState> mainState;

    // What the back key does now; names what it closed, empty when nothing was open.
    std::string GoBack();

protected:
    void Update() override;
};

} // namespace lumora
