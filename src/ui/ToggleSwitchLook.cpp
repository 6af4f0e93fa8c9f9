/*
 * Polls the toggle in LateUpdate, so a change made from code shows too.
 */
#include "ui/ToggleSwitchLook.h"

namespace lumora {

void ToggleSwitchLook::Awake() {
    if (!toggle) {
        toggle = GetComponent<Toggle>();
    }
}

void ToggleSwitchLook::LateUpdate() {
    if (!toggle) {
        return;
    }
    const bool on = toggle->isOn();
    if (track) {
        track->color = on ? onColor : offColor;
    }
    if (knob) {
        const float end = on ? 1.0f : 0.0f;
        // Anchors and pivot share one end: when on with inset 5, the knob's right edge lies 5
        // units inside its parent's.
        knob->anchorMin.x = knob->anchorMax.x = knob->pivot.x = end;
        knob->anchoredPosition.x = on ? -inset : inset;
    }
}

} // namespace lumora
