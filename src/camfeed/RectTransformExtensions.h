#pragma once

#include "platform/engine/UI.h"

namespace lumora {

enum class AnchorPresets {
    TopLeft,
    TopCenter,
    TopRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    BottomLeft,
    BottomCenter,
    BottomRight,
    VertStretchLeft,
    VertStretchRight,
    VertStretchCenter,
    HorStretchTop,
    HorStretchMiddle,
    HorStretchBottom,
    StretchAll,
};

// Anchors of a screen rectangle by a named preset.
class RectTransformExtensions {
public:
    // Sets the two anchors of the preset; the offsets and the duration are not applied.
    static void SetAnchor(RectTransform& rect, AnchorPresets preset, float offsetX = 0,
                          float offsetY = 0, float duration = 0);
};

} // namespace lumora
