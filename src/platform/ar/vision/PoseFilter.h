#pragma once

#include "platform/ar/vision/CameraFrame.h"

namespace lumora {

struct PoseFilterParams {
    double minCutoff = 1.2; // Hz: how hard a still picture is smoothed
    double beta = 0.04;     // per pixel/second: how fast the smoothing lets go with speed
    double derivativeCutoff = 2.0;
};

// Smooths a target's four corners against jitter while following quick moves: a low-pass filter
// whose cut-off rises with the corners' speed (the "1 euro" scheme), one speed for all corners so
// that the quad keeps its shape.
class PoseFilter {
public:
    explicit PoseFilter(PoseFilterParams params = {}) : params_(params) {}
    Quad Filter(const Quad& corners, double dt);
    void Reset() { initialised_ = false; }

private:
    PoseFilterParams params_;
    bool initialised_ = false;
    Quad value_{};
    std::array<cv::Point2f, 4> speed_{};
};

// The target's pose from its corners, the camera intrinsics and the printed size (metres).
TargetPose PoseFromCorners(const Quad& corners, const CameraIntrinsics& intrinsics,
                           double widthMetres, double heightMetres);

} // namespace lumora
