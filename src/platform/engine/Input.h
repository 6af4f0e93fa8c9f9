/*
 * Keeps one process-wide input state in static members, written by the driver's calls and read by
 * the getters. Keys and mouse buttons share the same three sets of integer codes, so one Press and
 * Release pair serves both. The driver must call EndFrame once the frame has read its input, or
 * Down and Up states show again in the next one.
 */
#pragma once

#include <set>
#include <vector>

#include "platform/engine/Transform.h"

namespace lumora {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
    int fingerId = 0;
    Vector2 position{0.0f};
    Vector2 deltaPosition{0.0f};
    float deltaTime = 0.0f;
    int tapCount = 1;
    TouchPhase phase = TouchPhase::Began;
};

enum class KeyCode {
    None,
    Escape,
    Return,
    Space,
    Backspace,
    Tab,
    LeftArrow,
    RightArrow,
    UpArrow,
    DownArrow,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Alpha0,
    Alpha1,
    Alpha2,
    Alpha3,
    Alpha4,
    Alpha5,
    Alpha6,
    Alpha7,
    Alpha8,
    Alpha9,
};

// The frame's input as application code reads it. A driver (window events, the scenario
// runner or a test) feeds it before the frame; Down and Up states and touches last one frame.
class Input {
public:
    static int touchCount() { return static_cast<int>(touches_.size()); }
    static Touch GetTouch(int index);
    static const std::vector<Touch>& touches() { return touches_; }
    static bool GetMouseButton(int button) { return held_.count(MouseKey(button)) != 0; }
    static bool GetMouseButtonDown(int button) { return down_.count(MouseKey(button)) != 0; }
    static bool GetMouseButtonUp(int button) { return up_.count(MouseKey(button)) != 0; }
    static Vector3 mousePosition() { return mousePosition_; }
    static bool GetKey(KeyCode key) { return held_.count(static_cast<int>(key)) != 0; }
    static bool GetKeyDown(KeyCode key) { return down_.count(static_cast<int>(key)) != 0; }
    static bool GetKeyUp(KeyCode key) { return up_.count(static_cast<int>(key)) != 0; }
    static bool touchSupported() { return true; }

    // Driver side.
    static void SetTouches(std::vector<Touch> touches) { touches_ = std::move(touches); }
    static void SetMousePosition(Vector2 position) { mousePosition_ = Vector3(position, 0.0f); }
    static void PressMouseButton(int button) { Press(MouseKey(button)); }
    static void ReleaseMouseButton(int button) { Release(MouseKey(button)); }
    static void PressKey(KeyCode key) { Press(static_cast<int>(key)); }
    static void ReleaseKey(KeyCode key) { Release(static_cast<int>(key)); }

    static void EndFrame();
    static void ResetState();

private:
    // Mouse buttons take negative codes so that they can't collide with KeyCode values, which
    // start at 0: button 0 becomes -1 and button 2 becomes -3. This holds for button numbers from
    // 0 up.
    static int MouseKey(int button) { return -1 - button; }
    static void Press(int code);
    static void Release(int code);

    static inline std::vector<Touch> touches_;
    static inline Vector3 mousePosition_{0.0f};
    static inline std::set<int> held_;
    // A code pressed and released between two EndFrame calls ends up in both down_ and up_ but not
    // in held_, so a quick tap is still seen.
    static inline std::set<int> down_;
    static inline std::set<int> up_;
};

} // namespace lumora
