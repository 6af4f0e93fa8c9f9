/*
 * Parses scanning links and app QR codes by plain text search, without touching any app state.
 * Both parsers build on SplitAll, which returns at least one piece, so taking front or back of its
 * result is valid even for empty text.
 */
#include "qr/QrLinkGrammar.h"

namespace lumora {

// Empty pieces are kept: "a//b" gives "a", "" and "b", and "a/" ends with an empty piece.
std::vector<std::string> SplitAll(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

bool ScanningQuery::OpensMarker() const {
    return isScanning && !IsBlank(markerName);
}

ScanningQuery ParseScanningQuery(const std::string& query) {
    ScanningQuery out;
    out.segments = SplitAll(query, '/');
    out.markerName = out.segments.back();
    const std::string& first = out.segments.front();
    out.mentionsScanning = first.find("q=scanning") != std::string::npos;
    out.isScanning = first == "q=scanning";
    if (!out.mentionsScanning) {
        return out;
    }
    // The last segment containing "m=" wins.
    for (const std::string& segment : out.segments) {
        if (segment.find("m=") != std::string::npos) {
            out.markerType = SplitAll(segment, '=').back();
        }
    }
    return out;
}

AppQrCode ParseAppQrCode(const std::string& text) {
    AppQrCode out;
    if (text.find("deeplink_qrapp") == std::string::npos) {
        return out;
    }
    out.isAppCode = true;
    out.markerId = SplitAll(text, '=').back();
    // The search is for lower-case "online" anywhere in the text, unlike the "Online" of links.
    // "deeplink_qrapp=online=42" gives id "42" and isOffline false.
    out.isOffline = text.find("online") == std::string::npos;
    return out;
}

} // namespace lumora
