#pragma once

#include <string>
#include <vector>

#include "platform/device/NativeDialog.h"
#include "platform/render/TextLayout.h"

namespace lumora {

// Where the parts of a modal dialog sit on the screen: a dimmed screen, a centred panel with
// the title, the message and a row of buttons. Drawn by the renderer, hit by the event system.
// The panel never grows past the screen: a message too long for it (a QR code's 3 KB of text)
// is cut at its last line that fits, ending in an ellipsis, inside its box above the buttons.
// Title and message are plain text: an outside text's tags are shown, never obeyed.
struct DialogView {
    Rect panel;
    Rect title;
    Rect message;
    std::string messageText; // the message as drawn: whole, or cut with "…"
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
