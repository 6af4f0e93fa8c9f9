#pragma once

#include <string>

#include "platform/ar/CloudRecognition.h"
#include "tracking/SceneControl.h"

namespace lumora {

class MainSceneStateManager;

// Controller of the main (marker) scene: after the common set-up it starts the scene's states
// and switches cloud scanning on.
class MainSceneControl : public SceneControl {
public:
    static inline ClassValue<Ref<MainSceneControl>> Instance{};

    Ref<MainSceneStateManager> mainSceneStateManager;
    Ref<CloudRecognitionBehaviour> cloudBehave;

    // Switches cloud scanning, unless the QR screen is reading or showing a code: the QR
    // reader owns the camera meanwhile and nobody may switch scanning.
    void SetCloudTracking(bool isTracking, const std::string& location);
    void GoToURL(const std::string& url);

protected:
    void Awake() override;
    void OnDestroy() override;
    void OnApplicationFocus(bool hasFocus) override;
};

} // namespace lumora
