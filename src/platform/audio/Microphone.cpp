/*
 * Records sound into a ring of mono samples and hands every block on to an optional listener. Two
 * sources feed it: an SDL capture callback and a thread that generates a sine tone; both call
 * Deliver from their own thread, while other threads read through Position and CopyClip. The mutex
 * guards the ring and the listener, and the atomic written_, which counts all samples ever
 * delivered, lets Position work without it. Each subclass ends its capture in its own destructor,
 * before the ring in the base class goes away.
 */
#include "platform/audio/Microphone.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include <SDL.h>

#include "platform/audio/AlsaLog.h"
#include "platform/audio/AudioSink.h"

namespace lumora {

// The factors are widened before multiplying, so a long clip does not overflow int. Both must be
// above zero, because the ring's size is used as a divisor.
Microphone::Microphone(int sampleRate, int lengthSeconds)
    : sampleRate_(sampleRate),
      clip_(static_cast<std::size_t>(sampleRate) * static_cast<std::size_t>(lengthSeconds), 0.0f) {}

// Called with one block at a time. The listener is copied under the lock but called outside it, so
// a slow Write does not hold up CopyClip or SetListener.
void Microphone::Deliver(const float* samples, std::size_t count) {
    std::shared_ptr<AudioSink> listener;
    {
        std::lock_guard lock(mutex_);
        std::size_t total = written_.load();
        for (std::size_t i = 0; i < count; ++i) {
            clip_[total % clip_.size()] = samples[i];
            ++total;
        }
        // Published once the whole block is in place, so Position moves by blocks and does not run
        // ahead of the samples.
        written_ = total;
        listener = listener_;
    }
    if (listener && !listener->Write(samples, count)) {
        std::lock_guard lock(mutex_);
        // A listener that refuses a block is dropped, but SetListener may have put in another
        // during the Write; that one must stay.
        if (listener_ == listener) {
            listener_.reset();
        }
    }
}

std::size_t Microphone::Position() const {
    // Where the next sample goes, 1..length once anything has arrived (a full turn reads as
    // the end, not as 0, so "above 0" always means "samples have come").
    const std::size_t total = written_.load();
    // With a clip of 48000 samples, a total of 48000 gives 48000 and a total of 48001 gives 1.
    return total == 0 ? 0 : (total - 1) % clip_.size() + 1;
}

void Microphone::CopyClip(std::vector<float>& out) const {
    std::lock_guard lock(mutex_);
    const std::size_t total = written_.load();
    // Before the ring has filled, just the recorded part is returned, without the zeros behind it.
    if (total <= clip_.size()) {
        out.assign(clip_.begin(), clip_.begin() + static_cast<std::ptrdiff_t>(total));
        return;
    }
    // The slot to be overwritten next holds the oldest sample. With 10 slots and 13 samples
    // written, that is slot 3: slots 3 to 9 are copied first, then 0 to 2.
    const auto at = static_cast<std::ptrdiff_t>(total % clip_.size());
    out.assign(clip_.begin() + at, clip_.end());
    out.insert(out.end(), clip_.begin(), clip_.begin() + at);
}

// A block already on its way in Deliver may still reach the previous listener after this returns.
void Microphone::SetListener(std::shared_ptr<AudioSink> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

namespace {

class SdlMicrophone final : public Microphone {
public:
    SdlMicrophone(int rate, int length) : Microphone(rate, length) {}
    ~SdlMicrophone() override { End(); }

    bool Open(std::string* error) {
        RouteAlsaMessagesToLog();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *error = std::string("no audio driver starts: ") + SDL_GetError();
            return false;
        }
        // Set before the later checks, so if one of them fails, the destructor still gives the
        // subsystem back.
        initialised_ = true;
        if (SDL_GetNumAudioDevices(1) <= 0) {
            *error = "there is no microphone (no audio capture device)";
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = sampleRate();
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 512;
        want.callback = &SdlMicrophone::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // The last 0 allows no changes to the format: SDL converts, and the callback can count on
        // mono floats at the requested rate.
        device_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        if (device_ == 0) {
            *error = std::string("the microphone does not open: ") + SDL_GetError();
            return false;
        }
        const char* name = SDL_GetAudioDeviceName(0, 1);
        description_ = std::string(SDL_GetCurrentAudioDriver()) + ": " + (name ? name : "?");
        // SDL opens devices paused; no samples arrive before this call.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    // Closing the device waits for a running callback, so no Deliver follows. Both fields are
    // reset, which makes a second call, such as the destructor's, do nothing.
    void End() override {
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);
            device_ = 0;
        }
        if (initialised_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            initialised_ = false;
        }
    }
    std::string description() const override { return description_; }

private:
    // SDL gives the length in bytes; with one float channel, 2048 bytes are 512 samples.
    static void Callback(void* self, Uint8* stream, int length) {
        static_cast<SdlMicrophone*>(self)->Deliver(reinterpret_cast<const float*>(stream),
                                                   static_cast<std::size_t>(length) /
                                                       sizeof(float));
    }
    SDL_AudioDeviceID device_ = 0;
    bool initialised_ = false;
    std::string description_;
};

class ToneMicrophone final : public Microphone {
public:
    ToneMicrophone(int rate, int length, double frequency, float level)
        : Microphone(rate, length), frequency_(frequency), level_(level) {
        // Started in the constructor's body, when all members that Run reads have been
        // initialised.
        thread_ = std::thread([this] { Run(); });
    }
    ~ToneMicrophone() override { End(); }
    void End() override {
        running_ = false;
        // The wait is short, as Run checks the flag after each 10 ms sleep. After the join the
        // thread is no longer joinable, so End can be called again.
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::string description() const override { return "generated tone"; }

private:
    void Run() {
        const auto start = std::chrono::steady_clock::now();
        std::size_t made = 0;
        std::vector<float> block;
        while (running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The amount due is taken from the time since the start, not from the sleep, so late
            // wake-ups do not slow the tone: at 48000 Hz, waking after 12 ms makes 576 samples
            // instead of 480.
            const auto due = static_cast<std::size_t>(elapsed * sampleRate());
            block.clear();
            for (; made < due; ++made) {
                // The phase comes from the running sample number, so the wave continues without a
                // jump from block to block.
                const double t = static_cast<double>(made) / sampleRate();
                block.push_back(
                    level_ * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency_ * t)));
            }
            if (!block.empty()) {
                Deliver(block.data(), block.size());
            }
        }
    }
    double frequency_;
    float level_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace

std::unique_ptr<Microphone> Microphone::OpenDefault(int sampleRate, int lengthSeconds,
                                                    std::string* error) {
    auto microphone = std::make_unique<SdlMicrophone>(sampleRate, lengthSeconds);
    std::string why;
    if (!microphone->Open(&why)) {
        if (error) {
            *error = why;
        }
        return nullptr;
    }
    return microphone;
}

std::unique_ptr<Microphone> Microphone::OpenTone(int sampleRate, int lengthSeconds,
                                                 double frequency, float level) {
    return std::make_unique<ToneMicrophone>(sampleRate, lengthSeconds, frequency, level);
}

} // namespace lumora
