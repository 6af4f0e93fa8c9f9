#pragma once

#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"

namespace lumora {

// Receives the links the desktop hands to the viewer. A scanning link ("q=scanning/m=TYPE/NAME")
// stores its marker in QrContentLoader and brings it to the main scene, which posts it like a
// scan and shows its content locked to the screen. Its object survives scene loads.
class DeepLinkControl : public Component {
public:
    static inline ClassValue<Ref<DeepLinkControl>> Instance{};

    std::string markerType;
    std::string markerName;

    void OnLinkActivated(const std::string& url, const std::string& query);

    std::string GetTypeName() const override { return "DeepLinkControl"; }

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    void PostForMarkerDataOnScanning();
    void SetMarkerDataToUserData();
};

} // namespace lumora
