#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioSink.h"
#include "platform/render/FrameTap.h"

namespace lumora {

class AudioSystem;
class Microphone;
class Mp4Recorder;
class Renderer;

// A recording's clock: seconds of wall time since it was made, readable from any thread.
class RealtimeClock {
public:
    RealtimeClock() : start_(std::chrono::steady_clock::now()) {}
    double Now() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Where recordings take their picture and app sound from: the viewer's renderer and the
// engine's audio. Set by the viewer at start (either may be absent: no picture or no sound).
class CaptureSources {
public:
    static void Set(Renderer* renderer, AudioSystem* audio);
    static Renderer* renderer();
    static AudioSystem* audio();
};

// Feeds the renderer's AR view to a recorder, one frame per frame slot of the recording's
// clock, through the renderer's asynchronous read-back. Main thread.
class CameraInput final : public FrameTap {
public:
    // Attaches to CaptureSources' renderer (nothing is recorded without one).
    CameraInput(std::shared_ptr<Mp4Recorder> recorder, std::shared_ptr<RealtimeClock> clock);
    ~CameraInput() override;
    CameraInput(const CameraInput&) = delete;
    CameraInput& operator=(const CameraInput&) = delete;
    // Detaches from the renderer after handing over the frames still being read back.
    void Dispose();
    bool attached() const { return renderer_ != nullptr; }

    bool WantsFrame(double* stamp) override;
    void OnFrame(const std::uint8_t* rows, int width, int height, int stride,
                 double stamp) override;

private:
    std::shared_ptr<Mp4Recorder> recorder_;
    std::shared_ptr<RealtimeClock> clock_;
    Renderer* renderer_ = nullptr;
    // The last frame slot asked for: frames are read back a few frames late, and the ones in
    // between would fall in a slot already asked for.
    std::int64_t requested_ = -1;
};

// Feeds sound to a recorder: the engine's mix (as one of its sinks) or a microphone (as its
// listener), converted to the recording's channel count. Dispose stops it at once; the
// source lets go of it with its next block.
class AudioInput final : public AudioSink {
public:
    static std::shared_ptr<AudioInput> FromMix(std::shared_ptr<Mp4Recorder> recorder,
                                               AudioSystem& audio);
    static std::shared_ptr<AudioInput> FromMicrophone(std::shared_ptr<Mp4Recorder> recorder,
                                                      Microphone& microphone);
    AudioInput(std::shared_ptr<Mp4Recorder> recorder, int sourceChannels);

    void Dispose() { disposed_ = true; }
    bool Write(const float* interleaved, std::size_t frames) override;
    std::string error() const override { return "the recording's sound input was released"; }
    bool released() const override { return disposed_; }

private:
    std::shared_ptr<Mp4Recorder> recorder_;
    int sourceChannels_;
    std::atomic<bool> disposed_{false};
    std::vector<float> converted_;
};

} // namespace lumora
