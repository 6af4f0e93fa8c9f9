#pragma once

#include <memory>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "platform/json/Json.h"

namespace lumora {

// Limits of the one-finger rotation, in degrees. limited switches the clamping on.
class RotateMarkerData {
public:
    bool limited = false;
    glm::vec2 RotationXLimit{0.0f}; // (minimum, maximum)
    glm::vec2 RotationYLimit{0.0f};

    RotateMarkerData() = default;
    RotateMarkerData(float _minX, float _maxX, float _minY, float _maxY, bool _limited);
};

// Per-axis bounds of the local scale reached by pinch zoom.
class ZoomMarkerData {
public:
    glm::vec3 ZoomMin{0.0f};
    glm::vec3 ZoomMax{0.0f};

    ZoomMarkerData() = default;
    ZoomMarkerData(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
};

// Where the content sits on its marker and on the screen when locked, and how it may be touched.
// Values are stored as sent: a zero scale stays zero, a minimum above its maximum stays so.
class MarkerTransformData {
public:
    float position_x = 0.0f;
    float position_y = 0.0f;
    float position_z = 0.0f;
    float rotation_x = 0.0f;
    float rotation_y = 0.0f;
    float rotation_z = 0.0f;
    float scale_x = 0.0f;
    float scale_y = 0.0f;
    float scale_z = 0.0f;
    float lock_position_x = 0.0f;
    float lock_position_y = 0.0f;
    float lock_position_z = 0.0f;
    float lock_rotation_x = 0.0f;
    float lock_rotation_y = 0.0f;
    float lock_rotation_z = 0.0f;
    float lock_scale_x = 0.0f;
    float lock_scale_y = 0.0f;
    float Lock_scale_z = 0.0f; // capital L: the stored record's member name
    bool IsRotatable = false;
    std::shared_ptr<lumora::RotateMarkerData> RotateMarkerData; // only when "touch_roll" came
    bool IsZoomable = false;
    std::shared_ptr<lumora::ZoomMarkerData> ZoomMarkerData; // only when "touch_scale" came
    glm::vec3 Position{0.0f};
    glm::vec3 Rotation{0.0f}; // Euler angles in degrees
    glm::vec3 Scale{0.0f};
    glm::vec3 LockPos{0.0f};
    glm::vec3 LockRot{0.0f};
    glm::vec3 LockScale{0.0f};

    MarkerTransformData() = default;
    // From the "marker_data" dictionary.
    explicit MarkerTransformData(const JsonDictionary& dict);
};

} // namespace lumora
