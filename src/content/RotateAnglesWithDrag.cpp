/*
 * Turns the target while a finger or the mouse button is down, and traces the final angles once
 * the drag ends or the target becomes inactive. InitializeRotate has to run first. LateUpdate
 * turns finger movement into two amounts, kept in fields between frames, and applies them either
 * as a free turn or through ClampAngle.
 */
#include "content/RotateAnglesWithDrag.h"

#include <algorithm>

#include "platform/engine/Trace.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

Vector2 OrUnbounded(Vector2 limit) {
    return limit == Vector2(0.0f) ? Vector2(-360.0f, 360.0f) : limit;
}

} // namespace

void RotateAnglesWithDrag::InitializeRotate(Transform& content, bool limit, Vector2 xLimit,
                                            Vector2 yLimit, float speedX, float speedY) {
    targetTransform = content;
    RotationXLimit = OrUnbounded(xLimit);
    RotationYLimit = OrUnbounded(yLimit);
    speedOneFingerDragX = speedX;
    speedOneFingerDragY = speedY;
    isLimited = limit;
    initialized = true;
}

void RotateAnglesWithDrag::ResetContentRotation() {
    // Content that is inactive keeps its rotation.
    if (Transform* target = targetTransform.TryGet();
        target && target->gameObject().activeInHierarchy()) {
        target->setLocalEulerAngles(Vector3(0.0f));
    }
}

// Euler angles may arrive as 0 to 360, so anything above 180 counts as the negative side and is
// held against from + 360, the rest against to. With limits (-30, 30), -10 becomes 350, which is
// above 330 and stays. Each half tests one bound only, so the limits are expected to lie on either
// side of zero.
float RotateAnglesWithDrag::ClampAngle(float angle, float from, float to) {
    if (angle < 0.0f) {
        angle += 360.0f;
    }
    if (angle > 180.0f) {
        return std::max(angle, from + 360.0f);
    }
    return std::min(angle, to);
}

void RotateAnglesWithDrag::LateUpdate() {
    if (!initialized) {
        return;
    }
    Transform* target = targetTransform.TryGet();
    if (!target) {
        DebugPanelManager::Error("Content model is null!!!");
        return;
    }
    const bool down = Input::touchCount() == 1 || Input::GetMouseButton(0);
    if (!target->gameObject().activeInHierarchy() || !down) {
        if (turning_) {
            // Once per gesture, so a run shows where the drag left the content.
            const Vector3 e = target->localEulerAngles();
            Trace::Emit("content_rotated", {{"object", target->gameObject().name()},
                                            {"x", static_cast<double>(e.x)},
                                            {"y", static_cast<double>(e.y)},
                                            {"z", static_cast<double>(e.z)}});
        }
        turning_ = false;
        return;
    }
    turning_ = true;
    if (Input::touchCount() > 0) {
        touch = Input::GetTouch(0);
        if (touch.phase == TouchPhase::Began) {
            // A new finger starts at rest: the last rate belongs to the finger that set it.
            horizontal = 0.0f;
            vertical = 0.0f;
        } else if (touch.phase == TouchPhase::Moved) {
            // The axes cross over: movement along screen y turns about X, and movement along x
            // turns about Y. At 0.1 degrees per pixel, 20 pixels give 2 degrees. Other phases
            // match neither branch and leave the amounts as they were.
            horizontal = speedOneFingerDragX * touch.deltaPosition.y;
            vertical = speedOneFingerDragY * touch.deltaPosition.x;
        }
    }
    if (!isLimited) {
        // The free turn is relative to the content's own axes, so it builds on the current
        // orientation.
        target->Rotate(Vector3(horizontal, -vertical, 0.0f), Space::Self);
        return;
    }
    // The limited turn works on world angles instead, so the limits don't follow the parent's
    // rotation. Z is carried over unclamped.
    limitRot = target->eulerAngles() + Vector3(horizontal, -vertical, 0.0f);
    target->setEulerAngles(Vector3(ClampAngle(limitRot.x, RotationXLimit.x, RotationXLimit.y),
                                   ClampAngle(limitRot.y, RotationYLimit.x, RotationYLimit.y),
                                   limitRot.z));
}

} // namespace lumora
