#pragma once

#include "platform/ar/vision/CameraFrame.h"

namespace lumora {

struct PoseFilterParams {
    double minCutoff = 1.0;        // Hz: how hard a still picture is smoothed
    double beta = 0.1;             // Hz per pixel/second: how fast smoothing lets go with speed
    double derivativeCutoff = 3.0; // Hz: smoothing of the speed estimate
};

// Smooths a target's four corners against jitter while following quick moves. Each corner is
// predicted with its smoothed speed and pulled towards the measurement by a gain whose cut-off
// rises with speed (the "1 euro" rule): a still picture is held steady, a moving one is followed
// without the lag of a plain low-pass. One speed for all corners keeps the quad's shape.
class PoseFilter {
public:
    explicit PoseFilter(PoseFilterParams params = {}) : params_(params) {}
    Quad Filter(const Quad& corners, double dt);
    void Reset() { initialised_ = false; }

private:
    PoseFilterParams params_;
    bool initialised_ = false;
    Quad value_{};
    Quad lastMeasured_{};
    std::array<cv::Point2f, 4> speed_{};
};

// The target's pose from its corners, the camera intrinsics and the printed size (metres).
TargetPose PoseFromCorners(const Quad& corners, const PinholeIntrinsics& intrinsics,
                           double widthMetres, double heightMetres);

} // namespace lumora
