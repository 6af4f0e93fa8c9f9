#pragma once

#include <string>
#include <vector>

#include "platform/device/NativeDialog.h"
#include "platform/render/TextLayout.h"

namespace lumora {

// Where the parts of a modal dialog sit on the screen: a dimmed screen, a centred panel with
// the title, the message and a row of buttons. Drawn by the renderer, hit by the event system.
struct DialogView {
    Rect panel;
    Rect title;
    Rect message;
    std::vector<Rect> buttons;
    TextStyle titleStyle;
    TextStyle messageStyle;
    TextStyle buttonStyle;

    static DialogView Layout(const DialogInfo& dialog, int screenWidth, int screenHeight,
                             FontLibrary& fonts);
    // Index of the button under the point, or -1.
    int ButtonAt(Vector2 point) const;
};

} // namespace lumora
