/*
 * Lays out a modal dialog as a centred panel with title, message and a row of buttons, and finds
 * the button under a point. Heights are measured first, the message gets what is left of 90% of
 * the screen height, and a longer one is cut at a character boundary and ends in an ellipsis.
 * Rectangles have y upwards, so the text is placed down from the panel's top and the buttons up
 * from its bottom.
 */
#include "platform/render/DialogView.h"

#include <algorithm>

namespace lumora {
namespace {

const char kEllipsis[] = "\xe2\x80\xa6";

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the character before `end`;
// 0 stays 0. In "aé", three bytes long, 3 gives 1.
std::size_t PreviousCharacter(const std::string& text, std::size_t end) {
    std::size_t at = end == 0 ? 0 : end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xc0u) == 0x80u) {
        --at;
    }
    return at;
}

std::size_t NextCharacter(const std::string& text, std::size_t at) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0u) == 0x80u) {
        ++at;
    }
    // A start at or past the end would otherwise give an offset beyond the text.
    return std::min(at, text.size());
}

// The longest start of `text` that, followed by an ellipsis, fits `width` x `height`.
std::string Elide(FontLibrary& fonts, const std::string& text, const TextStyle& style, float width,
                  float height) {
    TextStyle truncating = style;
    // Truncating makes the layout return just the glyphs that fit, which gives a first guess at
    // the cut.
    truncating.verticalOverflow = VerticalWrapMode::Truncate;
    truncating.alignment = TextAnchor::UpperLeft;
    const TextLayoutResult shown = fonts.Layout(text, truncating, Rect{0, 0, width, height});
    std::size_t end = 0;
    for (const PositionedGlyph& glyph : shown.glyphs) {
        // A glyph's cluster is used as its byte offset in the text; the maximum holds even if
        // glyphs don't come in text order.
        end = std::max(end, NextCharacter(text, static_cast<std::size_t>(glyph.cluster)));
    }
    // The ellipsis may not fit after the last shown character: give up characters until it does.
    for (int tries = 0; tries < 64 && end > 0; ++tries) {
        std::size_t cut = end;
        // Drops blanks and line breaks before the ellipsis, so it follows the last word directly.
        while (cut > 0 && (text[cut - 1] == ' ' || text[cut - 1] == '\n')) {
            --cut;
        }
        const std::string candidate = text.substr(0, cut) + kEllipsis;
        // Measured with the caller's own style, since the truncating one could hide an overflow;
        // half a pixel absorbs rounding.
        if (fonts.Measure(candidate, style, width).y <= height + 0.5f) {
            return candidate;
        }
        end = PreviousCharacter(text, end);
    }
    // Reached when nothing fits or the tries run out, so the result is never empty.
    return kEllipsis;
}

// The last message measured and cut: the layout runs every frame while a dialog is open.
struct MessageFit {
    std::string message;
    int fontSize = 0;
    float width = 0.0f;
    float room = 0.0f;
    float height = 0.0f; // of the whole message
    std::string drawn;
};

} // namespace

DialogView DialogView::Layout(const DialogInfo& dialog, int screenWidth, int screenHeight,
                              FontLibrary& fonts) {
    DialogView view;
    const float w = static_cast<float>(screenWidth);
    const float h = static_cast<float>(screenHeight);
    // Sized for a 720-pixel-wide phone and scaled with the short side of the screen.
    const float scale = std::max(0.25f, std::min(w, h) / 720.0f);
    const float padding = 28.0f * scale;
    // On a 720x1280 screen the scale is 1 and the panel min(619.2, 640) = 619.2 wide, leaving
    // 563.2 for text; at 1280x720 the 640 cap applies.
    const float panelWidth = std::min(w * 0.86f, 640.0f * scale);
    const float textWidth = panelWidth - 2.0f * padding;

    // Tags in a title or message are not interpreted as markup.
    view.titleStyle.richText = false;
    view.messageStyle.richText = false;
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

    const float titleHeight =
        dialog.title.empty() ? 0.0f : fonts.Measure(dialog.title, view.titleStyle, textWidth).y;
    const float buttonRow = dialog.buttons.empty() ? 0.0f : 80.0f * scale;
    const float gap = (titleHeight > 0 && !dialog.message.empty()) ? 16.0f * scale : 0.0f;
    // Can be negative on a low screen with a tall title.
    const float room = h * 0.9f - (padding * 2.0f + titleHeight + gap + buttonRow);
    static MessageFit fit;
    // These four values are the cache's key: anything else that comes to affect the message's size
    // must be added here. The font size is at least 6, so the initial 0 forces a first
    // measurement.
    if (fit.message != dialog.message || fit.fontSize != view.messageStyle.fontSize ||
        fit.width != textWidth || fit.room != room) {
        fit.message = dialog.message;
        fit.fontSize = view.messageStyle.fontSize;
        fit.width = textWidth;
        fit.room = room;
        fit.height = dialog.message.empty()
                         ? 0.0f
                         : fonts.Measure(dialog.message, view.messageStyle, textWidth).y;
        fit.drawn = fit.height > room
                        ? Elide(fonts, dialog.message, view.messageStyle, textWidth, room)
                        : dialog.message;
    }
    view.messageText = fit.drawn;
    // A cut message takes exactly the room left, which brings the panel to 90% of the height.
    const float messageHeight = fit.height > room ? std::max(0.0f, room) : fit.height;
    const float panelHeight =
        std::min(h * 0.9f, padding * 2.0f + titleHeight + gap + messageHeight + buttonRow);

    view.panel = {(w - panelWidth) * 0.5f, (h - panelHeight) * 0.5f, panelWidth, panelHeight};
    const float top = view.panel.y + panelHeight - padding;
    view.title = {view.panel.x + padding, top - titleHeight, textWidth, titleHeight};
    view.message = {view.panel.x + padding, top - titleHeight - gap - messageHeight, textWidth,
                    messageHeight};
    if (!dialog.buttons.empty()) {
        // Buttons share the width equally with half a padding at either side: two on a 619.2 panel
        // with padding 28 get 295.6 each.
        const float each = (panelWidth - padding) / static_cast<float>(dialog.buttons.size());
        for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
            view.buttons.push_back({view.panel.x + padding * 0.5f + each * static_cast<float>(i),
                                    view.panel.y + padding * 0.25f, each,
                                    buttonRow - padding * 0.25f});
        }
    }
    return view;
}

// The index matches the dialog's button order, as Layout adds them in turn; -1 means no button was
// hit.
int DialogView::ButtonAt(Vector2 point) const {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].Contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace lumora
