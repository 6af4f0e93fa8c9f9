/*
 * Keeps an object's position, rotation and scale relative to its parent and works out world values
 * on request by walking up the parent chain. World setters convert back through the parent into
 * the local fields, so they depend on which parent is set when they run. SetParent changes both
 * sides of the parent and child link, carries the scene down the subtree and reports the activity
 * change last.
 */
#include "platform/engine/Transform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/euler_angles.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"

namespace lumora {

// Brings an angle into 0 up to but not including 360: -90 becomes 270 and 725 becomes 5. A tiny
// negative such as -0.000001 rounds to 360 when the turn is added, which the last check turns into
// 0.
float NormalizeAngle(float degrees) {
    float a = std::fmod(degrees, 360.0f);
    if (a < 0.0f) {
        a += 360.0f;
    }
    // Float noise around a full turn reads as zero.
    if (a >= 360.0f - 1e-4f || a < 1e-5f) {
        a = 0.0f;
    }
    return a;
}

// The product turns a vector about z first, then x, then y. QuaternionToEuler takes the angles
// apart in the same order, so the two must change together.
Quaternion EulerToQuaternion(const Vector3& e) {
    const Quaternion qx = glm::angleAxis(glm::radians(e.x), Vector3(1, 0, 0));
    const Quaternion qy = glm::angleAxis(glm::radians(e.y), Vector3(0, 1, 0));
    const Quaternion qz = glm::angleAxis(glm::radians(e.z), Vector3(0, 0, 1));
    return glm::normalize(qy * qx * qz);
}

// The angles may differ from those that made the rotation, because x is extracted between -90 and
// 90: an x of 100 alone comes back as x 80 with y and z at 180, the same rotation.
Vector3 QuaternionToEuler(const Quaternion& rotation) {
    const glm::mat4 m = glm::mat4_cast(glm::normalize(rotation));
    float y = 0.0f;
    float x = 0.0f;
    float z = 0.0f;
    glm::extractEulerAngleYXZ(m, y, x, z);
    return {NormalizeAngle(glm::degrees(x)), NormalizeAngle(glm::degrees(y)),
            NormalizeAngle(glm::degrees(z))};
}

// Applied to a point, this scales first, then rotates, then moves.
Matrix4x4 Transform::localMatrix() const {
    Matrix4x4 m = glm::translate(Matrix4x4(1.0f), localPosition_);
    m *= glm::mat4_cast(localRotation_);
    m = glm::scale(m, localScale_);
    return m;
}

Matrix4x4 Transform::localToWorldMatrix() const {
    return parent_ ? parent_->localToWorldMatrix() * localMatrix() : localMatrix();
}

// The local position is a point in the parent's space, so only the parent's matrix applies; the
// object's own rotation and scale do not move it.
Vector3 Transform::position() const {
    return parent_ ? Vector3(parent_->localToWorldMatrix() * Vector4(localPosition_, 1.0f))
                   : localPosition_;
}

void Transform::setPosition(const Vector3& value) {
    localPosition_ =
        parent_ ? Vector3(parent_->worldToLocalMatrix() * Vector4(value, 1.0f)) : value;
}

Quaternion Transform::rotation() const {
    return parent_ ? glm::normalize(parent_->rotation() * localRotation_) : localRotation_;
}

void Transform::setRotation(const Quaternion& value) {
    localRotation_ =
        parent_ ? glm::normalize(glm::inverse(parent_->rotation()) * value) : glm::normalize(value);
}

// Multiplies component by component and leaves rotation out: under a parent scaled (2, 1, 1), a
// child turned 90 degrees about z still reports 2 for x, though its x axis lies along the parent's
// y.
Vector3 Transform::lossyScale() const {
    return parent_ ? parent_->lossyScale() * localScale_ : localScale_;
}

Vector3 Transform::TransformPoint(const Vector3& point) const {
    return Vector3(localToWorldMatrix() * Vector4(point, 1.0f));
}

Vector3 Transform::InverseTransformPoint(const Vector3& point) const {
    return Vector3(worldToLocalMatrix() * Vector4(point, 1.0f));
}

Vector3 Transform::TransformDirection(const Vector3& direction) const {
    return rotation() * direction;
}

void Transform::Rotate(const Vector3& eulerDegrees, Space space) {
    const Quaternion delta = EulerToQuaternion(eulerDegrees);
    if (space == Space::Self) {
        // Multiplying on the right turns about the object's own axes; the world case multiplies on
        // the left, which turns about the world's axes.
        localRotation_ = glm::normalize(localRotation_ * delta);
    } else {
        setRotation(delta * rotation());
    }
}

void Transform::Rotate(const Vector3& axis, float angleDegrees, Space space) {
    // The axis may have any length except zero, which cannot be normalized.
    const Quaternion delta = glm::angleAxis(glm::radians(angleDegrees), glm::normalize(axis));
    if (space == Space::Self) {
        localRotation_ = glm::normalize(localRotation_ * delta);
    } else {
        setRotation(delta * rotation());
    }
}

void Transform::Translate(const Vector3& offset, Space space) {
    if (space == Space::Self) {
        // The offset is rotated but not scaled, so (1, 0, 0) moves one world unit along the
        // object's own x axis whatever its scale.
        setPosition(position() + TransformDirection(offset));
    } else {
        setPosition(position() + offset);
    }
}

void Transform::SetParent(Transform* newParent, bool worldPositionStays) {
    if (newParent == parent_) {
        return;
    }
    // Checked before anything is changed, so the throw leaves the hierarchy as it was. The walk
    // starts at the new parent itself, which also rejects parenting an object to itself.
    for (Transform* t = newParent; t; t = t->parent_) {
        if (t == this) {
            throw std::logic_error("SetParent would make '" + gameObject().name() +
                                   "' its own ancestor");
        }
    }
    // The activity and world values are read while the old parent is still set, since they depend
    // on it.
    const bool wasActive = gameObject().activeInHierarchy();
    const Vector3 worldPosition = position();
    const Quaternion worldRotation = rotation();
    const Vector3 worldScale = lossyScale();
    if (parent_) {
        std::erase(parent_->children_, this);
    }
    parent_ = newParent;
    if (parent_) {
        parent_->children_.push_back(this);
        // A child lives in its parent's scene.
        std::vector<Transform*> stack{this};
        // Walks the whole subtree, as descendants must move to the new scene too. Detaching to no
        // parent skips this and keeps the current scene.
        while (!stack.empty()) {
            Transform* t = stack.back();
            stack.pop_back();
            t->gameObject().scene_ = parent_->gameObject().scene_;
            for (Transform* c : t->children_) {
                stack.push_back(c);
            }
        }
    }
    if (worldPositionStays) {
        setPosition(worldPosition);
        setRotation(worldRotation);
        const Vector3 parentScale = parent_ ? parent_->lossyScale() : Vector3(1.0f);
        // A world scale of 2 under a parent scale of 4 gives a local 0.5; a zero parent scale
        // gives 0 instead of a division by zero. When worldPositionStays is false, the local
        // values stay and the object may jump in the world.
        localScale_ = Vector3(parentScale.x != 0 ? worldScale.x / parentScale.x : 0.0f,
                              parentScale.y != 0 ? worldScale.y / parentScale.y : 0.0f,
                              parentScale.z != 0 ? worldScale.z / parentScale.z : 0.0f);
    }
    Runtime::Current().OnActiveChanged(gameObject(), wasActive);
}

Transform& Transform::GetChild(int index) const {
    if (index < 0 || index >= childCount()) {
        throw std::out_of_range("Transform child index out of bounds");
    }
    return *children_[static_cast<std::size_t>(index)];
}

Transform* Transform::Find(const std::string& childName) const {
    // Accepts a path such as "Panel/Button".
    const auto slash = childName.find('/');
    const std::string head = childName.substr(0, slash);
    for (Transform* child : children_) {
        if (child->gameObject().name() == head) {
            if (slash == std::string::npos) {
                return child;
            }
            // For "Panel/Button" this looks for "Button" under "Panel". If it is not there, the
            // loop goes on to the next child named "Panel".
            if (Transform* found = child->Find(childName.substr(slash + 1))) {
                return found;
            }
        }
    }
    return nullptr;
}

Transform& Transform::root() {
    Transform* t = this;
    while (t->parent_) {
        t = t->parent_;
    }
    return *t;
}

// The walk starts at this transform, so it counts as a child of itself.
bool Transform::IsChildOf(const Transform& other) const {
    for (const Transform* t = this; t; t = t->parent_) {
        if (t == &other) {
            return true;
        }
    }
    return false;
}

int Transform::GetSiblingIndex() const {
    if (!parent_) {
        return 0;
    }
    const auto it = std::find(parent_->children_.begin(), parent_->children_.end(), this);
    return static_cast<int>(it - parent_->children_.begin());
}

void Transform::SetAsLastSibling() {
    if (parent_) {
        // Removed before being added again, so the parent lists it once; siblings that came after
        // it move down by one index.
        std::erase(parent_->children_, this);
        parent_->children_.push_back(this);
    }
}

} // namespace lumora
