#pragma once

#include <cstdint>
#include <string>

#include "platform/json/Json.h"

namespace lumora {

// The backend's answer to the version request.
class AppVersionData {
public:
    std::int32_t version = 0;
    std::string status;

    // Both keys are required: "version" an integer or a string of a decimal integer, "status" a
    // string. Throws AppVersionException otherwise.
    explicit AppVersionData(const JsonDictionary& dict);
};

class AppVersionException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace lumora
