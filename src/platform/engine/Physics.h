#pragma once

#include <limits>

#include "platform/engine/Rendering.h"

namespace lumora {

class Collider;

struct RaycastHit {
    Vector3 point{0.0f};
    float distance = 0.0f;
    Collider* collider = nullptr;
};

// Shapes that taps hit; a ray from the camera through the touch finds the nearest one.
class Collider : public Component {
public:
    bool isTrigger = false;
    virtual bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const = 0;
};

class BoxCollider : public Collider {
public:
    Vector3 center{0.0f};
    Vector3 size{1.0f};
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const override;
};

class SphereCollider : public Collider {
public:
    Vector3 center{0.0f};
    float radius = 0.5f;
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const override;
};

class Physics {
public:
    // Nearest active, enabled collider along the ray.
    static bool Raycast(const Ray& ray, RaycastHit& hit,
                        float maxDistance = std::numeric_limits<float>::infinity());
};

} // namespace lumora
