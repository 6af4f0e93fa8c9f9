/*
 * Turns a camera's frames into a texture, from opening the camera to copying each picture. Play
 * looks the camera up in WebCams by name, opens it and registers Pump as a frame hook; Stop undoes
 * this in reverse. Pump gets frames in one of two ways: from the slot that ReaderLoop fills on its
 * own thread, or by reading the source itself when the game clock says a frame is due. Both ways
 * end in Show, which alone writes the texture. The mutex guards latest_, fresh_, ended_ and quit_
 * while the reader runs; source_ then belongs to the reader until EndReader has joined it.
 */
#include "platform/webcam/LiveCameraTexture.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"

namespace lumora {

LiveCameraTexture::LiveCameraTexture(std::string deviceName, int requestedWidth,
                                     int requestedHeight)
    : deviceName_(std::move(deviceName)), requestedWidth_(requestedWidth),
      requestedHeight_(requestedHeight),
      texture_(std::make_shared<Texture2D>(16, 16, TextureFormat::RGBA32)) {
    texture_->name = "LiveCameraTexture " + deviceName_;
}

// Both the frame hook and the reader thread hold a bare `this`, so they must be gone before the
// members are destroyed.
LiveCameraTexture::~LiveCameraTexture() {
    Stop();
}

std::vector<CameraDescription> LiveCameraTexture::devices() {
    std::vector<CameraDescription> list;
    for (const WebCamEntry& entry : WebCams::entries()) {
        list.push_back(entry.device);
    }
    return list;
}

void LiveCameraTexture::Play() {
    if (playing_) {
        return;
    }
    error_.clear();
    const WebCamEntry* entry = WebCams::Find(deviceName_);
    if (!entry || !entry->open) {
        error_ = "no camera named " + deviceName_;
    } else {
        try {
            OpenedWebCam opened = entry->open(requestedWidth_, requestedHeight_);
            source_ = std::move(opened.source);
            rotationAngle_ = opened.rotationAngle;
            verticallyMirrored_ = opened.verticallyMirrored;
            threaded_ = opened.readOnThread;
        } catch (const CameraSourceError& e) {
            error_ = e.what();
        }
    }
    // Stop leaves source_ null, so a null here covers an unknown name, a throwing open and an open
    // that returned no source.
    if (!source_) {
        Debug::LogError("Camera " + deviceName_ + " could not be opened: " + error_);
        Trace::Emit("webcam_failed", {{"device", deviceName_}, {"error", error_}});
        return;
    }
    playing_ = true;
    ++openCount_;
    // Both times start at now, so the first Pump reads a frame without waiting.
    nextFrameTime_ = Time::timeAsDouble();
    sourceStart_ = nextFrameTime_;
    if (threaded_) {
        // Set before the thread exists, so no lock is needed; a quit_ left true by the last Stop
        // would end the new reader at once.
        quit_ = false;
        fresh_ = false;
        ended_ = false;
        reader_ = std::thread([this] { ReaderLoop(); });
    }
    hook_ = Runtime::Current().AddFrameHook(FramePhase::Pump, [this] { Pump(); });
    hooked_ = true;
    Trace::Emit("webcam_opened", {{"device", deviceName_},
                                  {"width", static_cast<std::int64_t>(requestedWidth_)},
                                  {"height", static_cast<std::int64_t>(requestedHeight_)},
                                  {"rotation", static_cast<std::int64_t>(rotationAngle_)}});
}

void LiveCameraTexture::Stop() {
    if (!playing_) {
        return;
    }
    if (hooked_ && Runtime::HasCurrent()) {
        Runtime::Current().RemoveFrameHook(hook_);
    }
    hooked_ = false;
    // The reader uses source_ without the lock, so it has to be joined before the source is
    // released.
    EndReader();
    source_.reset();
    playing_ = false;
    --openCount_;
    if (Runtime::HasCurrent()) {
        Trace::Emit("webcam_stopped",
                    {{"device", deviceName_}, {"frames", static_cast<std::int64_t>(framesShown_)}});
    }
}

// The lock is dropped before the join: the reader needs the mutex to see quit_, and joining while
// holding it would never return. A Read in progress is not interrupted, so the join waits for it.
void LiveCameraTexture::EndReader() {
    if (!reader_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    reader_.join();
}

void LiveCameraTexture::ReaderLoop() {
    CameraFrame frame;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (quit_) {
                return;
            }
        }
        // Read runs outside the lock, so Pump does not have to wait for the camera while it takes
        // a frame.
        if (!source_->Read(frame, PixelFormat::RGBA32)) {
            std::lock_guard lock(mutex_);
            ended_ = true;
            return;
        }
        std::lock_guard lock(mutex_);
        // The slot keeps its buffer: the newest frame replaces one not taken yet.
        frame.pixels.copyTo(latest_);
        fresh_ = true;
    }
}

