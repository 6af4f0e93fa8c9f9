#pragma once

#include "platform/engine/GameObject.h"

namespace lumora {

// Keeps the AR camera in continuous auto-focus: set when the camera has started and again
// whenever the app resumes from a pause.
class CameraAutoFocus : public Component {
public:
    std::string GetTypeName() const override { return "CameraAutoFocus"; }

protected:
    void Start() override;

private:
    void OnArCameraStarted();
    void OnPaused(bool paused);
};

} // namespace lumora
