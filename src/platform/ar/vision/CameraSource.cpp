/*
 * Turns camera devices and video files into CameraFrames, and holds the pixel conversions and the
 * homography and intrinsics arithmetic that go with them. OpenCameraSource picks a source from a
 * string. For a device or file, each Read pulls one BGR image through ReadBgr, stamps it with an
 * index and a time, brings the assumed intrinsics into line with the real image size and converts
 * the pixels to the requested layout. Failures to open throw CameraSourceError, while running out
 * of frames only makes Read return false.
 */
#include "platform/ar/vision/CameraSource.h"

#include <cmath>
#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "platform/ar/vision/SyntheticCamera.h"

namespace lumora {

const char* PixelFormatName(PixelFormat format) {
    switch (format) {
    case PixelFormat::Gray8:
        return "Gray8";
    case PixelFormat::RGB24:
        return "RGB24";
    case PixelFormat::RGBA32:
        return "RGBA32";
    }
    return "?";
}

PinholeIntrinsics PinholeIntrinsics::FromFieldOfView(int width, int height,
                                                     double horizontalFovDegrees) {
    PinholeIntrinsics k;
    k.width = width;
    k.height = height;
    // Half the width over the tangent of half the angle: 640 pixels at 60 degrees give 320 /
    // 0.577, about 554. fy takes the same value because pixels are square.
    k.fx = k.fy = 0.5 * width / std::tan(0.5 * horizontalFovDegrees * CV_PI / 180.0);
    // Pixel centres are integers 0 to width - 1, so the middle of 640 columns is 319.5, not 320.
    k.cx = 0.5 * (width - 1);
    k.cy = 0.5 * (height - 1);
    return k;
}

cv::Mat CameraFrame::Gray() const {
    switch (format) {
    case PixelFormat::Gray8:
        // Shares the frame's pixel buffer, so writing into the result would change the frame.
        return pixels;
    case PixelFormat::RGB24: {
        cv::Mat gray;
        cv::cvtColor(pixels, gray, cv::COLOR_RGB2GRAY);
        return gray;
    }
    case PixelFormat::RGBA32: {
        cv::Mat gray;
        cv::cvtColor(pixels, gray, cv::COLOR_RGBA2GRAY);
        return gray;
    }
    }
    return pixels;
}

cv::Mat ConvertFromBgr(const cv::Mat& bgr, PixelFormat format) {
    cv::Mat out;
    if (bgr.channels() == 1) {
        switch (format) {
        case PixelFormat::Gray8:
            // A copy, so that the result never shares memory with the input.
            return bgr.clone();
        case PixelFormat::RGB24:
            cv::cvtColor(bgr, out, cv::COLOR_GRAY2RGB);
            return out;
        case PixelFormat::RGBA32:
            cv::cvtColor(bgr, out, cv::COLOR_GRAY2RGBA);
            return out;
        }
    }
    switch (format) {
    case PixelFormat::Gray8:
        cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
        break;
    case PixelFormat::RGB24:
        cv::cvtColor(bgr, out, cv::COLOR_BGR2RGB);
        break;
    case PixelFormat::RGBA32:
        cv::cvtColor(bgr, out, cv::COLOR_BGR2RGBA);
        break;
    }
    return out;
}

// The division by w gives the perspective; the caller must pass a point where w is not zero.
cv::Point2f MapPoint(const cv::Matx33d& h, cv::Point2f p) {
    const double x = h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2);
    const double y = h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2);
    const double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
    return {static_cast<float>(x / w), static_cast<float>(y / w)};
}

// The half-pixel offset is there because normalised 0 is the picture's edge, while pixel 0 is a
// centre half a pixel inside it. At level 1 of a 640-wide base, x = 10 is full-size pixel 20 and
// maps to 20.5 / 640, about 0.032.
cv::Matx33d PyramidToNormalised(int level, cv::Size base) {
    const double k = 1 << level;
    return {k / base.width, 0, 0.5 / base.width, 0, k / base.height, 0.5 / base.height, 0, 0, 1};
}

Quad CornersOf(const cv::Matx33d& h) {
    return {MapPoint(h, {0, 0}), MapPoint(h, {1, 0}), MapPoint(h, {1, 1}), MapPoint(h, {0, 1})};
}

CaptureCameraSource::CaptureCameraSource(cv::VideoCapture capture, bool isFile,
                                         std::string description)
    : capture_(std::move(capture)), isFile_(isFile), description_(std::move(description)),
      opened_(std::chrono::steady_clock::now()) {
    // A size that is not reported as positive falls back to 640 x 480 until Read sees a real
    // frame.
    const int w = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH));
    const int h = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT));
    intrinsics_ =
        PinholeIntrinsics::FromFieldOfView(w > 0 ? w : 640, h > 0 ? h : 480, kAssumedFieldOfView);
}

