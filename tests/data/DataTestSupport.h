#pragma once

#include <cstdlib>
#include <string>

#include "data/MarkerData.h"
#include "platform/engine/Culture.h"
#include "platform/json/Json.h"

namespace lumora::test {

// Sets the device's regional format for one test and puts the previous one back.
class CultureScope {
public:
    explicit CultureScope(const Culture& culture) : saved_(Culture::Current()) {
        Culture::SetCurrent(culture);
    }
    ~CultureScope() { Culture::SetCurrent(saved_); }
    CultureScope(const CultureScope&) = delete;
    CultureScope& operator=(const CultureScope&) = delete;

private:
    Culture saved_;
};

inline Culture CommaDecimalCulture() {
    Culture culture = Culture::Invariant();
    culture.name = "comma-decimal";
    culture.decimalSeparator = ",";
    culture.groupSeparator = ".";
    return culture;
}

// Routes the log panel's lines to the engine log while a test runs.
class PanelLinesToEngineLog {
public:
    PanelLinesToEngineLog() { setenv("LUMORA_DEBUG_LOG", "1", 1); }
    ~PanelLinesToEngineLog() { unsetenv("LUMORA_DEBUG_LOG"); }
};

// A backend answer whose "marker_data" is the given JSON text.
inline MarkerData RecordFrom(const std::string& markerDataJson,
                             const std::string& markerID = "marker-1") {
    return MarkerData(Json::ParseObject(R"({"msg":"ok","marker_data":)" + markerDataJson + "}"),
                      markerID);
}

} // namespace lumora::test
