/*
 * Holds an object's placement as local position, rotation and scale, and links it into a tree
 * through a raw parent pointer and a list of raw child pointers. No world value or matrix is
 * stored, so world-space getters such as forward() and worldToLocalMatrix() are worked out on each
 * call. Rotations are kept as quaternions; the Euler accessors convert on the way in and out.
 */
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/engine/Component.h"

namespace lumora {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Vector4 = glm::vec4;
using Quaternion = glm::quat;
using Matrix4x4 = glm::mat4;

enum class Space { Self, World };

// Euler angles in degrees, applied Z first, then X, then Y; read back each in [0, 360).
Quaternion EulerToQuaternion(const Vector3& eulerDegrees);
Vector3 QuaternionToEuler(const Quaternion& rotation);
float NormalizeAngle(float degrees);

// Placement of a GameObject: local position, rotation and scale under an optional parent.
class Transform : public Component {
public:
    Vector3 localPosition() const { return localPosition_; }
    void setLocalPosition(const Vector3& value) { localPosition_ = value; }
    Quaternion localRotation() const { return localRotation_; }
    // Normalising keeps the stored quaternion at unit length, which rotating a vector by it relies
    // on to leave the vector's length unchanged.
    void setLocalRotation(const Quaternion& value) { localRotation_ = glm::normalize(value); }
    Vector3 localScale() const { return localScale_; }
    void setLocalScale(const Vector3& value) { localScale_ = value; }
    // Only the quaternion is stored, so the angles read may differ from those set: 370 degrees
    // comes back as about 10.
    Vector3 localEulerAngles() const { return QuaternionToEuler(localRotation_); }
    void setLocalEulerAngles(const Vector3& degrees) {
        localRotation_ = EulerToQuaternion(degrees);
    }

    Vector3 position() const;
    void setPosition(const Vector3& value);
    Quaternion rotation() const;
    void setRotation(const Quaternion& value);
    Vector3 eulerAngles() const { return QuaternionToEuler(rotation()); }
    void setEulerAngles(const Vector3& degrees) { setRotation(EulerToQuaternion(degrees)); }
    Vector3 lossyScale() const;

    Matrix4x4 localMatrix() const;
    Matrix4x4 localToWorldMatrix() const;
    // Inverted afresh on each call. A matrix flattened by a zero scale on some axis has no
    // inverse.
    Matrix4x4 worldToLocalMatrix() const { return glm::inverse(localToWorldMatrix()); }
    Vector3 TransformPoint(const Vector3& point) const;
    Vector3 InverseTransformPoint(const Vector3& point) const;
    Vector3 TransformDirection(const Vector3& direction) const;
    // The local +Z axis turned by the world rotation; scale plays no part here, in up() or in
    // right().
    Vector3 forward() const { return rotation() * Vector3(0, 0, 1); }
    Vector3 up() const { return rotation() * Vector3(0, 1, 0); }
    Vector3 right() const { return rotation() * Vector3(1, 0, 0); }

    void Rotate(const Vector3& eulerDegrees, Space space = Space::Self);
    void Rotate(const Vector3& axis, float angleDegrees, Space space = Space::Self);
    void Translate(const Vector3& offset, Space space = Space::Self);

    Transform* parent() const { return parent_; }
    // Keeps the world placement unless worldPositionStays is false, then keeps the local one.
    void SetParent(Transform* newParent, bool worldPositionStays = true);
    int childCount() const { return static_cast<int>(children_.size()); }
    Transform& GetChild(int index) const;
    // The live list, not a copy: adding or removing children while iterating over it can
    // invalidate the iterators.
    const std::vector<Transform*>& children() const { return children_; }
    Transform* Find(const std::string& childName) const;
    Transform& root();
    bool IsChildOf(const Transform& other) const;
    int GetSiblingIndex() const;
    void SetAsLastSibling();

    std::string GetTypeName() const override { return "Transform"; }

private:
    friend class GameObject;
    friend class Runtime;

    Vector3 localPosition_{0.0f};
    // GLM's constructor takes w first by default, so this is the identity rotation.
    Quaternion localRotation_{1.0f, 0.0f, 0.0f, 0.0f};
    Vector3 localScale_{1.0f};
    // Null for a root.
    Transform* parent_ = nullptr;
    std::vector<Transform*> children_;
};

} // namespace lumora
