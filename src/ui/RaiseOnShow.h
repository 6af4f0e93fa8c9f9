#pragma once

#include "platform/engine/GameObject.h"

namespace lumora {

// Moves its object to the last place among its siblings whenever it is shown, so a panel
// opened last is drawn above the panels beside it that are still open.
class RaiseOnShow : public Component {
protected:
    void OnEnable() override { transform().SetAsLastSibling(); }
};

} // namespace lumora
