#pragma once

#include "platform/engine/UI.h"

namespace lumora {

// A scroll view: dragging moves its content inside the viewport, a released drag glides on and
// slows down (inertia), and the content is kept to its bounds, snapped (Clamped) or springing
// back (Elastic). The viewport should carry a RectMask2D so that the content is clipped to it.
// The content's own rectangle gives the scrollable size (a VerticalLayoutGroup on it makes it
// follow its rows); it is moved through its anchoredPosition.
class ScrollRect : public Component,
                   public IBeginDragHandler,
                   public IDragHandler,
                   public IEndDragHandler {
public:
    enum class MovementType { Unrestricted, Elastic, Clamped };

    Ref<RectTransform> content;
    Ref<RectTransform> viewport; // the scroll view's own rectangle when unset
    bool horizontal = false;
    bool vertical = true;
    MovementType movementType = MovementType::Elastic;
    float elasticity = 0.1f; // seconds the spring back takes, roughly
    bool inertia = true;
    float decelerationRate = 0.135f; // share of the speed left after one second
    // The normalized position after every move of the content.
    Event<Vector2> onValueChanged;

    // Screen pixels per second.
    Vector2 velocity() const { return velocity_; }
    bool dragging() const { return dragging_; }
    void StopMovement() { velocity_ = {0.0f, 0.0f}; }

    // 0 at the left (bottom), 1 at the right (top) of the hidden part; 1 vertically (the top)
    // and 0 horizontally when the content fits.
    Vector2 normalizedPosition() const;
    float verticalNormalizedPosition() const { return normalizedPosition().y; }
    void setVerticalNormalizedPosition(float value) { SetNormalized(1, value); }
    void setHorizontalNormalizedPosition(float value) { SetNormalized(0, value); }

    void OnBeginDrag(const PointerEventData& eventData) override;
    void OnDrag(const PointerEventData& eventData) override;
    void OnEndDrag(const PointerEventData& eventData) override;

protected:
    void LateUpdate() override;
    void OnDisable() override;

private:
    Rect ViewRect() const;
    // How far (screen pixels) the content, moved by delta, must go to lie within the bounds.
    Vector2 CalculateOffset(Vector2 delta) const;
    void SetContentPosition(Vector2 anchored);
    void SetNormalized(int axis, float value);
    float Scale() const;
    void LayoutContent();

    bool dragging_ = false;
    Vector2 velocity_{0.0f};
    Vector2 pointerStart_{0.0f};
    Vector2 contentStart_{0.0f};
    Vector2 previousPosition_{0.0f};
    bool hasPrevious_ = false;
};

} // namespace lumora
