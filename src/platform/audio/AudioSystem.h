#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/audio/AudioMixer.h"

namespace lumora {

class AudioClip;
class Runtime;
class SoundDevice;
class WavFileSink;

struct AudioOptions {
    // "default" (the system's sound device), "none" (no device: the null sink), or the name
    // of a device as the sound system lists it.
    std::string device = "default";
    // A WAV file that receives the mix as well; empty for none.
    std::string outputFile;
};

// The engine's audio: every AudioSource of the run, mixed on the mixer's thread at
// AudioSettings' rate and speaker layout and sent to the sound device, or to the null sink
// where there is none (the mix then runs on the engine's clock just the same), and to a WAV
// file when asked.
//
// Main-thread side: once per frame (in the render phase, after every Update) it reads each
// source's state and the new sound of each player's stream, hands them to the mixer in one
// piece, and writes back what the mixer reports (clip times, clips that ran out). The frame
// loop never waits for the mixer or the device. Underruns of the device are counted and traced
// ("audio_underrun").
class AudioSystem {
public:
    // Null, with the reason in `error`, only when the WAV file cannot be written; a sound device
    // that does not open falls back to the null sink with a log line.
    static std::unique_ptr<AudioSystem> Open(const AudioOptions& options, Runtime& runtime,
                                             std::string* error = nullptr);
    // Mixes what is left, closes the device and finishes the WAV file.
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Blocks until the mix has caught up with the last frame and the sinks have it (tests,
    // benchmarks, and the end of a run); the frame loop itself never calls it.
    void Sync();

    int sampleRate() const { return mixer_->sampleRate(); }
    int channels() const { return mixer_->channels(); }
    bool deviceOpen() const { return device_ != nullptr; }
    std::uint64_t underruns() const;
    MixerStats stats() const { return mixer_->stats(); }
    // Where the sound goes, for the viewer's summary.
    std::string description() const;
    // Another consumer of the mix, such as a recorder's sound input.
    void AddSink(std::shared_ptr<AudioSink> sink) { mixer_->AddSink(std::move(sink)); }

private:
    struct Track;
    AudioSystem(Runtime& runtime, std::unique_ptr<AudioMixer> mixer);
    void OnFrame();
    void ApplyReports();
    std::shared_ptr<const ClipSamples> Samples(const std::shared_ptr<AudioClip>& clip);
    void Report();

    Runtime& runtime_;
    std::uint64_t hook_ = 0;
    double startTime_ = 0.0;
    std::unique_ptr<AudioMixer> mixer_;
    std::shared_ptr<SoundDevice> device_;
    std::shared_ptr<WavFileSink> wav_;
    std::string outputName_;
    std::map<std::int64_t, std::unique_ptr<Track>> tracks_;
    struct Snapshot {
        std::weak_ptr<AudioClip> clip;
        const float* data = nullptr;
        std::size_t size = 0;
        std::shared_ptr<const ClipSamples> samples;
    };
    std::map<const AudioClip*, Snapshot> snapshots_;
    std::uint64_t tracedUnderruns_ = 0;
    double lastUnderrunTrace_ = -1.0;
};

} // namespace lumora
