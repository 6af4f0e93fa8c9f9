#pragma once

#include <functional>
#include <optional>

#include "platform/engine/UI.h"

namespace lumora {

class GpuResourceCache;
class TextDrawer;
class UIBatcher;
class UIEventSystem;
struct UIElement;

// Draws the UI into the batcher (internal to the renderer): the canvases of one render mode in
// sort order, each graphic as its widget shows it (texts, raw images, sprites kept in aspect or
// filled, pressed tints from the event system), and the open modal dialogs over everything.
class UIPass {
public:
    UIPass(UIBatcher& batcher, GpuResourceCache& resources, TextDrawer& text);

    void DrawCanvases(RenderMode mode, const UIEventSystem* events);
    // The world-space canvases, each through the plane-to-clip matrix planeToClip gives it
    // (none: not drawn), over whatever is drawn already.
    void DrawWorldCanvases(const std::function<std::optional<Matrix4x4>(Canvas&)>& planeToClip,
                           const UIEventSystem* events);
    void DrawDialogs(int screenWidth, int screenHeight);

private:
    void DrawElement(const UIElement& element);
    void DrawRawImage(const RawImage& raw, const Rect& rect, Color color);
    void DrawImage(const Image& image, const Rect& rect, Color color);

    UIBatcher& batcher_;
    GpuResourceCache& resources_;
    TextDrawer& text_;
};

} // namespace lumora
