#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/webcam/WebCams.h"

namespace lumora {

// What a V4L2 capture device's driver says about it.
struct V4L2Camera {
    std::string path;
    std::string card; // the driver's name for the device
    enum class Facing { Unknown, Front, Back, External } facing = Facing::Unknown;
    std::vector<Resolution> resolutions; // of its first picture format, in the driver's order
    int sensorRotation = 0;              // degrees, when the driver reports it
    bool verticalFlip = false;
};

// The video capture devices under /dev, in the order of their numbers.
std::vector<V4L2Camera> ListV4L2Cameras();
// One device, or nothing when it is not a video capture device.
std::optional<V4L2Camera> QueryV4L2Camera(const std::string& path);

} // namespace lumora
