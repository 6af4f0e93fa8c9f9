#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ar/vision/CameraSource.h"

namespace lumora {

struct Resolution {
    int width = 0;
    int height = 0;
};

// The platform's record of a camera: its name, whether it faces the user, and the sizes it
// offers (empty when the driver does not say).
struct CameraDescription {
    std::string name;
    bool isFrontFacing = false;
    std::vector<Resolution> availableResolutions;
};

// A camera opened for a live texture: where its frames come from and what the platform reports
// of them.
struct OpenedWebCam {
    std::unique_ptr<CameraSource> source;
    // Clockwise degrees the picture must be turned on screen to stand upright.
    int rotationAngle = 0;
    bool verticallyMirrored = false;
    // A device blocks until its next frame, so it is read on a thread of its own; synthetic
    // cameras and files are read on the main thread, paced by the game clock.
    bool readOnThread = false;
};

// One camera the platform offers, and how it is opened at a requested size. `open` throws
// CameraSourceError with the reason when the camera cannot be opened.
struct WebCamEntry {
    CameraDescription device;
    std::function<OpenedWebCam(int width, int height)> open;
};

// The run's cameras, in device-list order. The viewer sets them from its command line; tests
// set their own.
class WebCams {
public:
    static const std::vector<WebCamEntry>& entries();
    static void Set(std::vector<WebCamEntry> entries);
    static const WebCamEntry* Find(const std::string& name);

    // The cameras the viewer's --front-camera and --back-camera values name: "synthetic" (the
    // synthetic front camera films a room at face height, the back one the desk), a device such
    // as /dev/video0, a video file (a camera of the file's size), "none" (no such camera), or
    // "auto": the V4L2 devices as their drivers describe them
    // (facing as the driver says, otherwise the first faces the user), or both synthetic
    // cameras where there is none. Throws CameraSourceError for a source that does not exist.
    static std::vector<WebCamEntry> FromSources(const std::string& front, const std::string& back);
};

// How a phone's screen stands, which decides how a phone-like sensor is turned.
bool ScreenIsPortrait();

} // namespace lumora
