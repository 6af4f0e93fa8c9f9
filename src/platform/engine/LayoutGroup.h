#pragma once

#include "platform/engine/UI.h"

namespace lumora {

// Stacks the active children of its object from the top down, each spanning the width between
// the paddings and keeping its own height; with fitContentHeight the object's own height
// follows the stack (a scroll view's content). Sizes are in the canvas's reference units. The
// layout is applied when asked (SetLayoutVertical) and before every drawn frame.
class VerticalLayoutGroup : public Component {
public:
    float paddingLeft = 0.0f;
    float paddingRight = 0.0f;
    float paddingTop = 0.0f;
    float paddingBottom = 0.0f;
    float spacing = 0.0f;
    bool fitContentHeight = true;

    void SetLayoutVertical();
    // Lays out every enabled group of the running scene.
    static void ApplyAll();
};

} // namespace lumora
