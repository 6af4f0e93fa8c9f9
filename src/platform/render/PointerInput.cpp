/*
 * Turns mouse, wheel and code-driven fingers into touches that are published once per frame.
 * Between frames the event methods edit one shared finger list; BeginFrame then works out a phase
 * for each entry, hands the touches to Input and drops the fingers it has reported as ended. Mouse
 * and synthetic fingers are told apart by key, negative for the mouse's. A plain mouse press tells
 * the UI at once, while synthetic fingers reach it from BeginFrame. One mouse gesture runs at a
 * time.
 */
#include "platform/render/PointerInput.h"

#include <algorithm>
#include <cmath>

#include "platform/device/NativeDialog.h"
#include "platform/render/UIEventSystem.h"

namespace lumora {

PointerInput::PointerInput(UIEventSystem& events) : events_(events) {}

void PointerInput::StartFingers(std::vector<Vector2> positions) {
    // Released fingers not yet reported as ended keep their ids until then.
    int next = 0;
    for (const Finger& f : fingers_) {
        // New ids start one above the highest still listed: with fingers 0 and 1 waiting to end,
        // the next is 2, and with an empty list it is 0.
        next = std::max(next, f.id + 1);
    }
    for (const Vector2 p : positions) {
        Finger f;
        f.id = next++;
        f.position = f.reported = p;
        fingers_.push_back(f);
    }
}

void PointerInput::MoveFingers(std::vector<Vector2> positions) {
    std::size_t k = 0;
    for (Finger& f : fingers_) {
        // Positions go to the mouse's live fingers in list order, so callers pass them in the
        // order they gave StartFingers; swapping a pair would make both fingers jump.
        if (!f.released && f.key < 0 && k < positions.size()) {
            f.position = positions[k++];
        }
    }
}

void PointerInput::EndFingers() {
    for (Finger& f : fingers_) {
        if (f.key < 0) {
            // The finger stays listed until BeginFrame has reported its end.
            f.released = true;
        }
    }
}

void PointerInput::MouseDown(Vector2 position, bool ctrl) {
    // A press during a running gesture is dropped, including one within the timeout of a wheel
    // pinch.
    if (gesture_ != Gesture::None) {
        return;
    }
    Input::SetMousePosition(position);
    pressPosition_ = anchor_ = position;
    if (ctrl) {
        gesture_ = Gesture::CtrlPinch;
        spread_ = {pinchRadius, 0.0f};
        StartFingers({anchor_ + spread_, anchor_ - spread_});
        return;
    }
    gesture_ = Gesture::Finger;
    Input::PressMouseButton(0);
    StartFingers({position});
    events_.PointerDown(0, position);
}

void PointerInput::MouseMove(Vector2 position) {
    Input::SetMousePosition(position);
    if (gesture_ == Gesture::Finger) {
        MoveFingers({position});
        events_.PointerMove(0, position);
    } else if (gesture_ == Gesture::CtrlPinch) {
        // Moving away from the press spreads the fingers, moving around it twists them.
        const Vector2 v = Vector2(pinchRadius, 0.0f) + (position - pressPosition_);
        // With a radius of 100, a press at (400, 300) dragged to (450, 300) gives v = (150, 0), so
        // the fingers sit at x 550 and 250 and their gap grows from 200 to 300.
        MoveFingers({anchor_ + v, anchor_ - v});
    }
}

void PointerInput::MouseUp(Vector2 position) {
    Input::SetMousePosition(position);
    if (gesture_ == Gesture::Finger) {
        // The last position has to go in before EndFingers, because MoveFingers skips released
        // fingers.
        MoveFingers({position});
        Input::ReleaseMouseButton(0);
        events_.PointerUp(0, position);
        EndFingers();
        gesture_ = Gesture::None;
    } else if (gesture_ == Gesture::CtrlPinch) {
        EndFingers();
        gesture_ = Gesture::None;
    }
}

void PointerInput::Wheel(Vector2 position, float steps, double now) {
    if (gesture_ == Gesture::Finger || gesture_ == Gesture::CtrlPinch) {
        return;
    }
    if (gesture_ == Gesture::None) {
        gesture_ = Gesture::WheelPinch;
        anchor_ = position;
        spread_ = {pinchRadius, 0.0f};
        StartFingers({anchor_ + spread_, anchor_ - spread_});
    }
    // Scaling by a power makes steps reversible: two steps up take 100 to 121, two down bring it
    // back.
    spread_ *= std::pow(1.1f, steps);
    MoveFingers({anchor_ + spread_, anchor_ - spread_});
    lastWheel_ = now;
}

PointerInput::Finger* PointerInput::Synthetic(int key) {
    for (Finger& f : fingers_) {
        // A released finger no longer matches, so its key can be pressed again before its end is
        // reported.
        if (f.key == key && !f.released && f.id >= 0) {
            return &f;
        }
    }
    return nullptr;
}

void PointerInput::FingerDown(int key, Vector2 position) {
    if (key < 0 || Synthetic(key)) {
        return;
    }
    StartFingers({position});
    // StartFingers appends, so the new finger is the last; without a key it would count as the
    // mouse's.
    fingers_.back().key = key;
}

void PointerInput::FingerMove(int key, Vector2 position) {
    if (Finger* f = Synthetic(key)) {
        f->position = position;
    }
}

void PointerInput::FingerUp(int key, Vector2 position) {
    if (Finger* f = Synthetic(key)) {
        f->position = position;
        f->released = true;
    }
}

void PointerInput::Tap(Vector2 position, int key) {
    FingerDown(key, position);
    FingerUp(key, position);
}

bool PointerInput::IsFingerDown(int key) const {
    return std::any_of(fingers_.begin(), fingers_.end(),
                       [key](const Finger& f) { return f.key == key && !f.released && f.id >= 0; });
}

void PointerInput::Key(KeyCode key, bool down) {
    if (key == KeyCode::Escape && down && NativeDialog::IsOpen()) {
        NativeDialog::Dismiss();
        return;
    }
    if (down) {
        Input::PressKey(key);
    } else {
        Input::ReleaseKey(key);
    }
}

void PointerInput::BeginFrame(double now) {
    if (gesture_ == Gesture::WheelPinch && now - lastWheel_ > wheelPinchTimeout) {
        EndFingers();
        gesture_ = Gesture::None;
    }
    std::vector<Touch> touches;
    for (Finger& f : fingers_) {
        Touch t;
        t.fingerId = f.id;
        t.position = f.position;
        if (!f.beganReported) {
            // A finger pressed and released between two frames still begins first.
            t.phase = TouchPhase::Began;
            f.beganReported = true;
        } else if (f.released) {
            t.phase = TouchPhase::Ended;
            t.deltaPosition = f.position - f.reported;
            // The id is already copied into the touch, so -1 just marks the entry for the erase
            // below.
            f.id = -1; // leaves after this frame
        } else {
            t.deltaPosition = f.position - f.reported;
            t.phase = t.deltaPosition == Vector2(0.0f) ? TouchPhase::Stationary : TouchPhase::Moved;
        }
        f.reported = f.position;
        touches.push_back(t);
        if (f.key >= 0) {
            // The mouse's finger told the UI as the events came; a synthetic one tells it now,
            // so the UI's pointer is down exactly in the frames the touch is.
            const int pointer = UIPointerOf(f.key);
            if (t.phase == TouchPhase::Began) {
                events_.PointerDown(pointer, t.position);
            } else if (t.phase == TouchPhase::Ended) {
                events_.PointerUp(pointer, t.position);
            } else if (t.phase == TouchPhase::Moved) {
                events_.PointerMove(pointer, t.position);
            }
        }
    }
    std::erase_if(fingers_, [](const Finger& f) { return f.id < 0; });
    Input::SetTouches(std::move(touches));
}

} // namespace lumora
