#pragma once

#include <map>
#include <set>

#include "platform/engine/UI.h"

namespace lumora {

class FontLibrary;

// Turns pointer presses, moves and releases (a finger, or the mouse on a desktop) into UI
// pointer events: down, up, click, drag, the press of buttons and toggles and the drag of
// sliders, over what the renderer draws on top. An open modal dialog takes every pointer: its
// buttons answer it, a tap outside its panel dismisses it.
class UIEventSystem {
public:
    explicit UIEventSystem(FontLibrary* fonts = nullptr);

    void PointerDown(int pointerId, Vector2 position);
    void PointerMove(int pointerId, Vector2 position);
    void PointerUp(int pointerId, Vector2 position);

    // True while the pointer is down over a UI element (the app leaves such touches alone).
    bool IsPointerOverUI(int pointerId) const;
    // Selectables held down by a pointer, drawn with their pressed tint.
    std::set<const Selectable*> pressed() const;

    // Movement before a press turns into a drag, in pixels.
    float dragThreshold = 10.0f;

private:
    struct Pointer {
        PointerEventData data;
        Ref<Component> downHandler;
        Ref<Component> clickTarget;
        Ref<Component> dragHandler;
        Ref<Selectable> pressedSelectable;
        Ref<Slider> slider;
        bool overUI = false;
        bool onDialog = false;
        int dialogButton = -1;
        bool outsidePanel = false;
    };

    void DialogDown(Pointer& pointer, Vector2 position);
    void DialogUp(Pointer& pointer, Vector2 position);
    void DragSlider(Slider& slider, Vector2 position);

    FontLibrary* fonts_;
    std::map<int, Pointer> pointers_;
};

} // namespace lumora
