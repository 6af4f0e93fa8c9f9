#pragma once

#include <string>

#include "Icons.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

// The pieces the main scene's screens are laid out with, as a phone app's editor would hold
// them: bars, headers, icon buttons with captions, text buttons, switches and sliders. Sizes are
// in the reference units of a 720x1280 portrait screen; the canvases scale them to the screen.
namespace lumora::app::kit {

// A label's text in both languages the screens show.
struct Words {
    std::string english;
    std::string thai;
};

namespace palette {
inline const Color bar{0.06f, 0.07f, 0.10f, 0.84f};
inline const Color screen{0.08f, 0.09f, 0.12f, 1.0f};
inline const Color header{0.11f, 0.12f, 0.16f, 1.0f};
inline const Color card{0.14f, 0.15f, 0.20f, 1.0f};
inline const Color accent{0.16f, 0.62f, 0.56f, 1.0f};
inline const Color text{0.96f, 0.97f, 0.98f, 1.0f};
inline const Color quiet{0.70f, 0.73f, 0.78f, 1.0f};
inline const Color record{0.91f, 0.25f, 0.22f, 1.0f};
inline const Color disc{1.0f, 1.0f, 1.0f, 0.14f};
} // namespace palette

// A root canvas that scales with the screen (reference 720x1280, width and height alike).
GameObject& ScaledCanvas(const std::string& name, int sortingOrder = 0);
// An empty UI node filling its parent.
GameObject& Node(const std::string& name, Transform& parent);
// Anchors the rectangle at one point of its parent, with a fixed size and offset.
RectTransform& Pin(GameObject& object, Vector2 anchor, Vector2 size, Vector2 offset = {0, 0},
                   Vector2 pivot = {-1, -1});
// Fills the parent, inset by left, bottom, right and top.
RectTransform& Inset(GameObject& object, float left, float bottom, float right, float top);
// A strip along the parent's top (or bottom) edge, height tall, at offset from that edge.
RectTransform& TopStrip(GameObject& object, float height, float offset = 0.0f);
RectTransform& BottomStrip(GameObject& object, float height, float offset = 0.0f);

Image& Fill(GameObject& object, Color color);
Image& IconImage(const std::string& name, Transform& parent, Icon icon, Color color);
// A label in the user's language; the texts of both languages are given.
Text& Label(const std::string& name, Transform& parent, const Words& words, int size,
            TextAnchor alignment = TextAnchor::MiddleLeft, Color color = palette::text,
            FontStyle style = FontStyle::Normal);
// A label whose text the code sets (names, numbers, status).
Text& PlainLabel(const std::string& name, Transform& parent, const std::string& text, int size,
                 TextAnchor alignment = TextAnchor::MiddleLeft, Color color = palette::text,
                 FontStyle style = FontStyle::Normal);

// A round icon button with its caption below, `width` wide; disc is the circle's diameter.
// Without a caption the button is the circle alone.
Button& IconButton(const std::string& name, Transform& parent, Icon icon, const Words& caption,
                   float disc = 76.0f, Color iconColor = palette::text,
                   Color discColor = palette::disc);
// A button with a text on a pill of the given size.
Button& TextButton(const std::string& name, Transform& parent, const Words& words, Vector2 size,
                   Color fill = palette::card, int fontSize = 24);
// A screen's header bar with its title and, when exitName is not empty, a close button at its
// right end, which is returned.
Button* Header(Transform& screen, const Words& title, const std::string& exitName,
               Color background = palette::header);
// The line that says what a button did (a save, a share, a page) on the screens without the
// main screen's status line: a pill near the top of a canvas of its own, over the previews.
// Returns the node that holds it, for the capture and recording hide lists.
GameObject& ActionNoticeLine();
// A phone switch.
Toggle& Switch(const std::string& name, Transform& parent);
// A horizontal slider with a track, a fill and a round handle.
Slider& MakeSlider(const std::string& name, Transform& parent, float min, float max);

} // namespace lumora::app::kit
