#pragma once

#include <string>

#include "platform/engine/UI.h"

namespace lumora {

// The main screen's status line: what the scanning view is doing now (reading a QR code,
// loading or showing a marker's content, content locked to the screen, or waiting for a
// marker), in the user's language.
class ScanStatusText : public Component {
public:
    Ref<Text> label; // the label on this object when unset
    // Says only why the current marker's content failed, and nothing otherwise (the content
    // view's line: there is no scanning to describe there).
    bool failuresOnly = false;

    // The line for the app's present state.
    static std::string CurrentStatus();
    // Why the current marker's content cannot be shown, or empty.
    static std::string CurrentFailure();

protected:
    void Awake() override;
    void LateUpdate() override;
};

} // namespace lumora
