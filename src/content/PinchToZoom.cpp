/*
 * Scales the target while exactly two fingers touch the screen, and traces the final scale when
 * that ends. InitializeZoom has to run first; until then Update does nothing. Each frame is worked
 * out from the touches' own deltas, so no finger distance is stored between frames.
 */
#include "content/PinchToZoom.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "platform/engine/Input.h"
#include "platform/engine/Trace.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void PinchToZoom::InitializeZoom(Transform& content, Vector3 min, Vector3 max, float speed) {
    targetTransform = content;
    zoomSpeed = speed;
    // Only a bound that is zero on every axis is replaced, each bound on its own; (0, 0, 1) is
    // kept as given.
    scaleMin = min == Vector3(0.0f) ? Vector3(1.0f) : min;
    scaleMax = max == Vector3(0.0f) ? Vector3(2.0f) : max;
    initialized = true;
}

void PinchToZoom::Update() {
    if (!initialized) {
        return;
    }
    Transform* target = targetTransform.TryGet();
    if (Input::touchCount() != 2) {
        if (pinching_ && target) {
            // Once per gesture, so a run shows where the pinch left the content.
            const Vector3 s = target->localScale();
            Trace::Emit("content_zoomed", {{"object", target->gameObject().name()},
                                           {"scale_x", static_cast<double>(s.x)},
                                           {"scale_y", static_cast<double>(s.y)},
                                           {"scale_z", static_cast<double>(s.z)}});
        }
        pinching_ = false;
        return;
    }
    if (!target) {
        DebugPanelManager::Error("zoom content is null!!!");
        return;
    }
    pinching_ = true;
    const Touch t0 = Input::GetTouch(0);
    const Touch t1 = Input::GetTouch(1);
    // Position minus delta is where each finger was before this movement, which gives the earlier
    // distance.
    const float previous =
        glm::length((t0.position - t0.deltaPosition) - (t1.position - t1.deltaPosition));
    const float current = glm::length(t0.position - t1.position);
    const float d = previous - current; // positive while the fingers close
    // The same amount is added on every axis, then each is clamped. Fingers going from 200 to 250
    // pixels apart give d = -50, so at speed 0.01 a scale of 1 becomes 1.5.
    target->setLocalScale(
        glm::clamp(target->localScale() - Vector3(d * zoomSpeed), scaleMin, scaleMax));
}

} // namespace lumora
