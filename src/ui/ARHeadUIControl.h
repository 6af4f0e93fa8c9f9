#pragma once

#include <vector>

#include "ui/UIControl.h"

namespace lumora {

// UI control of a scene that also carries development-only controls, hidden before the first
// frame.
class ARHeadUIControl : public UIControl {
public:
    std::vector<Ref<GameObject>> debugUIElements;

protected:
    void Start() override;
};

} // namespace lumora
