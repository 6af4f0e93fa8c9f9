// Reads arbitrary bytes as an incoming link and as a QR code's text, through the link's query,
// the scanning grammar and the app-code rule. Every input must give a defined answer that keeps
// the grammar's own promises; a crash, a hang, a sanitizer report or a broken promise is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/device/LinkQuery.h"
#include "qr/QrLinkGrammar.h"

using namespace lumora;

namespace {

void Check(bool promise) {
    if (!promise) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string query = LinkQuery("lumora://open?" + text);
    // The query is the raw text up to the fragment, nothing decoded, nothing dropped.
    Check(query == text.substr(0, text.find('#')));
    for (const std::string& candidate : {query, text}) {
        const ScanningQuery parsed = ParseScanningQuery(candidate);
        Check(!parsed.segments.empty());
        Check(parsed.markerName == parsed.segments.back());
        Check(!parsed.isScanning || parsed.mentionsScanning);
        Check(!parsed.OpensMarker() ||
              (parsed.segments.front() == "q=scanning" && !IsBlank(parsed.markerName)));
        Check(parsed.markerType.find('=') == std::string::npos);
        Check(parsed.mentionsScanning || parsed.markerType.empty());
        std::string name;
        if (DecodeLinkText(parsed.markerName, name)) {
            Check(name.size() <= parsed.markerName.size());
            for (const char c : name) {
                Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
            }
        } else {
            Check(name.empty());
        }
    }

    const AppQrCode code = ParseAppQrCode(text);
    Check(code.isAppCode == (text.find("deeplink_qrapp") != std::string::npos));
    if (code.isAppCode) {
        Check(code.markerId.find('=') == std::string::npos);
        Check(text.size() >= code.markerId.size() &&
              text.compare(text.size() - code.markerId.size(), std::string::npos, code.markerId) ==
                  0);
        Check(code.isOffline == (text.find("online") == std::string::npos));
    }
    return 0;
}
