/*
 * Translates a preset into the two anchor points that tie a rectangle to its parent. Anchors are
 * fractions of the parent, with (0, 0) at the bottom left and (1, 1) at the top right. Where both
 * points agree on an axis the rectangle is pinned there; where they differ it stretches with the
 * parent.
 */
#include "camfeed/RectTransformExtensions.h"

namespace lumora {

void RectTransformExtensions::SetAnchor(RectTransform& rect, AnchorPresets preset,
                                        float /*offsetX*/, float /*offsetY*/, float /*duration*/) {
    struct Anchors {
        Vector2 min;
        Vector2 max;
    };
    // The centre is the starting value, so MiddleCenter needs no assignment, and a value outside
    // the listed presets ends up there too.
    Anchors a{{0.5f, 0.5f}, {0.5f, 0.5f}};
    switch (preset) {
    case AnchorPresets::TopLeft:
        a = {{0, 1}, {0, 1}};
        break;
    case AnchorPresets::TopCenter:
        a = {{0.5f, 1}, {0.5f, 1}};
        break;
    case AnchorPresets::TopRight:
        a = {{1, 1}, {1, 1}};
        break;
    case AnchorPresets::MiddleLeft:
        a = {{0, 0.5f}, {0, 0.5f}};
        break;
    case AnchorPresets::MiddleCenter:
        break;
    case AnchorPresets::MiddleRight:
        a = {{1, 0.5f}, {1, 0.5f}};
        break;
    case AnchorPresets::BottomLeft:
        a = {{0, 0}, {0, 0}};
        break;
    case AnchorPresets::BottomCenter:
        a = {{0.5f, 0}, {0.5f, 0}};
        break;
    case AnchorPresets::BottomRight:
        a = {{1, 0}, {1, 0}};
        break;
    case AnchorPresets::VertStretchLeft:
        a = {{0, 0}, {0, 1}};
        break;
    case AnchorPresets::VertStretchRight:
        a = {{1, 0}, {1, 1}};
        break;
    case AnchorPresets::VertStretchCenter:
        // With x at 0.5 in both points and y running from 0 to 1, the rectangle is centred across
        // and stretched over the full height.
        a = {{0.5f, 0}, {0.5f, 1}};
        break;
    case AnchorPresets::HorStretchTop:
        a = {{0, 1}, {1, 1}};
        break;
    case AnchorPresets::HorStretchMiddle:
        a = {{0, 0.5f}, {1, 0.5f}};
        break;
    case AnchorPresets::HorStretchBottom:
        a = {{0, 0}, {1, 0}};
        break;
    case AnchorPresets::StretchAll:
        a = {{0, 0}, {1, 1}};
        break;
    }
    rect.anchorMin = a.min;
    rect.anchorMax = a.max;
}

} // namespace lumora
