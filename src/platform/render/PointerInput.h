#pragma once

#include <optional>
#include <vector>

#include "platform/engine/Input.h"

namespace lumora {

class UIEventSystem;

// A desktop's mouse and keyboard as the phone's touch screen and keys. A left press, drag and
// release is one finger (touch began, moved, ended) and the UI's pointer; the wheel and a
// Ctrl-drag are two fingers pinching and twisting around the pointer; Escape is the back key,
// which first closes an open dialog. Positions are screen pixels, origin at the bottom left.
class PointerInput {
public:
    explicit PointerInput(UIEventSystem& events);

    void MouseDown(Vector2 position, bool ctrl);
    void MouseMove(Vector2 position);
    void MouseUp(Vector2 position);
    void Wheel(Vector2 position, float steps, double now);
    void Key(KeyCode key, bool down);

    // Hands this frame's touches to Input; once before each frame. now: seconds, any origin.
    void BeginFrame(double now);

    // Finger separation of a fresh pinch, and how long a wheel pinch lasts after its last step.
    float pinchRadius = 100.0f;
    double wheelPinchTimeout = 0.3;

private:
    struct Finger {
        int id = 0;
        Vector2 position{0.0f};
        Vector2 reported{0.0f};
        bool beganReported = false;
        bool released = false;
    };
    enum class Gesture { None, Finger, CtrlPinch, WheelPinch };

    void StartFingers(std::vector<Vector2> positions);
    void MoveFingers(std::vector<Vector2> positions);
    void EndFingers();

    UIEventSystem& events_;
    Gesture gesture_ = Gesture::None;
    std::vector<Finger> fingers_;
    Vector2 anchor_{0.0f};
    Vector2 pressPosition_{0.0f};
    Vector2 spread_{0.0f};
    double lastWheel_ = 0.0;
};

} // namespace lumora
