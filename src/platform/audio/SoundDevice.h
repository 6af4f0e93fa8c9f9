#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioSink.h"

namespace lumora {

// The sound device, through SDL2's audio (PulseAudio, PipeWire or ALSA underneath). The mixer
// puts each block into a small queue that SDL's audio thread drains at the device's pace; the
// main thread never waits for either. When the queue runs dry the device plays silence and an
// underrun is counted; when the engine's clock has run ahead of the device (a long frame, a
// device a little slower than the clock) the oldest sound is dropped, so the delay stays short.
class SoundDevice : public AudioSink {
public:
    // `name` is a device as SDL lists it; empty or "default" opens the system's default.
    // Null, with the reason in `error`, when no driver starts or the device does not open.
    static std::shared_ptr<SoundDevice> Open(const std::string& name, int sampleRate, int channels,
                                             std::string* error = nullptr);
    // Closes the device (main thread).
    ~SoundDevice() override;
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    bool Write(const float* interleaved, std::size_t frames) override;

    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    std::uint64_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }
    std::uint64_t playedFrames() const { return played_.load(std::memory_order_relaxed); }
    // The driver and the device, e.g. "pulseaudio: System audio output device".
    const std::string& description() const { return description_; }

private:
    SoundDevice() = default;
    static void Callback(void* self, unsigned char* stream, int length);
    void Fill(float* out, std::size_t frames);

    std::uint32_t device_ = 0;
    int channels_ = 0;
    std::string description_;
    // Guarded by SDL's lock of the device (the callback runs inside it).
    std::vector<float> fifo_;
    std::size_t capacity_ = 0; // frames
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t prebuffer_ = 0;
    std::size_t highWater_ = 0;
    bool primed_ = false;
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> played_{0};
};

} // namespace lumora
