#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"

namespace lumora {

// Tells an app QR code (one the system made for a marker) from any other text, stores the
// marker it names and clears what would disturb opening it: a locked content, a playing
// recording preview, a running recording. Both QR readers ask it.
class QRReaderController : public Component {
public:
    static inline ClassValue<Ref<QRReaderController>> Instance{};

    // True for an app QR code; with a marker id, that marker is stored in QrContentLoader.
    static bool DetectQRActionInURL(const std::string& text);

    // What a reader does with a decoded code text: an app code opens its marker from the main
    // state; any other text is offered in the link dialog, which pauses reading while open.
    static void HandleDecodedText(const std::string& text, const std::string& location);

    std::string GetTypeName() const override { return "QRReaderController"; }

protected:
    void Awake() override;
    void OnDestroy() override;
};

} // namespace lumora
