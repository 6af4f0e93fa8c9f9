#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"

namespace lumora {

// Receives the links the desktop hands to the viewer. A scanning link ("q=scanning/m=TYPE/NAME")
// stores its marker in QrContentLoader and brings it to the main scene, which posts it like a
// scan and shows its content locked to the screen. Its object survives scene loads.
// Links that come faster than a person can act are coalesced: after one is taken, the next
// waits out kLinkWindow and only the last to arrive in that time is taken.
class DeepLinkControl : public Component {
public:
    static inline ClassValue<Ref<DeepLinkControl>> Instance{};
    static constexpr double kLinkWindow = 0.5; // seconds of game time

    std::string markerType;
    std::string markerName; // decoded from the link's last segment

    // `query` is the link's query as the service delivers it, raw.
    void OnLinkActivated(const std::string& url, const std::string& query);

    std::string GetTypeName() const override { return "DeepLinkControl"; }

protected:
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    struct Link {
        std::string url;
        std::string query;
    };
    void TakeLink(const Link& link);
    void PostForMarkerDataOnScanning();
    void SetMarkerDataToUserData();

    double lastTakenAt_ = -1.0; // game time of the last link taken; below 0: none yet
    std::optional<Link> waiting_;
    std::int64_t coalesced_ = 0; // links a later one replaced while waiting
};

} // namespace lumora
