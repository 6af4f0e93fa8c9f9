#pragma once

#include <memory>
#include <vector>

#include "platform/engine/GameObject.h"
#include "platform/engine/Rendering.h"
#include "platform/webcam/LiveCameraTexture.h"

namespace lumora {

class CamfeedCanvas;

// Draws the phone's own front or back camera on the camera-feed scene's full-screen raw image,
// behind the content, and corrects the picture every frame for the screen's orientation and the
// camera's facing: its turn, its mirroring, its scale and its width to height. The camera-feed
// state drives it. The live texture is this controller's; it stops with it.
class WebCamDeviceController : public Component {
public:
    Ref<Camera> ARCamera;
    std::shared_ptr<LiveCameraTexture> activeCameraTexture;
    CameraDescription activeCamDevice;
    CameraDescription frontCamDevice;
    CameraDescription backCamDevice;
    Vector3 rotationVector{0.0f};
    Vector2 targetScale{1.0f, 1.0f};
    bool getFrontCam = false;
    bool isShowingLoad = false;

    // Turns the AR camera off and opens the wanted camera.
    void InitializeCamFeedWebCam(bool front);
    // Stops the current picture and opens the camera of that facing.
    void SwitchCamera(bool front);
    // Hides the picture panel and stops the camera.
    void StopWebCamTextureDrawing();

    // Among the cameras facing the user, the one whose first size is the widest or tallest.
    static CameraDescription GetWidestFrontCam(const std::vector<CameraDescription>& devices);
    // The first camera that does not face the user.
    static CameraDescription GetWidestBackCam(const std::vector<CameraDescription>& devices);

    std::string GetTypeName() const override { return "WebCamDeviceController"; }

protected:
    void Awake() override;
    void Update() override;
    void OnDestroy() override;

private:
    CamfeedCanvas* DisplayCanvas() const;
    void CorrectPicture();
};

} // namespace lumora
