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
// Fingers can also be put down by code (scenario steps, tests): each is a touch and a UI pointer
// of its own, reported in the frames that follow exactly as a finger on the glass would be.
class PointerInput {
public:
    explicit PointerInput(UIEventSystem& events);

    void MouseDown(Vector2 position, bool ctrl);
    void MouseMove(Vector2 position);
    void MouseUp(Vector2 position);
    void Wheel(Vector2 position, float steps, double now);
    void Key(KeyCode key, bool down);

    // A synthetic finger, named by the caller's key (any int; keys are the caller's own).
    // Down, moves and up each show in the next frame: the touch begins, moves and ends, and the
    // UI sees the pointer go down, move and come up in that frame, so a button is clicked, a
    // slider dragged and a held button held as by a finger. A finger put down and lifted
    // between two frames begins in one and ends in the next.
    void FingerDown(int key, Vector2 position);
    void FingerMove(int key, Vector2 position);
    void FingerUp(int key, Vector2 position);
    // A tap at a screen point: down now, up, so the next frame begins it and the one after
    // ends it.
    void Tap(Vector2 position, int key = 0);
    bool IsFingerDown(int key) const;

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
        int key = -1; // a synthetic finger's key; -1 for the mouse's fingers
    };
    enum class Gesture { None, Finger, CtrlPinch, WheelPinch };

    void StartFingers(std::vector<Vector2> positions);
    void MoveFingers(std::vector<Vector2> positions);
    void EndFingers();
    Finger* Synthetic(int key);
    static int UIPointerOf(int key) { return 1 + key; } // the mouse is UI pointer 0

    UIEventSystem& events_;
    Gesture gesture_ = Gesture::None;
    std::vector<Finger> fingers_;
    Vector2 anchor_{0.0f};
    Vector2 pressPosition_{0.0f};
    Vector2 spread_{0.0f};
    double lastWheel_ = 0.0;
};

} // namespace lumora
