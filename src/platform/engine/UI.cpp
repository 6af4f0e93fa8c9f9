#include "platform/engine/UI.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"

namespace lumora {

void RectTransform::Stretch() {
    anchorMin = {0.0f, 0.0f};
    anchorMax = {1.0f, 1.0f};
    anchoredPosition = {0.0f, 0.0f};
    sizeDelta = {0.0f, 0.0f};
}

Rect RectTransform::GetScreenRect() const {
    Rect parentRect{0, 0, static_cast<float>(Screen::width()),
                    static_cast<float>(Screen::height())};
    for (Transform* p = transform().parent(); p; p = p->parent()) {
        if (auto* parentRectTransform = p->gameObject().GetComponent<RectTransform>()) {
            parentRect = parentRectTransform->GetScreenRect();
            break;
        }
    }
    const Vector2 parentMin(parentRect.x, parentRect.y);
    const Vector2 parentSize(parentRect.width, parentRect.height);
    const Vector2 anchorMinPos = parentMin + anchorMin * parentSize;
    const Vector2 anchorMaxPos = parentMin + anchorMax * parentSize;
    const Vector2 size = (anchorMaxPos - anchorMinPos) + sizeDelta;
    const Vector2 pivotPos =
        anchorMinPos + (anchorMaxPos - anchorMinPos) * pivot + anchoredPosition;
    const Vector2 min = pivotPos - size * pivot;
    return {min.x, min.y, size.x, size.y};
}

bool Selectable::IsInteractable() const {
    if (!interactable || !isActiveAndEnabled()) {
        return false;
    }
    for (Transform* t = &transform(); t; t = t->parent()) {
        if (auto* group = t->gameObject().GetComponent<CanvasGroup>()) {
            if (!group->interactable) {
                return false;
            }
        }
    }
    return true;
}

void Toggle::setIsOn(bool value) {
    if (isOn_ == value) {
        return;
    }
    isOn_ = value;
    onValueChanged.Invoke(value);
}

float Slider::Clamp(float value) const {
    float v = std::clamp(value, std::min(minValue, maxValue), std::max(minValue, maxValue));
    if (wholeNumbers) {
        v = std::round(v);
    }
    return v;
}

void Slider::setValue(float value) {
    const float clamped = Clamp(value);
    if (clamped == value_) {
        return;
    }
    value_ = clamped;
    onValueChanged.Invoke(value_);
}

float Slider::normalizedValue() const {
    return maxValue == minValue ? 0.0f : (value_ - minValue) / (maxValue - minValue);
}

bool UIInput::Press(Button& button) {
    if (!button.IsInteractable()) {
        Debug::LogWarning("Press refused: button '" + button.gameObject().name() +
                          "' is not active or not interactable");
        return false;
    }
    button.onClick.Invoke();
    return true;
}

bool UIInput::Press(Toggle& toggle) {
    if (!toggle.IsInteractable()) {
        Debug::LogWarning("Press refused: toggle '" + toggle.gameObject().name() +
                          "' is not active or not interactable");
        return false;
    }
    toggle.setIsOn(!toggle.isOn());
    return true;
}

bool UIInput::Drag(Slider& slider, float value) {
    if (!slider.IsInteractable()) {
        Debug::LogWarning("Drag refused: slider '" + slider.gameObject().name() +
                          "' is not active or not interactable");
        return false;
    }
    slider.setValue(value);
    return true;
}

} // namespace lumora
