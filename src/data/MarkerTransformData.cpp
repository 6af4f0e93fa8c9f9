/*
 * Reads a marker's placement, its locked placement and its touch limits from the flat marker
 * dictionary. The single floats are read first and then grouped into vectors, so both forms hold
 * the same numbers after construction. A missing number becomes 0, while a value that cannot be
 * converted throws and ends the construction.
 */
#include "data/MarkerTransformData.h"

#include "data/ObjectParser.h"

namespace lumora {

// Takes the X pair before the Y pair: (-30, 30, -10, 45) gives an X limit of (-30, 30) and a Y
// limit of (-10, 45).
RotateMarkerData::RotateMarkerData(float _minX, float _maxX, float _minY, float _maxY,
                                   bool _limited)
    : limited(_limited), RotationXLimit(_minX, _maxX), RotationYLimit(_minY, _maxY) {}

// Unlike the rotation limits, all minima come before the maxima. Every argument is a float, so a
// mixed-up order would still compile.
ZoomMarkerData::ZoomMarkerData(float minX, float minY, float minZ, float maxX, float maxY,
                               float maxZ)
    : ZoomMin(minX, minY, minZ), ZoomMax(maxX, maxY, maxZ) {}

MarkerTransformData::MarkerTransformData(const JsonDictionary& dict) {
    auto read = [&dict](const char* key) {
        return ObjectParser::ParseObjFromDictToFloat(dict, key);
    };
    position_x = read("position_x");
    position_y = read("position_y");
    position_z = read("position_z");
    rotation_x = read("rotation_x");
    rotation_y = read("rotation_y");
    rotation_z = read("rotation_z");
    scale_x = read("scale_x");
    scale_y = read("scale_y");
    scale_z = read("scale_z");
    lock_position_x = read("lock_position_x");
    lock_position_y = read("lock_position_y");
    lock_position_z = read("lock_position_z");
    lock_rotation_x = read("lock_rotation_x");
    lock_rotation_y = read("lock_rotation_y");
    lock_rotation_z = read("lock_rotation_z");
    lock_scale_x = read("lock_scale_x");
    lock_scale_y = read("lock_scale_y");
    Lock_scale_z = read("lock_scale_z");

    // These are copies: changing position_x later does not move Position.
    Position = {position_x, position_y, position_z};
    Rotation = {rotation_x, rotation_y, rotation_z};
    Scale = {scale_x, scale_y, scale_z};
    LockPos = {lock_position_x, lock_position_y, lock_position_z};
    LockRot = {lock_rotation_x, lock_rotation_y, lock_rotation_z};
    LockScale = {lock_scale_x, lock_scale_y, Lock_scale_z};

    // The limits come whenever the switch key does, also when it does not say "yes".
    if (ObjectParser::HasValue(dict, "touch_scale")) {
        // With a value such as "no" this stays false while the limits object is still made, so a
        // non-null pointer does not mean that zooming is allowed.
        IsZoomable = ObjectParser::CompareParsedStringTOKey(dict, "touch_scale", "yes");
        const float minX = read("touch_scale_min_x");
        const float minY = read("touch_scale_min_y");
        const float minZ = read("touch_scale_min_z");
        const float maxX = read("touch_scale_max_x");
        const float maxY = read("touch_scale_max_y");
        const float maxZ = read("touch_scale_max_z");
        // The values are read into locals first because C++ does not fix the order in which
        // arguments are evaluated; this keeps the lookups in a set order.
        ZoomMarkerData =
            std::make_shared<lumora::ZoomMarkerData>(minX, minY, minZ, maxX, maxY, maxZ);
    }
    if (ObjectParser::HasValue(dict, "touch_roll")) {
        IsRotatable = ObjectParser::CompareParsedStringTOKey(dict, "touch_roll", "yes");
        // "touch_roll_free" set to "yes" switches the limits on.
        const bool limited = ObjectParser::CompareParsedStringTOKey(dict, "touch_roll_free", "yes");
        // A limit that was not sent reads as 0, so limited rotation with no bounds given has the
        // range (0, 0).
        const float minX = read("touch_roll_min_x");
        const float maxX = read("touch_roll_max_x");
        const float minY = read("touch_roll_min_y");
        const float maxY = read("touch_roll_max_y");
        RotateMarkerData =
            std::make_shared<lumora::RotateMarkerData>(minX, maxX, minY, maxY, limited);
    }
}

} // namespace lumora
