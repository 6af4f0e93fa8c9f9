#pragma once

#include <memory>
#include <string>

#include "platform/ar/CloudRecognition.h"
#include "tracking/ISceneStates.h"
#include "tracking/SceneControl.h"

namespace lumora {

class MarkerData;

// Controller of the main (marker) scene: after the common set-up it connects the pipeline's
// emergency lost event to the spawner and the marker poster, starts the scene's states and
// switches cloud scanning on.
class MainSceneControl : public SceneControl {
public:
    static inline ClassValue<Ref<MainSceneControl>> Instance{};
    // Set by the QR screen while it reads a code or shows a code's link dialog: the QR reader
    // owns the camera meanwhile and nobody may switch cloud scanning.
    static inline ClassValue<bool> qrReadingHoldsCamera{false};
    static inline ClassValue<bool> qrShowingHoldsCamera{false};

    // The scene's state manager.
    Ref<ISceneStates> mainSceneStateManager;
    Ref<CloudRecognizer> cloudBehave;

    // Switches cloud scanning, unless the QR screen is reading or showing a code: the QR
    // reader owns the camera meanwhile and nobody may switch scanning.
    void SetCloudTracking(bool isTracking, const std::string& location);
    void GoToURL(const std::string& url);
    // Posts the marker a QR code or link left waiting (QrContentLoader) and shows its content.
    void SetupMarkerFromQrCode();
    // The answer to that post: the record becomes current and its content is shown locked.
    void SetMarkerDataToUserData(std::shared_ptr<MarkerData> data);

protected:
    void Awake() override;
    void OnDestroy() override;
    void OnApplicationFocus(bool hasFocus) override;

private:
    void OnQrContentShown();
};

} // namespace lumora
