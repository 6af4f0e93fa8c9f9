#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Transform.h"

namespace lumora {

// Keyframed movement of transforms: each channel drives the local position, rotation or
// scale of one object, or the blend shape weights of its skinned mesh renderers, found by its
// path of names below the animating object ("" is the object itself, "Arm/Hand" a grandchild). Keys
// are sampled stepwise, linearly (rotations spherically) or by cubic Hermite splines whose keys
// carry an in-tangent, the value and an out-tangent.
class AnimationClip {
public:
    enum class Property { Position, Rotation, Scale, BlendShapeWeights };
    enum class Interpolation { Step, Linear, CubicSpline };

    struct Channel {
        std::string path;
        Property property = Property::Position;
        Interpolation interpolation = Interpolation::Linear;
        std::vector<float> times; // seconds, increasing
        // Components per key: 3 (position, scale) or 4 (rotation as x, y, z, w), three times
        // that for cubic splines (in-tangent, value, out-tangent).
        std::vector<float> values;
        int weightCount = 0; // blend shape weights: how many per key

        int Components() const {
            return property == Property::Rotation            ? 4
                   : property == Property::BlendShapeWeights ? weightCount
                                                             : 3;
        }
        // The channel's value at `time`, clamped to its first and last keys.
        Vector4 Sample(float time) const;
        // The same for any number of components (blend shape weights).
        std::vector<float> SampleAll(float time) const;
    };

    std::string name;
    float length = 0.0f; // the last key time over all channels
    bool loop = true;
    std::vector<Channel> channels;

    // Writes every channel's value at `time` into the transforms below `root`; channels whose
    // path names no object are skipped.
    void SampleAnimation(Transform& root, float time) const;
};

// Follows a path of child names from `root`; null when a name is missing.
Transform* FindByPath(Transform& root, const std::string& path);

} // namespace lumora
