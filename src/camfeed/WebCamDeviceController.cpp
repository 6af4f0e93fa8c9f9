/*
 * Picks a front and a back camera once at creation, plays one of them on the camera-feed canvas
 * and keeps its picture turned and scaled to fit. SwitchCamera is the one place that replaces
 * activeCameraTexture: it stops the old texture and the AR camera, opens the chosen device, hands
 * its picture to the raw image and shows a message if that fails. While the texture plays, Update
 * corrects rotation, scale and ratio. The canvas is looked up through the scene control at each
 * use, so callers must handle null.
 */
#include "camfeed/WebCamDeviceController.h"

#include "camfeed/CamfeedCanvas.h"
#include "data/StringExtention.h"
#include "platform/ar/ArCamera.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "states/SceneOrientation.h"
#include "tracking/CamfeedSceneControl.h"
#include "ui/DebugPanelManager.h"
#include "ui/UIControl.h"

namespace lumora {

// Compares the front cameras by their first listed resolution only, and skips those that list
// none. A camera replaces the best so far when it is larger in either width or height, and a tie
// keeps the earlier one: after 1280x720, a 1920x1080 camera takes over and a second 1920x1080 does
// not.
CameraDescription
WebCamDeviceController::GetWidestFrontCam(const std::vector<CameraDescription>& devices) {
    CameraDescription best;
    Resolution bestSize;
    for (const CameraDescription& device : devices) {
        if (!device.isFrontFacing || device.availableResolutions.empty()) {
            continue;
        }
        const Resolution& first = device.availableResolutions.front();
        if ((bestSize.width == 0 && bestSize.height == 0) || first.width > bestSize.width ||
            first.height > bestSize.height) {
            best = device;
            bestSize = first;
        }
    }
    return best;
}

// Takes the first camera that is not front-facing, in list order, without comparing sizes. With
// none it returns an empty description, whose empty name SwitchCamera treats as no camera.
CameraDescription
WebCamDeviceController::GetWidestBackCam(const std::vector<CameraDescription>& devices) {
    for (const CameraDescription& device : devices) {
        if (!device.isFrontFacing) {
            return device;
        }
    }
    return {};
}

void WebCamDeviceController::Awake() {
    // The device list is read only here; later switches choose between these two results.
    const std::vector<CameraDescription> devices = LiveCameraTexture::devices();
    frontCamDevice = GetWidestFrontCam(devices);
    backCamDevice = GetWidestBackCam(devices);
}

void WebCamDeviceController::OnDestroy() {
    // The camera goes with the scene, whoever forgot to stop it.
    if (activeCameraTexture) {
        activeCameraTexture->Stop();
    }
}

CamfeedCanvas* WebCamDeviceController::DisplayCanvas() const {
    auto* control = CamfeedSceneControl::camInstance.get().TryGet();
    if (!control) {
        Debug::LogError("cam instance is null");
        return nullptr;
    }
    auto* ui = control->CamfeedUIControl().TryGet();
    if (!ui) {
        Debug::LogError("feed ui control null");
        return nullptr;
    }
    return ui->disaPlayCanvas.TryGet();
}

void WebCamDeviceController::InitializeCamFeedWebCam(bool front) {
    getFrontCam = front;
    if (ARCamera) {
        ARCamera->gameObject().SetActive(false);
    } else {
        Debug::LogError("ARCam is null!!");
    }
    // Repeats the assignment of getFrontCam and does the rest of the work, including stopping any
    // texture that still plays.
    SwitchCamera(front);
}

void WebCamDeviceController::SwitchCamera(bool front) {
    getFrontCam = front;
    StopWebCamTextureDrawing();

    std::string cameraName;
    // The AR camera is stopped before the new texture plays, so that the two do not use the
    // device's camera at once.
    if (auto* arCamera = ArCamera::Instance.get().TryGet()) {
        arCamera->Stop();
    }
    activeCamDevice = getFrontCam ? frontCamDevice : backCamDevice;
    if (!activeCamDevice.name.empty()) {
        cameraName = activeCamDevice.name;
    } else {
        // The method carries on with an empty cameraName and a null texture, because the canvas
        // below still has to show the message.
        Debug::LogError(StringExtention::InColor("There's no cam found ", Color::red()));
        setEnabled(false);
    }

    std::shared_ptr<LiveCameraTexture> texture;
    if (cameraName.empty()) {
        Debug::LogError("GetWebCamTextureFromCamName cameraName is null!");
    } else {
        texture =
            std::make_shared<LiveCameraTexture>(cameraName, Screen::width(), Screen::height());
        texture->filterMode = FilterMode::Trilinear;
    }

    if (!texture) {
        Debug::LogError("PlayCurrentWebCamTexture cameraToUse is null!!");
    }
    // The previous texture was stopped above; it is replaced, not reused.
    activeCameraTexture = texture;
    if (texture) {
        texture->Play();
    }

    CamfeedCanvas* canvas = DisplayCanvas();
    if (!canvas || !canvas->camFeedRawImage) {
        Debug::LogError("get raw image is null");
        return;
    }
    canvas->camFeedRawImage->texture = texture ? texture->texture() : nullptr;
    // Without a camera there is no picture to draw: no blank sheet either, only the message.
    canvas->camFeedRawImage->setEnabled(texture != nullptr);
    if (SceneOrientation::IsPortraitNow()) {
        canvas->SetToPortrait();
    } else {
        canvas->SetToLandscape();
    }
    canvas->EnablePanel(true);
    // What the person sees when the picture cannot come: the camera's own reason.
    if (!texture) {
        canvas->ShowMessage("No camera found");
    } else if (!texture->isPlaying()) {
        canvas->ShowMessage("The camera could not be opened: " + texture->error());
    } else {
        canvas->ShowMessage("");
    }
}

void WebCamDeviceController::StopWebCamTextureDrawing() {
    // Does nothing unless a texture is playing, so it can be called before the first camera opens
    // or twice in a row. The stopped texture stays in activeCameraTexture until the next switch.
    if (activeCameraTexture && activeCameraTexture->isPlaying()) {
        if (CamfeedCanvas* canvas = DisplayCanvas()) {
            canvas->EnablePanel(false);
        }
        activeCameraTexture->Stop();
    }
}

void WebCamDeviceController::Update() {
    if (activeCameraTexture && activeCameraTexture->isPlaying()) {
        CorrectPicture();
    }
}

void WebCamDeviceController::CorrectPicture() {
    const LiveCameraTexture& texture = *activeCameraTexture;
    // A camera delivers a tiny placeholder until its first real frame.
    if (texture.width() < 100) {
        UIControl::EnableLoadingCanvas(true, GetTypeName() + " Update");
        isShowingLoad = true;
        return;
    }
    // Lowers the loading canvas once, on the first real frame after a placeholder, rather than on
    // every frame.
    if (isShowingLoad) {
        UIControl::EnableLoadingCanvas(false, GetTypeName() + " Update");
        isShowingLoad = false;
    }
    CamfeedCanvas* canvas = DisplayCanvas();
    if (!canvas || !canvas->camFeedRawImage) {
        return;
    }
    const bool portrait = SceneOrientation::IsPortraitNow();
    // The camera's reported angle is undone by turning the other way: 90 gives z = -90. Landscape
    // with the back camera resets z to 0 below, and the half turn about y mirrors the front
    // camera's picture.
    rotationVector.z = -static_cast<float>(texture.videoRotationAngle());
    if (!portrait) {
        if (getFrontCam) {
            rotationVector.y = -180.0f;
        } else {
            rotationVector.y = 0.0f;
            rotationVector.z = 0.0f;
        }
    } else {
        rotationVector.y = getFrontCam ? -180.0f : 0.0f;
    }
    rotationVector.x = 0.0f;
    RawImage& image = *canvas->camFeedRawImage;
    image.transform().setLocalEulerAngles(rotationVector);

    const float r = static_cast<float>(texture.width()) / static_cast<float>(texture.height());
    // The portrait scale is chosen by the camera's own width to height: 1280x720 gives r = 1.78
    // and the scale 0.6 by 0.57, while 640x480 gives 1.33 and 0.77 by 0.77. Landscape resets the
    // scale to 1, which undoes an earlier portrait one.
    if (portrait) {
        if (r >= 2.4f) {
            targetScale = {0.41f, 0.43f};
        }
        if (r >= 2.11f && r < 2.4f) {
            targetScale = {0.48f, 0.5f};
        }
        if (r >= 1.7f && r < 2.0f) {
            targetScale = {0.6f, 0.57f};
        }
        if (r >= 1.3f && r < 1.7f) {
            targetScale = {0.77f, 0.77f};
        }
        image.transform().setLocalScale({targetScale.x, targetScale.y, 1.0f});
    } else {
        image.transform().setLocalScale({1.0f, 1.0f, 1.0f});
    }
    if (canvas->camFeedImageFitter) {
        canvas->camFeedImageFitter->aspectRatio = r;
    }
}

} // namespace lumora
