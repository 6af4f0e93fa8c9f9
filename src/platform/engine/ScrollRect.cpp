/*
 * Moves a content rectangle inside a viewport by drag, by glide or spring after release, and by
 * normalized position. Drag events place the content directly, while LateUpdate measures its
 * speed, then uses that speed once the drag ends. Bounds are compared in screen pixels and
 * positions are stored in anchored units, so Scale converts between the two. Position changes go
 * through SetContentPosition, which notifies listeners.
 */
#include "platform/engine/ScrollRect.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/LayoutGroup.h"
#include "platform/engine/Time.h"

namespace lumora {
namespace {

// How far content dragged `overStretch` beyond its bounds shows: less and less the further it
// goes, never more than the viewport's size.
float RubberDelta(float overStretch, float viewSize) {
    if (viewSize <= 0.0f) {
        return 0.0f;
    }
    // With a view of 1000 and a stretch of 100, the term is 0.055 and about 52 shows; a stretch of
    // 1000 shows about 355.
    const float shown =
        (1.0f - 1.0f / (std::abs(overStretch) * 0.55f / viewSize + 1.0f)) * viewSize;
    return overStretch < 0.0f ? -shown : shown;
}

// A critically damped spring towards target, reached in about smoothTime.
float SmoothDamp(float current, float target, float& speed, float smoothTime, float dt) {
    // The floor keeps the division below finite when the smoothing time is zero.
    smoothTime = std::max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * dt;
    const float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    const float change = current - target;
    const float temp = (speed + omega * change) * dt;
    speed = (speed - omega * temp) * decay;
    float result = target + (change + temp) * decay;
    // True when the step reached or passed the target from either side; snapping there and
    // dropping the speed prevents oscillation.
    if ((target - current > 0.0f) == (result > target)) {
        result = target;
        speed = 0.0f;
    }
    return result;
}

} // namespace

float ScrollRect::Scale() const {
    return content ? CanvasScaler::ScaleFor(*content.get()) : 1.0f;
}

Rect ScrollRect::ViewRect() const {
    if (viewport) {
        return viewport->GetScreenRect();
    }
    if (const auto* own = GetComponent<RectTransform>()) {
        return own->GetScreenRect();
    }
    return {};
}

void ScrollRect::LayoutContent() {
    if (!content) {
        return;
    }
    if (auto* group = content->GetComponent<VerticalLayoutGroup>(); group && group->enabled()) {
        group->SetLayoutVertical();
    }
}

// Returns the pixel move that would bring the content back within bounds after it shifted by
// delta, or zero on an axis that needs none. With a view from 0 to 400 and content 1000 high whose
// top would be at 380, y is +20.
Vector2 ScrollRect::CalculateOffset(Vector2 delta) const {
    Vector2 offset{0.0f};
    if (!content || movementType == MovementType::Unrestricted) {
        return offset;
    }
    Rect c = content->GetScreenRect();
    c.x += delta.x;
    c.y += delta.y;
    const Rect v = ViewRect();
    if (horizontal) {
        // Left-aligned when it fits; otherwise no gap at either side.
        if (c.width <= v.width || c.x > v.x) {
            offset.x = v.x - c.x;
        } else if (c.x + c.width < v.x + v.width) {
            offset.x = (v.x + v.width) - (c.x + c.width);
        }
    }
    if (vertical) {
        const float cTop = c.y + c.height;
        const float vTop = v.y + v.height;
        // Top-aligned when it fits; otherwise no gap at either end.
        if (c.height <= v.height || cTop < vTop) {
            offset.y = vTop - cTop;
        } else if (c.y > v.y) {
            offset.y = v.y - c.y;
        }
    }
    return offset;
}

void ScrollRect::SetContentPosition(Vector2 anchored) {
    if (!content) {
        return;
    }
    // A locked axis keeps its current value, whatever the caller asked for.
    if (!horizontal) {
        anchored.x = content->anchoredPosition.x;
    }
    if (!vertical) {
        anchored.y = content->anchoredPosition.y;
    }
    // Listeners hear only of real changes, so a resting list that LateUpdate passes through here
    // each frame stays silent.
    if (anchored == content->anchoredPosition) {
        return;
    }
    content->anchoredPosition = anchored;
    onValueChanged.Invoke(normalizedPosition());
}

Vector2 ScrollRect::normalizedPosition() const {
    Vector2 out{0.0f, 1.0f};
    if (!content) {
        return out;
    }
    const Rect c = content->GetScreenRect();
    const Rect v = ViewRect();
    const float hiddenX = c.width - v.width;
    const float hiddenY = c.height - v.height;
    // Content that fits keeps the defaults, left and top. Otherwise 0 is the left or bottom end:
    // with 600 hidden and the content's lower edge 150 below the view's, y is 0.25.
    if (hiddenX > 0.0f) {
        out.x = std::clamp((v.x - c.x) / hiddenX, 0.0f, 1.0f);
    }
    if (hiddenY > 0.0f) {
        out.y = std::clamp((v.y - c.y) / hiddenY, 0.0f, 1.0f);
    }
    return out;
}

void ScrollRect::SetNormalized(int axis, float value) {
    if (!content) {
        return;
    }
    // The layout runs first so that the bounds measured below reflect the current children.
    LayoutContent();
    value = std::clamp(value, 0.0f, 1.0f);
    const Rect c = content->GetScreenRect();
    const Rect v = ViewRect();
    const float cMin = axis == 0 ? c.x : c.y;
    const float vMin = axis == 0 ? v.x : v.y;
    const float hidden = axis == 0 ? c.width - v.width : c.height - v.height;
    // Where the content's lower edge goes: the view's lower edge minus the part hidden below.
    const float target = hidden > 0.0f ? vMin - value * hidden
                         : axis == 0   ? vMin
                                       : (v.y + v.height) - c.height;
    Vector2 anchored = content->anchoredPosition;
    // The move is measured in pixels and divided by the scale to become anchored units. For a view
    // from 0 to 400 and content 1000 high, value 1 puts the lower edge at -600 and so the top at
    // 400.
    anchored[axis] += (target - cMin) / Scale();
    velocity_[axis] = 0.0f;
    const bool h = horizontal;
    const bool vv = vertical;
    // A programmatic move may go along an axis the finger cannot.
    horizontal = vertical = true;
    SetContentPosition(anchored);
    horizontal = h;
    vertical = vv;
}

void ScrollRect::OnBeginDrag(const PointerEventData& eventData) {
    if (!content || !isActiveAndEnabled()) {
        return;
    }
    LayoutContent();
    dragging_ = true;
    // Touching the content stops a glide or spring that is still running.
    velocity_ = {0.0f, 0.0f};
    // From where the finger went down: the content follows it from there, the distance the
    // drag needed to start included.
    pointerStart_ = eventData.pressPosition;
    contentStart_ = content->anchoredPosition;
}

void ScrollRect::OnDrag(const PointerEventData& eventData) {
    if (!dragging_ || !content) {
        return;
    }
    const float scale = Scale();
    // Computed from the drag's start rather than added up per event, so resistance at the edge
    // never accumulates and the content returns exactly with the finger.
    const Vector2 target = contentStart_ + (eventData.position - pointerStart_) / scale;
    Vector2 anchored = content->anchoredPosition;
    if (horizontal) {
        anchored.x = target.x;
    }
    if (vertical) {
        anchored.y = target.y;
    }
    // Offset of the target against the bounds, in pixels from where the content is now.
    const Vector2 offset = CalculateOffset((anchored - content->anchoredPosition) * scale);
    if (movementType != MovementType::Unrestricted) {
        const Rect v = ViewRect();
        for (int axis = 0; axis < 2; ++axis) {
            if (offset[axis] == 0.0f) {
                continue;
            }
            // Adding the offset puts the content exactly at its bound, which is where Clamped
            // stops. Elastic then gives back part of the overshoot: 100 pixels too far in a 1000
            // pixel view leaves about 52 showing.
            float corrected = anchored[axis] * scale + offset[axis];
            if (movementType == MovementType::Elastic) {
                corrected -= RubberDelta(offset[axis], axis == 0 ? v.width : v.height);
            }
            anchored[axis] = corrected / scale;
        }
    }
    SetContentPosition(anchored);
}

void ScrollRect::OnEndDrag(const PointerEventData& /*eventData*/) {
    // The velocity is kept, since LateUpdate carries on with it from the next step without a drag.
    dragging_ = false;
}

void ScrollRect::OnDisable() {
    dragging_ = false;
    // Forgetting the previous position keeps movement made while disabled from being read as
    // finger speed later.
    hasPrevious_ = false;
    velocity_ = {0.0f, 0.0f};
}

void ScrollRect::LateUpdate() {
    if (!content) {
        return;
    }
    LayoutContent();
    const float dt = Time::unscaledDeltaTime();
    const float scale = Scale();
    if (!dragging_ && dt > 0.0f) {
        const Vector2 offset = CalculateOffset({0.0f, 0.0f});
        Vector2 anchored = content->anchoredPosition;
        for (int axis = 0; axis < 2; ++axis) {
            if ((axis == 0 && !horizontal) || (axis == 1 && !vertical)) {
                velocity_[axis] = 0.0f;
                continue;
            }
            const float pixels = anchored[axis] * scale;
            // Out of bounds, the spring takes precedence over the glide and starts from the speed
            // the content already has. It works in pixels, so velocity_ is in pixels per second in
            // both branches.
            if (movementType == MovementType::Elastic && offset[axis] != 0.0f) {
                float speed = velocity_[axis];
                anchored[axis] =
                    SmoothDamp(pixels, pixels + offset[axis], speed, elasticity, dt) / scale;
                velocity_[axis] = std::abs(speed) < 1.0f ? 0.0f : speed;
            } else if (inertia) {
                // The rate is the share of speed left after one second, which makes the slowdown
                // independent of frame rate: at 0.25, half a second leaves half the speed.
                velocity_[axis] *= std::pow(decelerationRate, dt);
                if (std::abs(velocity_[axis]) < 1.0f) {
                    velocity_[axis] = 0.0f;
                }
                anchored[axis] += velocity_[axis] * dt / scale;
            } else {
                velocity_[axis] = 0.0f;
            }
        }
        if (movementType == MovementType::Clamped) {
            // Tests the position about to be set, not the current one, so a glide stops at the
            // edge within the same frame instead of showing a gap first.
            const Vector2 over = CalculateOffset((anchored - content->anchoredPosition) * scale);
            for (int axis = 0; axis < 2; ++axis) {
                if (over[axis] != 0.0f) {
                    anchored[axis] += over[axis] / scale;
                    velocity_[axis] = 0.0f;
                }
            }
        }
        SetContentPosition(anchored);
    }
    if (dragging_ && inertia && dt > 0.0f && hasPrevious_) {
        // The finger's speed, smoothed over the last frames: what the glide starts with.
        const Vector2 moved = (content->anchoredPosition - previousPosition_) * scale / dt;
        // The newest sample weighs ten times the frame time: about a sixth at 60 frames per
        // second, and all of it from 0.1 seconds up, where the cap prevents overshooting.
        velocity_ += (moved - velocity_) * std::min(1.0f, dt * 10.0f);
    }
    // Recorded on frames without a drag as well, so the first sample of a new drag spans one frame
    // only.
    previousPosition_ = content->anchoredPosition;
    hasPrevious_ = true;
}

} // namespace lumora
