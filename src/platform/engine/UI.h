#pragma once

#include <memory>
#include <string>

#include "platform/engine/Color.h"
#include "platform/engine/Event.h"
#include "platform/engine/Rendering.h"

namespace lumora {

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace };

// A root of UI. Screen-space canvases lay out on the screen; a world-space canvas is a sheet in
// the scene: its RectTransform's sizeDelta is its size in canvas units in its local XY plane
// (x right, y up, around its pivot), and its transform places that plane in the world.
class Canvas : public Component {
public:
    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
    int sortingOrder = 0;
    Ref<Camera> worldCamera;
};

// Scales a root canvas's layout with the screen: positions, sizes and font sizes below the
// canvas are in reference units, multiplied by scaleFactor() on screen. With ScaleWithScreenSize
// the factor blends the width and height ratios to the reference resolution on a log scale
// (matchWidthOrHeight 0 follows the width, 1 the height, 0.5 both equally, so a portrait
// reference serves a landscape screen of the same size at factor 1).
class CanvasScaler : public Component {
public:
    enum class ScaleMode { ConstantPixelSize, ScaleWithScreenSize };
    ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
    float scaleFactorConstant = 1.0f; // the factor of ConstantPixelSize
    Vector2 referenceResolution{800.0f, 600.0f};
    float matchWidthOrHeight = 0.0f;

    float scaleFactor() const;
    // The factor of the root canvas above (or on) the element's object; 1 without a scaler.
    static float ScaleFor(const Component& element);
};

// 2D layout of a UI element inside its parent's rectangle (the screen for a root canvas).
class RectTransform : public Component {
public:
    Vector2 anchorMin{0.5f, 0.5f};
    Vector2 anchorMax{0.5f, 0.5f};
    Vector2 pivot{0.5f, 0.5f};
    Vector2 anchoredPosition{0.0f};
    Vector2 sizeDelta{100.0f, 100.0f};

    // Fills the parent: anchors at the corners, no size offset.
    void Stretch();
    // The element's rectangle in screen pixels, origin at the bottom left, after the
    // AspectRatioFitter on the element, if any; under a world-space canvas, in the canvas's
    // own units of its local plane.
    Rect GetScreenRect() const;
};

// Base of the drawn UI elements.
class Graphic : public Component {
public:
    Color color = Color::white();
    bool raycastTarget = true;
};

class Image : public Graphic {
public:
    // Sliced and Tiled draw as Simple; Filled shows the fillAmount part of the picture.
    enum class Type { Simple, Sliced, Tiled, Filled };
    enum class FillMethod { Horizontal, Vertical };
    std::shared_ptr<Sprite> sprite;
    Type type = Type::Simple;
    FillMethod fillMethod = FillMethod::Horizontal;
    int fillOrigin = 0; // 0: from the left or bottom, 1: from the right or top
    float fillAmount = 1.0f;
    bool preserveAspect = false;
};

class RawImage : public Graphic {
public:
    std::shared_ptr<Texture> texture;
    Rect uvRect{0, 0, 1, 1};
};

enum class TextAnchor {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight
};

enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };
enum class HorizontalWrapMode { Wrap, Overflow };
enum class VerticalWrapMode { Truncate, Overflow };

// A text label. Rich text understands <b>, <i>, <size=N> and <color=#RRGGBB[AA]> or a colour
// name; lines that do not fit the rectangle are dropped unless verticalOverflow is Overflow.
class Text : public Graphic {
public:
    std::string text;
    int fontSize = 14; // pixels
    FontStyle fontStyle = FontStyle::Normal;
    TextAnchor alignment = TextAnchor::MiddleCenter;
    float lineSpacing = 1.0f;
    bool richText = true;
    HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
    VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
};

