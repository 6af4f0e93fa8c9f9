/*
 * Turns keyframe arrays into poses. SampleAnimation walks the channels, finds each target by path
 * and writes the sampled value into its transform or its skinned renderers. Sample serves
 * position, rotation and scale through a four-component vector, while SampleAll serves blend shape
 * weights of any count. Both clamp to the first and last key and pick the same pair of keys in
 * between, so a change to the interpolation belongs in both.
 */
#include "platform/engine/AnimationClip.h"

#include <algorithm>
#include <cstddef>

#include <glm/gtc/quaternion.hpp>

#include "platform/engine/GameObject.h"
#include "platform/engine/Rendering.h"

namespace lumora {
namespace {

// Components the array is too short for stay 0. The result holds four floats, so components must
// not exceed 4; wider channels go through SampleAll.
Vector4 Read(const std::vector<float>& values, std::size_t index, int components) {
    Vector4 v(0.0f);
    const std::size_t base = index * static_cast<std::size_t>(components);
    for (int c = 0; c < components && base + static_cast<std::size_t>(c) < values.size(); ++c) {
        v[c] = values[base + static_cast<std::size_t>(c)];
    }
    return v;
}

// Channels store x, y, z, w, but the quaternion constructor takes w first.
Quaternion ToQuat(Vector4 v) {
    return Quaternion(v.w, v.x, v.y, v.z);
}

Vector4 FromQuat(Quaternion q) {
    q = glm::normalize(q);
    return Vector4(q.x, q.y, q.z, q.w);
}

} // namespace

Vector4 AnimationClip::Channel::Sample(float time) const {
    const int n = Components();
    const std::size_t keys = times.size();
    if (keys == 0) {
        return Vector4(0.0f);
    }
    const bool cubic = interpolation == Interpolation::CubicSpline;
    // Cubic keys store (in-tangent, value, out-tangent): the value is the middle element.
    auto value = [&](std::size_t key) { return Read(values, cubic ? key * 3 + 1 : key, n); };
    if (time <= times.front() || keys == 1) {
        return value(0);
    }
    if (time >= times.back()) {
        return value(keys - 1);
    }
    // The time now lies strictly between the first and last key, so the first later key exists and
    // has a predecessor. With keys at 0, 1 and 3 and time 1.5, k1 is 2, k0 is 1, dt is 2 and u is
    // 0.25. A time exactly on key 1 gives the same pair with u 0.
    const auto upper = std::upper_bound(times.begin(), times.end(), time);
    const std::size_t k1 = static_cast<std::size_t>(upper - times.begin());
    const std::size_t k0 = k1 - 1;
    const float t0 = times[k0];
    const float dt = times[k1] - t0;
    const float u = dt > 0.0f ? (time - t0) / dt : 0.0f;
    const bool rotation = property == Property::Rotation;
    switch (interpolation) {
    case Interpolation::Step:
        return value(k0);
    case Interpolation::Linear: {
        if (rotation) {
            return FromQuat(glm::slerp(ToQuat(value(k0)), ToQuat(value(k1)), u));
        }
        return glm::mix(value(k0), value(k1), u);
    }
    case Interpolation::CubicSpline: {
        const Vector4 p0 = value(k0);
        // Tangents are slopes per second; multiplying by dt fits them to u, which runs from 0 to 1
        // across the interval.
        const Vector4 m0 = Read(values, k0 * 3 + 2, n) * dt; // out-tangent of the first key
        const Vector4 p1 = value(k1);
        const Vector4 m1 = Read(values, k1 * 3, n) * dt; // in-tangent of the second
        const float u2 = u * u;
        const float u3 = u2 * u;
        // Cubic Hermite weights: at u 0.5 they are 0.5 for p0, 0.125 for m0, 0.5 for p1 and -0.125
        // for m1. At u 0 only p0 remains, so the curve passes through its keys.
        const Vector4 v = (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * m0 +
                          (-2 * u3 + 3 * u2) * p1 + (u3 - u2) * m1;
        // Blending component by component does not keep unit length, so a rotation is normalized
        // again.
        return rotation ? FromQuat(ToQuat(v)) : v;
    }
    }
    return value(k0);
}

std::vector<float> AnimationClip::Channel::SampleAll(float time) const {
    // A negative weight count becomes 0 and yields an empty result instead of a huge size.
    const auto n = static_cast<std::size_t>(std::max(Components(), 0));
    std::vector<float> out(n, 0.0f);
    const std::size_t keys = times.size();
    if (keys == 0 || n == 0) {
        return out;
    }
    const bool cubic = interpolation == Interpolation::CubicSpline;
    auto at = [&](std::size_t element, std::size_t c) {
        // Elements are n floats wide: with two weights, the value of cubic key 1 (element 4) for
        // weight 1 is at index 9.
        const std::size_t i = element * n + c;
        return i < values.size() ? values[i] : 0.0f;
    };
    auto value = [&](std::size_t key, std::size_t c) { return at(cubic ? key * 3 + 1 : key, c); };
    // Both indices at 0 already cover a time at or before the first key; equal indices make the
    // loop below copy that key unblended.
    std::size_t k0 = 0;
    std::size_t k1 = 0;
    float u = 0.0f;
    float dt = 0.0f;
    if (time >= times.back() || keys == 1) {
        k0 = k1 = keys - 1;
    } else if (time > times.front()) {
        k1 = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), time) -
                                      times.begin());
        k0 = k1 - 1;
        dt = times[k1] - times[k0];
        u = dt > 0.0f ? (time - times[k0]) / dt : 0.0f;
    }
    for (std::size_t c = 0; c < n; ++c) {
        if (k0 == k1 || interpolation == Interpolation::Step) {
            out[c] = value(k0, c);
        } else if (interpolation == Interpolation::Linear) {
            out[c] = value(k0, c) + (value(k1, c) - value(k0, c)) * u;
        } else {
            const float u2 = u * u;
            const float u3 = u2 * u;
            out[c] = (2 * u3 - 3 * u2 + 1) * value(k0, c) +
                     (u3 - 2 * u2 + u) * at(k0 * 3 + 2, c) * dt +
                     (-2 * u3 + 3 * u2) * value(k1, c) + (u3 - u2) * at(k1 * 3, c) * dt;
        }
    }
    return out;
}

