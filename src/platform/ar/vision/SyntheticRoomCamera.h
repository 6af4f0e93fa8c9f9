#pragma once

#include <opencv2/core.hpp>

#include "platform/ar/vision/CameraSource.h"

namespace lumora {

struct SyntheticRoomOptions {
    uint64_t seed = 7;
    int width = 1280;
    int height = 720;
    double fps = 30;
    double noiseSigma = 2.5;
};

// A phone's front camera held at face height in a room: a wall with a window, a door, a framed
// picture, a shelf and a lamp, seen from a hand that sways slowly. Pictures are upright, of the
// size the options give. Seeded: a run repeats exactly.
class SyntheticRoomCamera : public CameraSource {
public:
    explicit SyntheticRoomCamera(SyntheticRoomOptions options = {});

    bool Read(CameraFrame& frame, PixelFormat format) override;
    PinholeIntrinsics intrinsics() const override { return intrinsics_; }
    std::string description() const override { return "synthetic front camera"; }

    // The room as the camera frames it at one frame of its sway, upright, size `view` (BGR).
    cv::Mat UprightView(int64_t frameIndex, cv::Size view) const;

private:
    SyntheticRoomOptions options_;
    PinholeIntrinsics intrinsics_;
    cv::Mat room_; // the whole wall, wider and taller than any view of it
    cv::RNG rng_;
    int64_t nextIndex_ = 0;
};

} // namespace lumora
