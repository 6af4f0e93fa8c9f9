#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace lumora {

// Pixel layouts a camera frame can be asked for. RGB24 and RGBA32 are in R, G, B(, A) byte order.
enum class PixelFormat { Gray8, RGB24, RGBA32 };

const char* PixelFormatName(PixelFormat format);

// Pinhole intrinsics of the AR camera in pixels; pixel centres sit at integer coordinates.
struct PinholeIntrinsics {
    double fx = 0;
    double fy = 0;
    double cx = 0;
    double cy = 0;
    int width = 0;
    int height = 0;

    cv::Matx33d Matrix() const { return {fx, 0, cx, 0, fy, cy, 0, 0, 1}; }
    // A camera with square pixels, the principal point at the centre and this horizontal view.
    static PinholeIntrinsics FromFieldOfView(int width, int height, double horizontalFovDegrees);
};

// A target's placement in camera coordinates (x right, y down, z forward, metres). The target's
// own frame has its origin at the picture's centre, x along its top edge, y down its left edge
// and z into the print.
struct TargetPose {
    cv::Matx33d rotation = cv::Matx33d::eye();
    cv::Vec3d translation{0, 0, 0};
};

// Corners of a target in frame pixels, in the order top-left, top-right, bottom-right,
// bottom-left of the picture.
using Quad = std::array<cv::Point2f, 4>;

// What the synthetic camera knows about a frame it filmed.
struct FrameGroundTruth {
    int target = -1; // index among the camera's pictures; -1 when no picture is shown
    std::string targetName;
    Quad corners{};
    TargetPose pose;
    cv::Matx33d homography = cv::Matx33d::eye(); // normalised picture coordinates -> pixels
    float visibleFraction = 0;                   // share of the picture inside the frame
    bool covered = false;                        // a finger is drawn over the picture
};

struct CameraFrame {
    int64_t index = 0;
    double timestamp = 0; // seconds since the source opened
    PixelFormat format = PixelFormat::RGB24;
    cv::Mat pixels; // CV_8UC1, CV_8UC3 or CV_8UC4 as the format says
    PinholeIntrinsics intrinsics;
    std::optional<FrameGroundTruth> groundTruth;

    int width() const { return pixels.cols; }
    int height() const { return pixels.rows; }
    // The frame in grey, shared when it already is.
    cv::Mat Gray() const;
};

// Converts a BGR (OpenCV's own order) or grey image into the requested layout.
cv::Mat ConvertFromBgr(const cv::Mat& bgr, PixelFormat format);

// Maps normalised picture coordinates (0..1 across, 0..1 down) through a homography.
cv::Point2f MapPoint(const cv::Matx33d& homography, cv::Point2f point);
// Pixels of pyramid level `level` of an image whose full size is `base` -> normalised
// coordinates. Each pyrDown keeps every second pixel centre, so level pixel x sits at full-size
// pixel 2^level * x.
cv::Matx33d PyramidToNormalised(int level, cv::Size base);
Quad CornersOf(const cv::Matx33d& homography);

} // namespace lumora
