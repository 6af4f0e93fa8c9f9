#pragma once

#include "platform/engine/UI.h"

namespace lumora {

// Start-up of the permission scene: makes the main scene check the app version again, then
// loads it.
class AndroidPermissionRequester : public Component {
public:
    Ref<Text> unsupportText;
    Ref<Text> permissionText;

protected:
    void Start() override;
};

} // namespace lumora
