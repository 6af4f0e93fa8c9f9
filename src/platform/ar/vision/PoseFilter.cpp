/*
 * Steadies four tracked corners over time and turns corners into a pose. Filter carries the
 * smoothed value, speed and last measurement between calls, so one PoseFilter serves one target
 * and needs frames in order. PoseFromCorners keeps no state.
 */
#include "platform/ar/vision/PoseFilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>

namespace lumora {
namespace {

// Gain of a first-order low-pass: 1 Hz at 30 frames a second gives about 0.17, and a higher
// cut-off moves it towards 1.
double Alpha(double cutoff, double dt) {
    const double tau = 1.0 / (2 * CV_PI * cutoff);
    return 1.0 / (1.0 + tau / dt);
}

} // namespace

Quad PoseFilter::Filter(const Quad& corners, double dt) {
    // Written as a negation so that a NaN interval also restarts the filter.
    if (!initialised_ || !(dt > 0)) {
        value_ = lastMeasured_ = corners;
        speed_ = {};
        initialised_ = true;
        return value_;
    }
    const float ad = static_cast<float>(Alpha(params_.derivativeCutoff, dt));
    double fastest = 0;
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f raw = (corners[i] - lastMeasured_[i]) * static_cast<float>(1.0 / dt);
        speed_[i] += (raw - speed_[i]) * ad;
        fastest = std::max(fastest, static_cast<double>(cv::norm(speed_[i])));
    }
    // The fastest corner sets the gain for all four.
    const float a = static_cast<float>(Alpha(params_.minCutoff + params_.beta * fastest, dt));
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f predicted = value_[i] + speed_[i] * static_cast<float>(dt);
        value_[i] = predicted + (corners[i] - predicted) * a;
    }
    lastMeasured_ = corners;
    return value_;
}

TargetPose PoseFromCorners(const Quad& corners, const PinholeIntrinsics& k, double w, double h) {
    const std::vector<cv::Point3d> object = {{-0.5 * w, -0.5 * h, 0},
                                             {0.5 * w, -0.5 * h, 0},
                                             {0.5 * w, 0.5 * h, 0},
                                             {-0.5 * w, 0.5 * h, 0}};
    const std::vector<cv::Point2d> image(corners.begin(), corners.end());
    cv::Mat rvec, tvec;
    TargetPose pose;
    // IPPE needs coplanar points, hence z = 0 throughout. Failure returns a default pose.
    if (!cv::solvePnP(object, image, cv::Mat(k.Matrix()), cv::noArray(), rvec, tvec, false,
                      cv::SOLVEPNP_IPPE)) {
        return pose;
    }
    cv::Mat r;
    cv::Rodrigues(rvec, r);
    pose.rotation = cv::Matx33d(r);
    pose.translation = {tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)};
    return pose;
}

} // namespace lumora