void AnimationClip::SampleAnimation(Transform& root, float time) const {
    for (const Channel& channel : channels) {
        Transform* target = FindByPath(root, channel.path);
        if (!target) {
            continue;
        }
        if (channel.property == Property::BlendShapeWeights) {
            // The object's own skinned renderer, else those of the children holding its
            // mesh's parts.
            std::vector<SkinnedMeshRenderer*> renderers;
            if (auto* own = target->gameObject().GetComponent<SkinnedMeshRenderer>()) {
                renderers.push_back(own);
            } else {
                for (Transform* child : target->children()) {
                    if (auto* part = child->gameObject().GetComponent<SkinnedMeshRenderer>()) {
                        renderers.push_back(part);
                    }
                }
            }
            const std::vector<float> weights = channel.SampleAll(time);
            for (SkinnedMeshRenderer* renderer : renderers) {
                renderer->blendShapeWeights = weights;
            }
            continue;
        }
        const Vector4 v = channel.Sample(time);
        switch (channel.property) {
        case Property::Position:
            target->setLocalPosition(Vector3(v));
            break;
        case Property::Rotation:
            target->setLocalRotation(ToQuat(v));
            break;
        case Property::Scale:
            target->setLocalScale(Vector3(v));
            break;
        // Weights were handled above; the case only completes the switch.
        case Property::BlendShapeWeights:
            break;
        }
    }
}

Transform* FindByPath(Transform& root, const std::string& path) {
    return path.empty() ? &root : root.Find(path);
}

} // namespace lumora
