#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumora {

class AudioSink;

// A microphone recording into a looping clip: `lengthSeconds` of mono sound at `sampleRate`,
// written round and round, with the write position (in samples) telling how far it has come;
// 0 until the first samples arrive. A listener, when set, gets every block as it comes, on the
// capture thread (a recorder's sound input).
class Microphone {
public:
    virtual ~Microphone() = default;

    // The default capture device through SDL2 (PulseAudio or ALSA underneath); null with the
    // reason in *error when the machine has none or it does not open.
    static std::unique_ptr<Microphone> OpenDefault(int sampleRate, int lengthSeconds,
                                                   std::string* error = nullptr);
    // A generated tone in real time on its own thread, for machines without a capture device.
    static std::unique_ptr<Microphone> OpenTone(int sampleRate, int lengthSeconds,
                                                double frequency = 440.0, float level = 0.3f);

    int sampleRate() const { return sampleRate_; }
    std::size_t Position() const;
    // Copies the clip's samples (oldest first) into `out`.
    void CopyClip(std::vector<float>& out) const;
    void SetListener(std::shared_ptr<AudioSink> listener);
    // Stops capturing; the clip keeps what it has.
    virtual void End() = 0;
    virtual std::string description() const = 0;

protected:
    Microphone(int sampleRate, int lengthSeconds);
    // From the capture thread.
    void Deliver(const float* samples, std::size_t count);

private:
    int sampleRate_;
    std::vector<float> clip_;
    std::atomic<std::size_t> written_{0};
    mutable std::mutex mutex_;
    std::shared_ptr<AudioSink> listener_;
};

} // namespace lumora
