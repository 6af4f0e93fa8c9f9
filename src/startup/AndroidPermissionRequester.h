#pragma once

#include "platform/engine/UI.h"

namespace lumora {

// Start-up of the permission scene: makes the main scene check the app version again, refuses
// the unsupported phone models, asks for the permissions still missing and loads the main scene
// without waiting for the answers.
class AndroidPermissionRequester : public Component {
public:
    Ref<Text> unsupportText;
    Ref<Text> permissionText;

    std::string GetTypeName() const override { return "AndroidPermissionRequester"; }

protected:
    void Start() override;

private:
    Task<> RefuseDevice(std::string deviceModel);
};

} // namespace lumora
