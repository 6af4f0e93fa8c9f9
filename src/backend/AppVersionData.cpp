/*
 * Turns the backend's JSON answer into a 32-bit version and a status text, or throws at the first
 * check that fails. The constructor looks for both keys, has ParseVersion read the version under
 * the current culture, and checks the status last.
 */
#include "backend/AppVersionData.h"

#include <cctype>
#include <limits>

#include "platform/engine/Culture.h"

namespace lumora {
namespace {

// A decimal integer as the device writes one: optional sign and digits, no separators.
bool ParseVersion(const std::string& text, std::int32_t& out) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // isspace is undefined for negative values, which bytes above 127 can be where char is signed,
    // hence the cast.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    const std::string trimmed = text.substr(begin, end - begin);
    const Culture& culture = Culture::Current();
    if (trimmed.empty() || trimmed.find(culture.groupSeparator) != std::string::npos) {
        return false;
    }
    const auto value = culture.ParseInteger(trimmed);
    // The range is checked before narrowing, so 2147483648 is refused instead of wrapping to a
    // negative version.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    out = static_cast<std::int32_t>(*value);
    return true;
}

} // namespace

AppVersionData::AppVersionData(const JsonDictionary& dict) {
    const auto versionIt = dict.find("version");
    const auto statusIt = dict.find("status");
    if (versionIt == dict.end() || statusIt == dict.end()) {
        throw AppVersionException("version answer lacks \"version\" or \"status\"");
    }
    // The value is read as text, so 12 and "12" are the same version.
    const JsonValue& versionValue = versionIt->second;
    // A value that isn't a string goes on as its JSON text; its kind isn't checked here, so
    // ParseVersion decides.
    const std::string versionText =
        versionValue.is_string() ? versionValue.get<std::string>() : Json::Write(versionValue);
    if (!ParseVersion(versionText, version)) {
        throw AppVersionException("version \"" + versionText + "\" is not an integer");
    }
    // Only the kind is checked: an empty status passes.
    if (!statusIt->second.is_string()) {
        throw AppVersionException("status is " + Json::KindName(statusIt->second) +
                                  ", not a string");
    }
    status = statusIt->second.get<std::string>();
}

} // namespace lumora
