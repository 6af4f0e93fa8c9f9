#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"

namespace lumora {

// The marker a QR code or an incoming link chose, waiting to be posted from the main scene.
class QrContentLoader : public Component {
public:
    // Empty when none waits.
    static inline ClassValue<std::string> markerID{std::string{}};
    // Post the id as an offline code (true) or as a cloud target id (false).
    static inline ClassValue<bool> IsTrackingOffline{false};
};

} // namespace lumora
