/*
 * Plays the mix through SDL from a ring of interleaved float frames. Write adds blocks at the tail
 * under SDL's device lock, and SDL's audio thread takes them from the head in Fill, which SDL
 * calls with the same lock held. Fill moves between two states: filling up, with silence going out
 * until the prebuffer is reached, and playing, until the ring runs dry. Both sides discard the
 * oldest frames when too much has gathered. Positions and sizes are in frames, and are multiplied
 * by the channel count to index the floats.
 */
#include "platform/audio/SoundDevice.h"

#include "platform/audio/AlsaLog.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace lumora {
namespace {

// What the queue holds before the device is fed, beyond one device period: one frame of the
// engine (the mix arrives a frame at a time) and some room for an uneven frame.
constexpr double kPrebufferSeconds = 0.03;
// More than this beyond the prebuffer and the oldest sound goes.
constexpr double kHighWaterSeconds = 0.15;

void QuitAudio() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // SDL is shut down entirely only if no other subsystem is in use, so a window opened through
    // SDL elsewhere is left alone.
    if (SDL_WasInit(0) == 0) {
        SDL_Quit();
    }
}

} // namespace

std::shared_ptr<SoundDevice> SoundDevice::Open(const std::string& name, int sampleRate,
                                               int channels, std::string* error) {
    const bool byDefault = name.empty() || name == "default";
    RouteAlsaMessagesToLog();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error) {
            *error = std::string("no audio driver starts: ") + SDL_GetError();
        }
        QuitAudio();
        return nullptr;
    }
    std::shared_ptr<SoundDevice> device(new SoundDevice());
    device->channels_ = channels;
    SDL_AudioSpec want{};
    want.freq = sampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 512;
    want.callback = &SoundDevice::Callback;
    // SDL keeps a bare pointer; it stays valid because the destructor closes the device before the
    // object is gone.
    want.userdata = device.get();
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes, so the mix keeps the
    // engine's rate and layout.
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(byDefault ? nullptr : name.c_str(), 0, &want, &have, 0);
    // device_ is still 0 here, so the destructor will not quit the audio subsystem a second time.
    if (id == 0) {
        if (error) {
            *error = std::string("the sound device ") + (byDefault ? "(default)" : name) +
                     " does not open: " + SDL_GetError();
        }
        QuitAudio();
        return nullptr;
    }
    device->device_ = id;
    const auto rate = static_cast<std::size_t>(sampleRate);
    device->capacity_ = rate; // a second
    device->fifo_.assign(device->capacity_ * static_cast<std::size_t>(channels), 0.0f);
    // At 48000 Hz with a device period of 512 frames, the prebuffer is 512 + 1440 = 1952 frames
    // and the high-water mark 1952 + 7200 = 9152.
    device->prebuffer_ =
        static_cast<std::size_t>(have.samples) + static_cast<std::size_t>(kPrebufferSeconds * rate);
    device->highWater_ = device->prebuffer_ + static_cast<std::size_t>(kHighWaterSeconds * rate);
    const char* driver = SDL_GetCurrentAudioDriver();
    device->description_ = std::string(driver ? driver : "?") + ": " +
                           (byDefault ? std::string("default device") : name);
    // Comes last: the callback starts running now and needs the ring and its limits in place.
    SDL_PauseAudioDevice(id, 0);
    return device;
}

SoundDevice::~SoundDevice() {
    if (device_ != 0) {
        // Closing ends the callbacks, and must come before the subsystem quits and the ring is
        // freed.
        SDL_CloseAudioDevice(device_);
        QuitAudio();
    }
}

void SoundDevice::Callback(void* self, unsigned char* stream, int length) {
    auto* device = static_cast<SoundDevice*>(self);
    // The length is in bytes: for stereo, 4096 bytes are 512 frames of two 4-byte floats.
    const auto frames = static_cast<std::size_t>(length) /
                        (sizeof(float) * static_cast<std::size_t>(device->channels_));
    device->Fill(reinterpret_cast<float*>(stream), frames);
}

void SoundDevice::Fill(float* out, std::size_t frames) {
    const auto ch = static_cast<std::size_t>(channels_);
    if (!primed_) {
        if (count_ < prebuffer_) {
            std::fill(out, out + frames * ch, 0.0f);
            return;
        }
        primed_ = true;
    }
    // Falls back to the prebuffer, not just below the mark, so one cut is enough instead of a
    // small one at each callback. With the limits 1952 and 9152, a queue of 10000 frames loses
    // 8048.
    if (count_ > highWater_) {
        const std::size_t drop = count_ - prebuffer_;
        head_ = (head_ + drop) % capacity_;
        count_ -= drop;
        dropped_.fetch_add(drop, std::memory_order_relaxed);
    }
    const std::size_t n = std::min(frames, count_);
    // Takes at most two runs, as n never exceeds the capacity: up to the ring's end, then from its
    // start.
    for (std::size_t done = 0; done < n;) {
        const std::size_t run = std::min(n - done, capacity_ - head_);
        std::memcpy(out + done * ch, fifo_.data() + head_ * ch, run * ch * sizeof(float));
        head_ = (head_ + run) % capacity_;
        done += run;
    }
    count_ -= n;
    played_.fetch_add(n, std::memory_order_relaxed);
    if (n < frames) {
        std::fill(out + n * ch, out + frames * ch, 0.0f);
        underruns_.fetch_add(1, std::memory_order_relaxed);
        // While refilling, Fill returns early above, so one dry spell counts as one underrun
        // however many silent callbacks follow.
        primed_ = false; // fill up again before playing on
    }
}

bool SoundDevice::Write(const float* interleaved, std::size_t frames) {
    const auto ch = static_cast<std::size_t>(channels_);
    // A device that stopped taking sound keeps the newest second.
    const std::size_t incoming = std::min(frames, capacity_);
    interleaved += (frames - incoming) * ch;
    SDL_LockAudioDevice(device_);
    // Makes room by moving the head: with a capacity of 48000, 47800 frames queued and 512 coming
    // in, 312 old frames go.
    if (const std::size_t room = capacity_ - count_; incoming > room) {
        const std::size_t drop = incoming - room;
        head_ = (head_ + drop) % capacity_;
        count_ -= drop;
        dropped_.fetch_add(drop + (frames - incoming), std::memory_order_relaxed);
    }
    for (std::size_t done = 0; done < incoming;) {
        // Worked out anew for each run, because count_ has grown; after a run that reaches the
        // ring's end it wraps to 0.
        const std::size_t tail = (head_ + count_) % capacity_;
        const std::size_t run = std::min(incoming - done, capacity_ - tail);
        std::memcpy(fifo_.data() + tail * ch, interleaved + done * ch, run * ch * sizeof(float));
        count_ += run;
        done += run;
    }
    SDL_UnlockAudioDevice(device_);
    return true;
}

} // namespace lumora
