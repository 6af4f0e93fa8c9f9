#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/engine/Rendering.h"
#include "platform/webcam/WebCams.h"

namespace lumora {

enum class FilterMode { Point, Bilinear, Trilinear };

// A camera's live picture as a texture. Until the camera delivers its first frame the texture
// is 16 x 16 pixels. Main-thread only; a device camera is read on a thread of its own, which
// hands the newest frame over through a slot the frame hook takes it from, and which Stop (and
// the destructor) ends and joins.
class LiveCameraTexture {
public:
    LiveCameraTexture(std::string deviceName, int requestedWidth, int requestedHeight);
    ~LiveCameraTexture();
    LiveCameraTexture(const LiveCameraTexture&) = delete;
    LiveCameraTexture& operator=(const LiveCameraTexture&) = delete;

    // The run's cameras (WebCams), in device-list order.
    static std::vector<CameraDescription> devices();
    // Cameras open right now, across all textures: a leak shows here.
    static int openCount() { return openCount_; }

    // Opens the camera and starts its picture; a camera that cannot be opened leaves the
    // texture stopped, with the reason in error() and the engine log.
    void Play();
    // Stops the picture and releases the camera; the texture keeps its last picture.
    void Stop();
    bool isPlaying() const { return playing_; }

    int width() const { return texture_->width(); }
    int height() const { return texture_->height(); }
    // Clockwise degrees the picture must be turned to stand upright, as the platform says.
    int videoRotationAngle() const { return rotationAngle_; }
    bool videoVerticallyMirrored() const { return verticallyMirrored_; }
    const std::string& deviceName() const { return deviceName_; }
    int requestedWidth() const { return requestedWidth_; }
    int requestedHeight() const { return requestedHeight_; }
    const std::string& error() const { return error_; }
    std::int64_t framesShown() const { return framesShown_; }

    const std::shared_ptr<Texture2D>& texture() const { return texture_; }
    FilterMode filterMode = FilterMode::Bilinear;

private:
    void Pump();
    void Show(const cv::Mat& rgba);
    void ReaderLoop();
    void EndReader();

    std::string deviceName_;
    int requestedWidth_ = 0;
    int requestedHeight_ = 0;
    std::shared_ptr<Texture2D> texture_;
    std::string error_;
    bool playing_ = false;
    int rotationAngle_ = 0;
    bool verticallyMirrored_ = false;
    std::int64_t framesShown_ = 0;
    std::uint64_t hook_ = 0;
    bool hooked_ = false;

    std::unique_ptr<CameraSource> source_;
    double nextFrameTime_ = 0;
    double sourceStart_ = 0;
    bool threaded_ = false;
    CameraFrame frame_;

    // The reading thread's hand-over slot.
    std::thread reader_;
    std::mutex mutex_;
    bool quit_ = false;
    bool fresh_ = false;
    bool ended_ = false;
    cv::Mat latest_;

    static inline std::atomic<int> openCount_{0};
};

} // namespace lumora