void LiveCameraTexture::Pump() {
    if (threaded_) {
        bool ended = false;
        {
            std::lock_guard lock(mutex_);
            if (fresh_) {
                // Shown under the lock because the reader copies its next frame into the same
                // buffer.
                Show(latest_);
                fresh_ = false;
            }
            ended = ended_;
        }
        // Stop is called only after the lock is released, since EndReader takes the same
        // non-recursive mutex. A last fresh frame has been shown by then.
        if (ended) {
            Debug::LogError("Camera " + deviceName_ + " stopped delivering frames");
            Trace::Emit("webcam_ended", {{"device", deviceName_}});
            Stop();
        }
        return;
    }
    // Read on the main thread at the source's own pace on the game clock.
    const double now = Time::timeAsDouble();
    // The small tolerance keeps rounding in the clock from pushing a frame that is due now to the
    // next pump.
    if (now + 1e-9 < nextFrameTime_) {
        return;
    }
    if (!source_->Read(frame_, PixelFormat::RGBA32)) {
        // A video file starts over, as a camera would go on filming.
        const WebCamEntry* entry = WebCams::Find(deviceName_);
        bool again = false;
        if (entry && entry->open) {
            try {
                source_ = entry->open(requestedWidth_, requestedHeight_).source;
                again = source_ && source_->Read(frame_, PixelFormat::RGBA32);
            } catch (const CameraSourceError&) {
            }
        }
        if (!again) {
            Debug::LogError("Camera " + deviceName_ + " stopped delivering frames");
            Trace::Emit("webcam_ended", {{"device", deviceName_}});
            Stop();
            return;
        }
        sourceStart_ = now;
    }
    Show(frame_.pixels);
    // Frames carry their time since the source opened; 30 a second when they do not say.
    const double step = 1.0 / 30.0;
    // With sourceStart_ 10, a stamp of 0.5 and a due time of 10.5, the next frame is due at about
    // 10.533. Unstamped frames (0) advance by the second term. After a hitch to 12 the due time
    // becomes 12.033, so missed frames are not read in a burst.
    const double stamped = sourceStart_ + frame_.timestamp;
    nextFrameTime_ = std::max(stamped + step, nextFrameTime_ + step);
    if (nextFrameTime_ < now) {
        nextFrameTime_ = now + step;
    }
}

void LiveCameraTexture::Show(const cv::Mat& rgba) {
    if (rgba.empty() || rgba.type() != CV_8UC4) {
        return;
    }
    if (texture_->width() != rgba.cols || texture_->height() != rgba.rows) {
        texture_->Reinitialize(rgba.cols, rgba.rows, TextureFormat::RGBA32);
        if (framesShown_ == 0) {
            Trace::Emit("webcam_first_frame", {{"device", deviceName_},
                                               {"width", static_cast<std::int64_t>(rgba.cols)},
                                               {"height", static_cast<std::int64_t>(rgba.rows)}});
        }
    }
    // Texture rows run bottom to top; camera frames top to bottom.
    auto& pixels = texture_->pixels();
    const std::size_t row = static_cast<std::size_t>(rgba.cols) * 4;
    for (int y = 0; y < rgba.rows; ++y) {
        // Copied row by row because a cv::Mat may pad its rows. For 720 rows, camera row 0 lands
        // in texture row 719.
        std::memcpy(pixels.data() + static_cast<std::size_t>(rgba.rows - 1 - y) * row, rgba.ptr(y),
                    row);
    }
    texture_->Apply();
    ++framesShown_;
}

} // namespace lumora
