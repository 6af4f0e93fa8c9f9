#pragma once

#include <functional>
#include <string>

#include "platform/engine/UI.h"

namespace lumora {

// Hands a UI element's pointer presses and releases to whatever the scene wires up (a video
// area showing its controls while touched, a slider pausing while dragged).
class PointerEventRelay : public Component, public IPointerDownHandler, public IPointerUpHandler {
public:
    std::function<void()> onPointerDown;
    std::function<void()> onPointerUp;

    void OnPointerDown(const PointerEventData& /*eventData*/) override {
        if (onPointerDown) {
            onPointerDown();
        }
    }
    void OnPointerUp(const PointerEventData& /*eventData*/) override {
        if (onPointerUp) {
            onPointerUp();
        }
    }

    std::string GetTypeName() const override { return "PointerEventRelay"; }
};

} // namespace lumora
