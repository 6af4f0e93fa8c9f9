#pragma once

#include "platform/engine/UI.h"

namespace lumora {

// The version label: filled with the settings' app version number shortly after it is
// enabled, once the user context exists.
class VersionText : public Component {
public:
    static constexpr double kFillDelaySeconds = 0.05;

    Ref<Text> versionText;

protected:
    void OnEnable() override;

private:
    void Fill();
};

} // namespace lumora