std::unique_ptr<CaptureCameraSource> CaptureCameraSource::OpenDevice(const std::string& devicePath,
                                                                     int width, int height) {
    if (!std::filesystem::exists(devicePath)) {
        throw CameraSourceError("camera device " + devicePath + " does not exist");
    }
    cv::VideoCapture capture;
    if (!capture.open(devicePath, cv::CAP_V4L2)) {
        throw CameraSourceError("camera device " + devicePath + " could not be opened");
    }
    // The size is only a request that the driver may round or ignore. It comes before construction
    // because the constructor reads back the size in effect.
    capture.set(cv::CAP_PROP_FRAME_WIDTH, width);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    return std::unique_ptr<CaptureCameraSource>(
        new CaptureCameraSource(std::move(capture), false, "camera " + devicePath));
}

std::unique_ptr<CaptureCameraSource> CaptureCameraSource::OpenFile(const std::string& path,
                                                                   bool loops) {
    if (!std::filesystem::is_regular_file(path)) {
        throw CameraSourceError("video file " + path + " does not exist");
    }
    cv::VideoCapture capture;
    // FFmpeg only: the catch-all backends probe plug-in frameworks that are slow to load and
    // keep memory for the life of the process.
    if (!capture.open(path, cv::CAP_FFMPEG)) {
        throw CameraSourceError("video file " + path + " could not be opened");
    }
    auto source = std::unique_ptr<CaptureCameraSource>(
        new CaptureCameraSource(std::move(capture), true, "video " + path));
    // ReadBgr needs both: the flag to decide on starting over, the path to open the file again.
    source->loops_ = loops;
    source->path_ = path;
    return source;
}

bool CaptureCameraSource::ReadBgr(cv::Mat& bgr) {
    if (capture_.read(bgr) && !bgr.empty()) {
        return true;
    }
    if (!isFile_ || !loops_ || nextIndex_ == 0) {
        return false; // a file without one frame would start over for ever
    }
    // From the start again: opened anew, as a seek back is not exact in every container.
    cv::VideoCapture again;
    // Opened into a separate capture, so a failure leaves the current one in place.
    if (!again.open(path_, cv::CAP_FFMPEG)) {
        return false;
    }
    capture_ = std::move(again);
    return capture_.read(bgr) && !bgr.empty();
}

bool CaptureCameraSource::Read(CameraFrame& frame, PixelFormat format) {
    cv::Mat bgr;
    if (!ReadBgr(bgr)) {
        return false;
    }
    // Counts delivered frames only and carries on across loops, which keeps file times rising: a
    // 90-frame clip at 30 fps starts its second pass at index 90, 3.0 seconds.
    frame.index = nextIndex_++;
    if (isFile_) {
        const double fps = capture_.get(cv::CAP_PROP_FPS);
        frame.timestamp = fps > 0 ? static_cast<double>(frame.index) / fps
                                  : capture_.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
    } else {
        frame.timestamp =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
    }
    // The decoded image has the last word on size, since the focal length and centre depend on it.
    if (bgr.cols != intrinsics_.width || bgr.rows != intrinsics_.height) {
        intrinsics_ = PinholeIntrinsics::FromFieldOfView(bgr.cols, bgr.rows, kAssumedFieldOfView);
    }
    frame.format = format;
    frame.pixels = ConvertFromBgr(bgr, format);
    frame.intrinsics = intrinsics_;
    // The caller may reuse a frame that still holds another source's truth.
    frame.groundTruth.reset();
    return true;
}

bool IsCameraFile(const std::string& source) {
    // rfind with position 0 matches only at the start, making it a prefix test.
    return !source.empty() && source != "synthetic" && source.rfind("/dev/", 0) != 0;
}

std::unique_ptr<CameraSource> OpenCameraSource(const std::string& source, uint64_t syntheticSeed) {
    if (source.empty()) {
        throw CameraSourceError("no camera source given");
    }
    if (source == "synthetic") {
        SyntheticCameraOptions options;
        options.seed = syntheticSeed;
        return std::make_unique<SyntheticCamera>(options);
    }
    if (source.rfind("/dev/video", 0) == 0) {
        return CaptureCameraSource::OpenDevice(source);
    }
    // Opened without looping, so Read returns false once the file ends.
    return CaptureCameraSource::OpenFile(source);
}

} // namespace lumora
