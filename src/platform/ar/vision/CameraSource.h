#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/videoio.hpp>

#include "platform/ar/vision/CameraFrame.h"

namespace lumora {

class CameraSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where camera frames come from: a device, a video file or the synthetic camera. Frames are
// read on the caller's thread, one per call.
class CameraSource {
public:
    virtual ~CameraSource() = default;
    // Fills `frame` with the next frame in `format`; false at the end of a file or when the
    // device stops delivering.
    virtual bool Read(CameraFrame& frame, PixelFormat format = PixelFormat::RGB24) = 0;
    virtual PinholeIntrinsics intrinsics() const = 0;
    virtual std::string description() const = 0;
};

// A device camera (V4L2) or a video file read through OpenCV's capture.
class CaptureCameraSource : public CameraSource {
public:
    // Intrinsics are unknown for these sources; a typical phone's view is assumed.
    static constexpr double kAssumedFieldOfView = 60.0;

    static std::unique_ptr<CaptureCameraSource> OpenDevice(const std::string& devicePath,
                                                           int width = 640, int height = 480);
    // A file that `loops` starts over at its end, its frames' times going on from the last
    // one, as a camera goes on filming; otherwise Read is false at the end.
    static std::unique_ptr<CaptureCameraSource> OpenFile(const std::string& path,
                                                         bool loops = false);

    bool Read(CameraFrame& frame, PixelFormat format) override;
    PinholeIntrinsics intrinsics() const override { return intrinsics_; }
    std::string description() const override { return description_; }

private:
    CaptureCameraSource(cv::VideoCapture capture, bool isFile, std::string description);
    bool ReadBgr(cv::Mat& bgr);

    cv::VideoCapture capture_;
    bool isFile_ = false;
    bool loops_ = false;
    std::string path_;
    std::string description_;
    PinholeIntrinsics intrinsics_;
    int64_t nextIndex_ = 0;
    std::chrono::steady_clock::time_point opened_;
};

// Whether a `--camera` value names a video file: neither "synthetic" nor a device path.
bool IsCameraFile(const std::string& source);

// Opens the source a `--camera` value names: "synthetic", a device path such as /dev/video0, or
// a video file. Throws CameraSourceError with a readable reason.
std::unique_ptr<CameraSource> OpenCameraSource(const std::string& source,
                                               uint64_t syntheticSeed = 1);

} // namespace lumora
