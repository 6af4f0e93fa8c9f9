#pragma once

#include "platform/engine/GameObject.h"

namespace lumora {

// Development aid: with a current marker, releasing the C key opens the camera-feed scene.
class CamfeedTester : public Component {
public:
    std::string GetTypeName() const override { return "CamfeedTester"; }

protected:
    void Update() override;
};

} // namespace lumora
