#pragma once

#include <memory>
#include <string>

#include "platform/engine/Color.h"
#include "platform/engine/Event.h"
#include "platform/engine/Rendering.h"

namespace lumora {

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace };

class Canvas : public Component {
public:
    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
    int sortingOrder = 0;
    Ref<Camera> worldCamera;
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
    // The element's rectangle in screen pixels, origin at the bottom left.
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
    std::shared_ptr<Sprite> sprite;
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

class Text : public Graphic {
public:
    std::string text;
    int fontSize = 14;
    TextAnchor alignment = TextAnchor::MiddleCenter;
    bool richText = true;
};

class Selectable : public Component {
public:
    bool interactable = true;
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

private:
    bool isOn_ = true;
};

class Slider : public Selectable {
public:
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

// Presses widgets the way a finger would: refused unless the widget can take the press.
class UIInput {
public:
    static bool Press(Button& button);
    static bool Press(Toggle& toggle);
    static bool Drag(Slider& slider, float value);
};

} // namespace lumora
