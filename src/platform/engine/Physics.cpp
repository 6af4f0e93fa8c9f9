#include "platform/engine/Physics.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/Runtime.h"

namespace lumora {

bool BoxCollider::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const {
    // Slab test in the collider's local space, distances measured back in world space.
    const Matrix4x4 toLocal = transform().worldToLocalMatrix();
    const Vector3 origin = Vector3(toLocal * Vector4(ray.origin, 1.0f));
    const Vector3 direction = Vector3(toLocal * Vector4(ray.direction, 0.0f));
    const Vector3 lo = center - size * 0.5f;
    const Vector3 hi = center + size * 0.5f;
    float tMin = 0.0f;
    float tMax = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(direction[axis]) < 1e-9f) {
            if (origin[axis] < lo[axis] || origin[axis] > hi[axis]) {
                return false;
            }
            continue;
        }
        float t1 = (lo[axis] - origin[axis]) / direction[axis];
        float t2 = (hi[axis] - origin[axis]) / direction[axis];
        if (t1 > t2) {
            std::swap(t1, t2);
        }
        tMin = std::max(tMin, t1);
        tMax = std::min(tMax, t2);
        if (tMin > tMax) {
            return false;
        }
    }
    const Vector3 localPoint = origin + direction * tMin;
    const Vector3 worldPoint = transform().TransformPoint(localPoint);
    const float distance = glm::length(worldPoint - ray.origin);
    if (distance > maxDistance) {
        return false;
    }
    hit.point = worldPoint;
    hit.distance = distance;
    hit.collider = const_cast<BoxCollider*>(this);
    return true;
}

bool SphereCollider::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const {
    const Vector3 worldCenter = transform().TransformPoint(center);
    const Vector3 scale = glm::abs(transform().lossyScale());
    const float worldRadius = radius * std::max({scale.x, scale.y, scale.z});
    const Vector3 dir = glm::normalize(ray.direction);
    const Vector3 oc = ray.origin - worldCenter;
    const float b = glm::dot(oc, dir);
    const float c = glm::dot(oc, oc) - worldRadius * worldRadius;
    const float discriminant = b * b - c;
    if (discriminant < 0.0f) {
        return false;
    }
    const float root = std::sqrt(discriminant);
    float t = -b - root;
    if (t < 0.0f) {
        t = -b + root;
    }
    if (t < 0.0f || t > maxDistance) {
        return false;
    }
    hit.point = ray.origin + dir * t;
    hit.distance = t;
    hit.collider = const_cast<SphereCollider*>(this);
    return true;
}

bool Physics::Raycast(const Ray& ray, RaycastHit& hit, float maxDistance) {
    bool found = false;
    RaycastHit best;
    best.distance = std::numeric_limits<float>::infinity();
    for (Collider* collider : FindObjectsOfType<Collider>()) {
        if (!collider->enabled()) {
            continue;
        }
        RaycastHit candidate;
        if (collider->Raycast(ray, maxDistance, candidate) && candidate.distance < best.distance) {
            best = candidate;
            found = true;
        }
    }
    if (found) {
        hit = best;
    }
    return found;
}

} // namespace lumora
