#pragma once

#include <memory>
#include <string>

#include "platform/ar/CloudRecognition.h"
#include "tracking/ISceneStates.h"
#include "tracking/MarkerDataProcessor.h"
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
    // Starts the road of the marker a QR code or link left waiting (QrContentLoader): its post,
    // then its content shown locked.
    void SetupMarkerFromQrCode();
    // A code's record given as a value: it becomes current and its content is shown locked, as
    // the code's road does it.
    void SetMarkerDataToUserData(std::shared_ptr<MarkerData> data);

protected:
    void Awake() override;
    void OnDestroy() override;
    void OnApplicationFocus(bool hasFocus) override;

private:
    void OnQrContentShown();
    // A code's road: made current as a code's record, shown locked, the loading display gone
    // when it cannot come.
    MarkerRequest CodeRoad();
};

} // namespace lumora
