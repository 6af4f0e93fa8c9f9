#pragma once

#include <string>
#include <string_view>

#include "data/MarkerData.h"

namespace lumora {

// The stored form of a marker record kept in its cache folder: JSON with one member per field,
// named and ordered as the record's fields. Reading maps members back by name, so files written
// by earlier versions (fewer members) and later ones (more members) both read.
class TagFile {
public:
    static std::string Write(const MarkerData& markerData);
    // Throws JsonException when the text is not a JSON object. A member that is missing, null
    // or of another kind leaves its field at the default; unknown members are ignored.
    static MarkerData Read(std::string_view text);
};

} // namespace lumora
