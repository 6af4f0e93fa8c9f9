/*
 * Wraps another camera and turns each picture it reads by a fixed number of quarter turns.
 */
#include "platform/webcam/TurnedCameraSource.h"

#include <opencv2/core.hpp>

namespace lumora {

// Brings any turn into 0 to 359, negative ones too: -90 becomes 270 and 450 becomes 90.
TurnedCameraSource::TurnedCameraSource(std::unique_ptr<CameraSource> upright, int turn)
    : upright_(std::move(upright)), turn_(((turn % 360) + 360) % 360) {}

bool TurnedCameraSource::Read(CameraFrame& frame, PixelFormat format) {
    if (!upright_->Read(frame, format)) {
        return false;
    }
    cv::Mat turned;
    switch (turn_) {
    case 90:
        cv::rotate(frame.pixels, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    case 180:
        cv::rotate(frame.pixels, turned, cv::ROTATE_180);
        break;
    case 270:
        cv::rotate(frame.pixels, turned, cv::ROTATE_90_CLOCKWISE);
        break;
    default:
        // No turn, so the picture stays as read, without a copy.
        return true;
    }
    frame.pixels = turned;
    return true;
}

} // namespace lumora
