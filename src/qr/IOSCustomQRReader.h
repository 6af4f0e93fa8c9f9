#pragma once

#include <string>

#include "platform/engine/GameObject.h"

namespace lumora {

// The QR reader of builds that read a device camera picture of their own instead of the AR
// camera's frames. This build reads the AR camera, so the reader removes its object at once.
class IOSCustomQRReader : public Component {
public:
    bool is_reading = true;
    float interval_time = 1.0f;
    float time_stamp = 0.0f;

    std::string GetTypeName() const override { return "IOSCustomQRReader"; }

protected:
    void Awake() override;
};

} // namespace lumora
