/*
 * Intersects rays with box and sphere colliders and turns finger presses and releases into tap
 * callbacks. A waking collider makes the shared tap tracker, whose constructor hooks its update
 * into the frame loop. The update casts a ray from the main camera through a finger, and the
 * scene-wide cast keeps the nearest hit among enabled colliders. Between press and release the
 * collider is remembered per finger by a Ref, so destroying it in the meantime cancels the tap.
 */
#include "platform/engine/Physics.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Input.h"
#include "platform/engine/Runtime.h"

namespace lumora {
namespace {

ClassValue<std::shared_ptr<ColliderTaps>> gTaps{std::shared_ptr<ColliderTaps>{}};
// Process-wide and stateless: the test reads the scene's canvases when asked.
std::atomic<ColliderTaps::UIHitTest> gUIHitTest{nullptr};

} // namespace

// A derived collider that overrides this must still call it, because it gets the touch hook
// installed.
void Collider::Awake() {
    ColliderTaps::Instance();
}

// Takes the smallest and largest coordinate per axis: x from -1 to 3 gives centre 1 and size 4. A
// mesh without vertices leaves the box unchanged.
void BoxCollider::FitTo(const Mesh& mesh) {
    const auto& vertices = mesh.vertices;
    if (vertices.empty()) {
        return;
    }
    Vector3 lo = vertices.front();
    Vector3 hi = vertices.front();
    for (const Vector3& v : vertices) {
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
    }
    center = (lo + hi) * 0.5f;
    size = hi - lo;
}

bool BoxCollider::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const {
    // Slab test in the collider's local space, distances measured back in world space.
    const Matrix4x4 toLocal = transform().worldToLocalMatrix();
    const Vector3 origin = Vector3(toLocal * Vector4(ray.origin, 1.0f));
    const Vector3 direction = Vector3(toLocal * Vector4(ray.direction, 0.0f));
    const Vector3 lo = center - size * 0.5f;
    const Vector3 hi = center + size * 0.5f;
    // Starting at 0 drops whatever lies behind the origin, so a ray that starts inside the box
    // hits at its own origin with distance 0. For a unit box at the origin and a ray from z = -5
    // along +z, the z slab gives 4.5 and 5.5, so the hit is 4.5 away.
    float tMin = 0.0f;
    float tMax = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to the slab cannot be divided by its near-zero component; it only has to
        // start between the two planes.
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
    // The largest axis scale is used, so the shape stays a sphere under uneven scaling.
    const float worldRadius = radius * std::max({scale.x, scale.y, scale.z});
    const Vector3 dir = glm::normalize(ray.direction);
    const Vector3 oc = ray.origin - worldCenter;
    const float b = glm::dot(oc, dir);
    const float c = glm::dot(oc, oc) - worldRadius * worldRadius;
    // Quadratic for a unit direction, with b as half the linear term. Radius 0.5 seen head-on from
    // 5 away gives b = -5, c = 24.75, discriminant 0.25 and a near hit at 4.5.
    const float discriminant = b * b - c;
    if (discriminant < 0.0f) {
        return false;
    }
    const float root = std::sqrt(discriminant);
    float t = -b - root;
    // The near crossing is behind the origin, so a ray starting inside hits the far wall instead.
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
    for (Collider* collider : FindComponentsOfType<Collider>()) {
        if (!collider->enabled()) {
            continue;
        }
        RaycastHit candidate;
        // The strict comparison keeps the first collider found when two are equally near.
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

ColliderTaps::ColliderTaps() {
    Runtime::Current().AddFrameHook(FramePhase::Pump, [this] { Update(); });
}

ColliderTaps& ColliderTaps::Instance() {
    if (!gTaps.get()) {
        gTaps = std::shared_ptr<ColliderTaps>(new ColliderTaps());
    }
    return *gTaps.get();
}

void ColliderTaps::SetUIHitTest(UIHitTest test) {
    gUIHitTest = test;
}

Collider* ColliderTaps::ColliderAt(Vector2 screenPoint) {
    Camera* camera = Camera::main();
    if (!camera) {
        return nullptr;
    }
    RaycastHit hit;
    if (!Physics::Raycast(camera->ScreenPointToRay(Vector3(screenPoint, 0.0f)), hit)) {
        return nullptr;
    }
    return hit.collider;
}

void ColliderTaps::Update() {
    for (const Touch& touch : Input::touches()) {
        if (touch.phase == TouchPhase::Began) {
            const UIHitTest onUI = gUIHitTest.load();
            Collider* under = onUI && onUI(touch.position) ? nullptr : ColliderAt(touch.position);
            // An empty Ref is stored too, replacing any entry left under a reused finger id.
            pressed_[touch.fingerId] = under ? Ref<Collider>(under) : Ref<Collider>{};
            continue;
        }
        if (touch.phase != TouchPhase::Ended && touch.phase != TouchPhase::Canceled) {
            continue;
        }
        const auto it = pressed_.find(touch.fingerId);
        if (it == pressed_.end()) {
            continue;
        }
        const Ref<Collider> pressed = it->second;
        pressed_.erase(it);
        // The emptiness check must come before the comparison: a press and release over nothing
        // would otherwise match as null equal to null.
        if (touch.phase == TouchPhase::Canceled || !pressed ||
            ColliderAt(touch.position) != pressed.TryGet()) {
            continue;
        }
        // A handler may destroy or deactivate what the others sit on; each is asked afresh.
        std::vector<Ref<Component>> handlers;
        for (IColliderTapHandler* handler :
             pressed->gameObject().GetComponents<IColliderTapHandler>()) {
            // Ref needs an engine object, so the interface is cast across to its component;
            // handlers that are not components are left out.
            if (auto* component = dynamic_cast<Component*>(handler)) {
                handlers.emplace_back(component);
            }
        }
        for (const Ref<Component>& component : handlers) {
            if (component && component->enabled() && component->gameObject().activeInHierarchy()) {
                dynamic_cast<IColliderTapHandler*>(component.TryGet())->OnMouseUpAsButton();
            }
        }
    }
}

} // namespace lumora
