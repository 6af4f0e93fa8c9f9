/*
 * Lays a modal dialog out from its measured text and then answers which button a point falls on.
 * Layout works outward in: a scale from the screen's short side, text heights at that scale, the
 * panel height from their sum, and last the rectangles inside the panel. Rectangles have their y
 * at the bottom and grow upwards, so the title is placed down from the panel's top and the buttons
 * up from its bottom. ButtonAt reads the rectangles Layout stored.
 */
#include "platform/render/DialogView.h"

#include <algorithm>

namespace lumora {

DialogView DialogView::Layout(const DialogInfo& dialog, int screenWidth, int screenHeight,
                              FontLibrary& fonts) {
    DialogView view;
    const float w = static_cast<float>(screenWidth);
    const float h = static_cast<float>(screenHeight);
    // Sized for a 720-pixel-wide phone and scaled with the short side of the screen.
    const float scale = std::max(0.25f, std::min(w, h) / 720.0f);
    // On a 720 x 1280 screen the scale is 1, the padding 28, the panel 619.2 wide and the text
    // 563.2. On 1280 x 720 the scale is still 1, but the 640 limit decides the panel's width.
    const float padding = 28.0f * scale;
    const float panelWidth = std::min(w * 0.86f, 640.0f * scale);
    const float textWidth = panelWidth - 2.0f * padding;

    view.titleStyle.fontSize = static_cast<int>(30.0f * scale);
    view.titleStyle.fontStyle = FontStyle::Bold;
    view.titleStyle.alignment = TextAnchor::UpperLeft;
    view.titleStyle.color = {0.1f, 0.1f, 0.1f, 1};
    view.messageStyle.fontSize = static_cast<int>(26.0f * scale);
    view.messageStyle.alignment = TextAnchor::UpperLeft;
    view.messageStyle.color = {0.25f, 0.25f, 0.25f, 1};
    view.buttonStyle.fontSize = static_cast<int>(26.0f * scale);
    view.buttonStyle.fontStyle = FontStyle::Bold;
    view.buttonStyle.alignment = TextAnchor::MiddleCenter;
    view.buttonStyle.color = {0.0f, 0.45f, 0.75f, 1};

    // The styles must be filled in before this, since the measured height depends on font size and
    // wrapping width. Absent text takes no height, and the gap below needs both texts.
    const float titleHeight =
        dialog.title.empty() ? 0.0f : fonts.Measure(dialog.title, view.titleStyle, textWidth).y;
    const float messageHeight = dialog.message.empty()
                                    ? 0.0f
                                    : fonts.Measure(dialog.message, view.messageStyle, textWidth).y;
    const float gap = (titleHeight > 0 && messageHeight > 0) ? 16.0f * scale : 0.0f;
    const float buttonRow = dialog.buttons.empty() ? 0.0f : 80.0f * scale;
    const float panelHeight =
        std::min(h * 0.9f, padding * 2.0f + titleHeight + gap + messageHeight + buttonRow);

    view.panel = {(w - panelWidth) * 0.5f, (h - panelHeight) * 0.5f, panelWidth, panelHeight};
    const float top = view.panel.y + panelHeight - padding;
    view.title = {view.panel.x + padding, top - titleHeight, textWidth, titleHeight};
    view.message = {view.panel.x + padding, top - titleHeight - gap - messageHeight, textWidth,
                    messageHeight};
    if (!dialog.buttons.empty()) {
        // Two buttons on a 619.2 panel get (619.2 - 28) / 2 = 295.6 each, starting 14 in from its
        // left edge.
        const float each = (panelWidth - padding) / static_cast<float>(dialog.buttons.size());
        for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
            view.buttons.push_back({view.panel.x + padding * 0.5f + each * static_cast<float>(i),
                                    view.panel.y + padding * 0.25f, each,
                                    buttonRow - padding * 0.25f});
        }
    }
    return view;
}

// The index follows the order of the dialog's buttons; a dialog without buttons gives -1.
int DialogView::ButtonAt(Vector2 point) const {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].Contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace lumora