// Tints of a selectable's target graphic by state.
struct ColorBlock {
    Color normalColor = Color::white();
    Color highlightedColor{0.9607843f, 0.9607843f, 0.9607843f, 1.0f};
    Color pressedColor{0.7843137f, 0.7843137f, 0.7843137f, 1.0f};
    Color disabledColor{0.7843137f, 0.7843137f, 0.7843137f, 0.5019608f};
    float colorMultiplier = 1.0f;
};

class Selectable : public Component {
public:
    bool interactable = true;
    // The graphic tinted by the state colours (normal, pressed, disabled).
    Ref<Graphic> targetGraphic;
    ColorBlock colors;
    // Active in the hierarchy, enabled, interactable and not under a non-interactable group.
    bool IsInteractable() const;
};

class Button : public Selectable {
public:
    Event<> onClick;
};

class Toggle : public Selectable {
public:
    bool isOn() const { return isOn_; }
    void setIsOn(bool value);
    void SetIsOnWithoutNotify(bool value) { isOn_ = value; }
    Event<bool> onValueChanged;
    // The check mark, drawn only while the toggle is on.
    Ref<Graphic> graphic;

private:
    bool isOn_ = true;
};

class Slider : public Selectable {
public:
    enum class Direction { LeftToRight, RightToLeft, BottomToTop, TopToBottom };
    Direction direction = Direction::LeftToRight;
    // Laid out from the value when drawn: the fill spans from the start to the value, the
    // handle sits at the value.
    Ref<RectTransform> fillRect;
    Ref<RectTransform> handleRect;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    bool wholeNumbers = false;
    float value() const { return value_; }
    void setValue(float value);
    void SetValueWithoutNotify(float value) { value_ = Clamp(value); }
    float normalizedValue() const;
    Event<float> onValueChanged;

private:
    float Clamp(float value) const;
    float value_ = 0.0f;
};

class CanvasGroup : public Component {
public:
    float alpha = 1.0f;
    bool interactable = true;
    bool blocksRaycasts = true;
};

// Clips the graphics below its object to its own rectangle, for drawing and for pointer hits
// alike (a scroll view's viewport). Nested masks clip to the overlap of their rectangles.
class RectMask2D : public Component {};

class AspectRatioFitter : public Component {
public:
    enum class AspectMode {
        None,
        WidthControlsHeight,
        HeightControlsWidth,
        FitInParent,
        EnvelopeParent
    };
    AspectMode aspectMode = AspectMode::None;
    float aspectRatio = 1.0f;
};

// A pointer (finger or mouse) as the UI event handlers see it; positions in screen pixels,
// origin at the bottom left.
struct PointerEventData {
    int pointerId = 0;
    Vector2 position{0.0f};
    Vector2 delta{0.0f};
    Vector2 pressPosition{0.0f};
    bool dragging = false;
};

// UI pointer events, delivered by the event system to the nearest component on or above the
// graphic under the pointer that implements the interface.
class IPointerDownHandler {
public:
    virtual ~IPointerDownHandler() = default;
    virtual void OnPointerDown(const PointerEventData& eventData) = 0;
};
class IPointerUpHandler {
public:
    virtual ~IPointerUpHandler() = default;
    virtual void OnPointerUp(const PointerEventData& eventData) = 0;
};
class IPointerClickHandler {
public:
    virtual ~IPointerClickHandler() = default;
    virtual void OnPointerClick(const PointerEventData& eventData) = 0;
};
class IBeginDragHandler {
public:
    virtual ~IBeginDragHandler() = default;
    virtual void OnBeginDrag(const PointerEventData& eventData) = 0;
};
class IDragHandler {
public:
    virtual ~IDragHandler() = default;
    virtual void OnDrag(const PointerEventData& eventData) = 0;
};
class IEndDragHandler {
public:
    virtual ~IEndDragHandler() = default;
    virtual void OnEndDrag(const PointerEventData& eventData) = 0;
};

// Presses widgets the way a finger would: refused unless the widget can take the press.
class UIInput {
public:
    static bool Press(Button& button);
    static bool Press(Toggle& toggle);
    static bool Drag(Slider& slider, float value);
};

} // namespace lumora
