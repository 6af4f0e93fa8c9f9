/*
 * Computes where UI elements lie on the screen and decides which widgets accept input. A rectangle
 * is resolved recursively: each RectTransform asks its nearest ancestor RectTransform for a
 * rectangle, then applies its own anchors, scaled offsets and optional aspect ratio. Nothing is
 * cached, so a result reflects the anchors, screen size and scaler settings at the time of the
 * call. Simulated input checks Selectable::IsInteractable() first, then goes through the ordinary
 * click event or value setter, so listeners run before the call returns.
 */
#include "platform/engine/UI.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"

namespace lumora {

// The pivot is left alone because it cancels out: with no offset, GetScreenRect() adds size *
// pivot and takes it away again.
void RectTransform::Stretch() {
    anchorMin = {0.0f, 0.0f};
    anchorMax = {1.0f, 1.0f};
    anchoredPosition = {0.0f, 0.0f};
    sizeDelta = {0.0f, 0.0f};
}

float CanvasScaler::scaleFactor() const {
    if (uiScaleMode == ScaleMode::ConstantPixelSize) {
        return scaleFactorConstant > 0.0f ? scaleFactorConstant : 1.0f;
    }
    const float w = static_cast<float>(Screen::width());
    const float h = static_cast<float>(Screen::height());
    // Checked before the logarithms, which have no finite value for a zero ratio.
    if (w <= 0.0f || h <= 0.0f || referenceResolution.x <= 0.0f || referenceResolution.y <= 0.0f) {
        return 1.0f;
    }
    const float match = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
    const float logWidth = std::log2(w / referenceResolution.x);
    const float logHeight = std::log2(h / referenceResolution.y);
    // Example: a 1600x600 screen with an 800x600 reference gives logs 1 and 0; match 0.5 yields
    // 2^0.5, about 1.41, where a plain average of the ratios would yield 1.5.
    return std::exp2(logWidth + (logHeight - logWidth) * match);
}

float CanvasScaler::ScaleFor(const Component& element) {
    // The outermost canvas decides, as nested canvases take their root's scale.
    const CanvasScaler* scaler = nullptr;
    for (Transform* t = &element.transform(); t; t = t->parent()) {
        GameObject& object = t->gameObject();
        if (object.GetComponent<Canvas>()) {
            // Overwritten at each canvas on the way up, even with null, so a nested canvas's
            // scaler has no effect when the outermost canvas has none.
            scaler = object.GetComponent<CanvasScaler>();
        }
    }
    return scaler && scaler->enabled() ? scaler->scaleFactor() : 1.0f;
}

Rect RectTransform::GetScreenRect() const {
    // A world-space canvas is a sheet of its own size in the 3D scene, not on the screen: its
    // rectangle is in its local plane around its pivot, and what it holds is laid out in it.
    if (const auto* canvas = GetComponent<Canvas>();
        canvas && canvas->renderMode == RenderMode::WorldSpace) {
        // Not multiplied by any scale factor. A 200x100 sheet with a centred pivot gives x -100, y
        // -50, width 200, height 100.
        return {-pivot.x * sizeDelta.x, -pivot.y * sizeDelta.y, sizeDelta.x, sizeDelta.y};
    }
    Rect parentRect{0, 0, static_cast<float>(Screen::width()),
                    static_cast<float>(Screen::height())};
    // Ancestors without a RectTransform are skipped; if none has one, the screen rectangle stands.
    for (Transform* p = transform().parent(); p; p = p->parent()) {
        if (auto* parentRectTransform = p->gameObject().GetComponent<RectTransform>()) {
            parentRect = parentRectTransform->GetScreenRect();
            break;
        }
    }
    const Vector2 parentMin(parentRect.x, parentRect.y);
    const Vector2 parentSize(parentRect.width, parentRect.height);
    Vector2 aMin = anchorMin;
    Vector2 aMax = anchorMax;
    // Offsets are in the canvas's reference units.
    const float scale = CanvasScaler::ScaleFor(*this);
    Vector2 position = anchoredPosition * scale;
    Vector2 delta = sizeDelta * scale;
    const auto* fitter = GetComponent<AspectRatioFitter>();
    const float ratio = fitter ? fitter->aspectRatio : 0.0f;
    if (fitter && fitter->enabled() && ratio > 0.0f) {
        using Mode = AspectRatioFitter::AspectMode;
        if (fitter->aspectMode == Mode::FitInParent || fitter->aspectMode == Mode::EnvelopeParent) {
            // Both modes take over the anchors: the element fills the parent, then its size is
            // shrunk (fit) or grown (envelope) to the ratio around the pivot.
            aMin = {0.0f, 0.0f};
            aMax = {1.0f, 1.0f};
            position = {0.0f, 0.0f};
            // Starts at full parent width. For a 400x300 parent and ratio 2 this is 400x200, not
            // too tall: fit keeps it, while envelope switches to full height, 600x300.
            Vector2 size(parentSize.x, parentSize.x / ratio);
            const bool tooTall = size.y > parentSize.y;
            if (tooTall == (fitter->aspectMode == Mode::FitInParent)) {
                size = {parentSize.y * ratio, parentSize.y};
            }
            // The stretched anchors already supply the parent's size, so only the difference goes
            // into delta: 400x200 in 400x300 gives (0, -100).
            delta = size - parentSize;
        } else if (fitter->aspectMode == Mode::WidthControlsHeight) {
            const float width = (aMax.x - aMin.x) * parentSize.x + delta.x;
            // The anchor span is subtracted because the size computed below adds it back; the
            // final height is then exactly width / ratio.
            delta.y = width / ratio - (aMax.y - aMin.y) * parentSize.y;
        } else if (fitter->aspectMode == Mode::HeightControlsWidth) {
            const float height = (aMax.y - aMin.y) * parentSize.y + delta.y;
            delta.x = height * ratio - (aMax.x - aMin.x) * parentSize.x;
        }
    }
    const Vector2 anchorMinPos = parentMin + aMin * parentSize;
    const Vector2 anchorMaxPos = parentMin + aMax * parentSize;
    const Vector2 size = (anchorMaxPos - anchorMinPos) + delta;
    // Example on one axis: parent from 0 to 400, both anchors 0.5, position 10, size 100, pivot
    // 0.5. The pivot lands at 210 and the rectangle starts at 160.
    const Vector2 pivotPos = anchorMinPos + (anchorMaxPos - anchorMinPos) * pivot + position;
    const Vector2 min = pivotPos - size * pivot;
    return {min.x, min.y, size.x, size.y};
}

bool Selectable::IsInteractable() const {
    if (!interactable || !isActiveAndEnabled()) {
        return false;
    }
    // The walk starts at the element itself, so a group on the same object counts too.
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
    // Setting the current value again raises no event, so a listener that writes the same value
    // back does not loop.
    if (isOn_ == value) {
        return;
    }
    // Stored before the event, so listeners that read isOn() see the new value.
    isOn_ = value;
    onValueChanged.Invoke(value);
}

float Slider::Clamp(float value) const {
    // std::clamp needs its bounds in order; sorting them lets a slider run from a larger minValue
    // to a smaller maxValue.
    float v = std::clamp(value, std::min(minValue, maxValue), std::max(minValue, maxValue));
    if (wholeNumbers) {
        v = std::round(v);
    }
    return v;
}

void Slider::setValue(float value) {
    const float clamped = Clamp(value);
    // Compares after clamping: with range 0 to 1 and the value at 1, setting 5 raises no event.
    if (clamped == value_) {
        return;
    }
    value_ = clamped;
    onValueChanged.Invoke(value_);
}

float Slider::normalizedValue() const {
    // Equal ends would divide by zero. Reversed ends work: from 10 to 0, a value of 7 gives -3 /
    // -10 = 0.3.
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

// True means the slider accepted the drag, even if the clamped value was unchanged and no event
// was raised.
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
