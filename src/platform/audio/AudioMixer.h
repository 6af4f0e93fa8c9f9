#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioSink.h"

namespace lumora {

// A clip's samples as the mixer holds them: never changed once handed over.
struct ClipSamples {
    std::vector<float> data; // interleaved
    int channels = 1;
    int frequency = 48000;
    std::size_t frames() const {
        return channels > 0 ? data.size() / static_cast<std::size_t>(channels) : 0;
    }
};

// One source as the main thread saw it at the end of a frame.
struct VoiceState {
    std::int64_t id = 0;
    std::uint32_t playCount = 0; // another count restarts the voice
    bool playing = false;        // false: paused, keeping its place
    float gain = 1.0f;           // the source's volume, zero when muted
    float pitch = 1.0f;          // clips only; a player's stream keeps its own pace
    bool loop = false;
    std::shared_ptr<const ClipSamples> clip; // null for a stream
    int streamChannels = 0;                  // a stream's format
    int streamRate = 0;
};

// Sound a stream's producer wrote during the frame.
struct StreamChunk {
    std::int64_t id = 0;
    std::uint32_t playCount = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
};

// What the mixer needs for one frame: the sources' states and new stream sound, and how far
// the engine's clock has gone (in output frames since the mix began).
struct MixFrame {
    std::int64_t until = 0;
    float listenerVolume = 1.0f;
    bool listenerPaused = false;
    std::vector<VoiceState> voices; // every source playing or paused; the others are silent
    std::vector<StreamChunk> chunks;
};

// The mixer's latest word on a clip voice.
struct VoiceReport {
    std::int64_t id = 0;
    std::uint32_t playCount = 0;
    double time = 0.0; // seconds into the clip
    bool ended = false;
};

struct MixerStats {
    std::int64_t framesMixed = 0;
    double cpuSeconds = 0.0;         // the mixer thread's processor time
    std::uint64_t framesMerged = 0;  // frames merged into the next while the queue was full
    std::uint64_t streamGaps = 0;    // output frames a playing stream had no sound for
    std::uint64_t streamSkips = 0;   // stream frames dropped to keep a stream's delay bounded
    std::uint64_t limitedFrames = 0; // output frames the limiter turned down
};

// Mixes the engine's audio sources on a thread of its own. The main thread hands over one
// MixFrame per frame (Submit) and reads back reports; the mixer never sees an engine object.
// It mixes up to each frame's `until`, so the mix runs on the engine's clock whatever the
// sinks are, and a change made during a frame is heard from that frame's mix period on.
class AudioMixer {
public:
    AudioMixer(int sampleRate, int channels);
    // Mixes what was submitted, closes the sinks and joins the thread.
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    int sampleRate() const { return rate_; }
    int channels() const { return channels_; }

    // Any thread. The sink receives the mix from the next mixed block on.
    void AddSink(std::shared_ptr<AudioSink> sink);
    // Main thread, once per frame. Never waits: while the mixer's queue is full the frame is
    // merged into the next one (states replaced, stream sound appended).
    void Submit(MixFrame frame);
    // Waits until everything submitted has been mixed and written to the sinks.
    void Flush();

    std::vector<VoiceReport> Reports() const;
    MixerStats stats() const;
    // Sinks that failed since the last call, each with its error.
    std::vector<std::string> TakeSinkErrors();

    // Streams start this far behind their producer, so that frames of slightly different
    // lengths never leave a gap; their delay is kept under kStreamCushion + kStreamSlack.
    static constexpr double kStreamCushion = 0.002;
    static constexpr double kStreamSlack = 0.010;
    static constexpr int kBlockFrames = 512;
    static constexpr std::size_t kQueueFrames = 16;

private:
    struct Voice;
    void Run();
    void Process(MixFrame& frame);
    void UpdateVoices(MixFrame& frame);
    void MixBlock(std::size_t frames);
    void MixClip(Voice& voice, float* out, std::size_t frames, float gainFrom, float gainTo);
    void MixStream(Voice& voice, float* out, std::size_t frames, float gainFrom, float gainTo);
    void Limit(float* out, std::size_t frames);
    void WriteSinks(const float* out, std::size_t frames);
    static void Merge(MixFrame& into, MixFrame&& next);

    const int rate_;
    const int channels_;

    mutable std::mutex mutex_;
    std::condition_variable workCv_;
    std::condition_variable roomCv_;
    std::condition_variable doneCv_;
    std::deque<MixFrame> queue_;
    std::optional<MixFrame> waiting_; // main thread only: the frame the full queue refused
    std::vector<std::shared_ptr<AudioSink>> newSinks_;
    std::vector<VoiceReport> reports_;
    std::vector<std::string> sinkErrors_;
    MixerStats stats_;
    bool busy_ = false;
    bool stop_ = false;

    // Mixer thread only.
    std::vector<std::unique_ptr<Voice>> voices_;
    std::vector<std::shared_ptr<AudioSink>> sinks_;
    std::vector<float> block_;
    std::vector<float> scratch_;
    std::int64_t position_ = 0;
    float listenerGain_ = 1.0f;
    float appliedListenerGain_ = 1.0f;
    bool listenerPaused_ = false;
    float limiterGain_ = 1.0f;
    float limiterRelease_ = 0.0f;
    MixerStats local_;

    std::thread thread_;
};

} // namespace lumora
