#pragma once

#include <string>
#include <vector>

namespace lumora {

// The texts that name a marker without a tracked target: the query of a scanning link
// ("q=scanning/m=Online/NAME") and the text of an app QR code ("...deeplink_qrapp...=NAME").
// Pure functions, so the rules are tested and fuzzed on their own.

struct ScanningQuery {
    std::vector<std::string> segments; // the query split at every "/"
    bool mentionsScanning = false;     // the first segment contains "q=scanning"
    bool isScanning = false;           // the first segment is exactly "q=scanning"
    std::string markerType;            // after the last "=" of the last segment holding "m="
    std::string markerName;            // the last segment
    // A marker is opened only from an exact scanning query with a name that is not blank.
    bool OpensMarker() const;
    // The type "Online", exactly, posts the name as a cloud target id.
    bool IsOnline() const { return markerType == "Online"; }
};
ScanningQuery ParseScanningQuery(const std::string& query);

struct AppQrCode {
    bool isAppCode = false; // the text contains "deeplink_qrapp"
    std::string markerId;   // after the last "=", or the whole text without one
    bool isOffline = true;  // unless the text contains "online" (lower case)
};
AppQrCode ParseAppQrCode(const std::string& text);

// Splits at every `separator`, keeping empty pieces ("a//b" gives "a", "", "b").
std::vector<std::string> SplitAll(const std::string& text, char separator);
bool IsBlank(const std::string& text);

} // namespace lumora
