#pragma once

#include <limits>
#include <map>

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
    // The collider's centre in world space: where a finger aims to tap it.
    virtual Vector3 WorldCenter() const = 0;

protected:
    void Awake() override;
};

class BoxCollider : public Collider {
public:
    Vector3 center{0.0f};
    Vector3 size{1.0f};
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const override;
    Vector3 WorldCenter() const override { return transform().TransformPoint(center); }
    // Fits the box to a mesh's bounds (in the object's own space).
    void FitTo(const Mesh& mesh);
};

class SphereCollider : public Collider {
public:
    Vector3 center{0.0f};
    float radius = 0.5f;
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const override;
    Vector3 WorldCenter() const override { return transform().TransformPoint(center); }
};

class Physics {
public:
    // Nearest active, enabled collider along the ray.
    static bool Raycast(const Ray& ray, RaycastHit& hit,
                        float maxDistance = std::numeric_limits<float>::infinity());
};

// A component that hears taps on the collider of its object: a press that began over the
// collider and was released over the same one, by touch (the desktop's mouse arrives as a
// touch).
class IColliderTapHandler {
public:
    virtual ~IColliderTapHandler() = default;
    virtual void OnMouseUpAsButton() = 0;
};

// Turns touches into taps on colliders. When a finger goes down, a ray from the main camera
// through it finds the nearest collider; when it lifts, a second ray must find the same one,
// and then the enabled tap handlers on that collider's object hear of it. One per run, made
// when the first collider wakes; it works in the Pump phase, before Update. A finger that goes
// down on the UI (a button over the model, an open dialog) belongs to the UI and taps nothing.
class ColliderTaps {
public:
    static ColliderTaps& Instance();
    // The collider a finger at `screenPoint` would press now, or null.
    static Collider* ColliderAt(Vector2 screenPoint);
    // Whether the UI takes a finger at a screen point; set once by the UI's event system (the
    // engine has no UI layout of its own). Without one, every finger may tap a collider.
    using UIHitTest = bool (*)(Vector2 screenPoint);
    static void SetUIHitTest(UIHitTest test);

private:
    ColliderTaps();
    void Update();

    std::map<int, Ref<Collider>> pressed_; // by finger
};

} // namespace lumora
