#pragma once

#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/Input.h"

namespace lumora {

// One-finger turn of a content object: a vertical drag turns it about its X axis, a
// horizontal one about its Y axis, freely or with both angles clamped to their limits. A finger
// resting after a drag keeps turning it at the last rate until lifted. Added by the content
// transform where the record allows.
class RotateAnglesWithDrag : public Component {
public:
    Ref<Transform> targetTransform;
    Touch touch;
    float speedOneFingerDragX = 0.1f; // degrees per pixel
    float speedOneFingerDragY = 0.1f;
    float horizontal = 0.0f; // the last amounts, degrees per frame
    float vertical = 0.0f;
    bool isLimited = false;
    Vector2 RotationXLimit{-360.0f, 360.0f}; // (minimum, maximum)
    Vector2 RotationYLimit{-360.0f, 360.0f};
    bool initialized = false;
    float speedTest = 1000.0f;
    Vector3 limitRot{0.0f};

    // A limit pair of exactly (0, 0) means no bound: (-360, 360).
    void InitializeRotate(Transform& content, bool limit, Vector2 xLimit, Vector2 yLimit,
                          float speedX, float speedY);
    void ResetContentRotation();
    // With limits (-30, 30): 300 becomes 330, 40 becomes 30; (-360, 360) changes nothing.
    static float ClampAngle(float angle, float from, float to);

    std::string GetTypeName() const override { return "RotateAnglesWithDrag"; }

protected:
    void LateUpdate() override;

private:
    bool turning_ = false;
};

} // namespace lumora
