/*
 * Destroys the game object that carries this reader as it wakes on any platform other than iOS.
 */
#include "qr/IOSCustomQRReader.h"

#include "platform/engine/Application.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void IOSCustomQRReader::Awake() {
    if (Application::platform() != DevicePlatform::IOS) {
        DebugPanelManager::Debug("Detecting Android...Destroying iOS qr reader ");
        Object::Destroy(gameObject());
    }
}

} // namespace lumora
