#pragma once

#include "platform/ar/vision/CameraFrame.h"

namespace lumora {

// The AR camera's picture as the application reads it, besides tracking: frames in a pixel
// layout the reader registers first. Played by the tracker driver that films (the vision
// tracker); the scripted tracker has no camera.
class IARCameraFrames {
public:
    virtual ~IARCameraFrames() = default;
    // Asks for (or, with `enabled` false, gives up) frames in `format`; false when the camera
    // cannot deliver that layout.
    virtual bool SetFrameFormat(PixelFormat format, bool enabled) = 0;
    // The current frame in a registered `format`; false when there is none yet or the format
    // was not registered. The pixels may share the camera's buffer: copy them to keep them.
    virtual bool GetCameraImage(PixelFormat format, CameraFrame& frame) = 0;
};

struct CameraDevice {
    // The run's AR camera, or null while no camera feeds the tracker.
    static IARCameraFrames* Instance();
};

} // namespace lumora
