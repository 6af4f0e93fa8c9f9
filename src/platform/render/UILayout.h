#pragma once

#include <set>
#include <vector>

#include "platform/engine/UI.h"

namespace lumora {

// One drawn UI element, resolved for the current screen size.
struct UIElement {
    Graphic* graphic = nullptr;
    Rect rect;
    float alpha = 1.0f; // product of the CanvasGroup alphas above and on it
    bool blocksRaycasts = true;
    Color tint = Color::white(); // from the selectable the graphic belongs to
    // The RectMask2D rectangles above it, intersected; drawn and hit only inside.
    bool clipped = false;
    Rect clip;
};

// The order in which canvases and their graphics are drawn, shared by the renderer and the
// event system so that what is on top is what a pointer hits.
class UILayout {
public:
    // Root canvases of one render mode, by sortingOrder (ties in creation order). World-space
    // canvases take no pointer: only the screen's canvases are raycast.
    static std::vector<Canvas*> Canvases(RenderMode mode);
    // Everything that is on screen, canvases behind the 3D content first, overlays last.
    static std::vector<Canvas*> AllScreenCanvases();
    // Lays out the parts of widgets that follow their values (slider fill and handle) and the
    // layout groups.
    static void ApplyWidgetVisuals();
    // The graphics of a canvas in draw order. pressed: selectables held by a pointer.
    static std::vector<UIElement> Collect(Canvas& canvas,
                                          const std::set<const Selectable*>& pressed = {});
    // Topmost graphic that takes pointer events at a screen point, or nullptr.
    static Graphic* Raycast(Vector2 point);
    // The container a slider's value runs across.
    static Rect SliderTrack(const Slider& slider);
};

} // namespace lumora
