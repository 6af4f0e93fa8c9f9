/*
 * Mixes clips and live streams into blocks of float samples on a thread of its own and writes each
 * block to the sinks. The caller submits frames that carry the full list of voices, new stream
 * sound and the output position to reach. They pass through a bounded queue, and those that find
 * it full are merged into one waiting frame. The thread brings its voices in line with the frame,
 * mixes up to that position, then publishes reports and statistics under the mutex. Voices, the
 * sink list and the block buffer belong to the thread and are used without a lock.
 */
#include "platform/audio/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

namespace lumora {
namespace {

constexpr int kMaxChannels = 8;
// How long the limiter takes to give back its gain after a peak.
constexpr double kLimiterReleaseSeconds = 0.05;
// A stream whose producer runs ahead for longer than this loses the oldest of its sound.
constexpr double kStreamMaxPending = 0.5;

// Processor time of the calling thread alone, so it has to be called on the thread being measured.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Adds one source frame to one output frame: same layouts channel by channel, mono to the
// front pair, anything to mono as the mean of its front pair, otherwise the common channels.
inline void AddFrame(float* out, int outChannels, const float* in, int inChannels, float gain) {
    if (inChannels == outChannels) {
        for (int c = 0; c < outChannels; ++c) {
            out[c] += in[c] * gain;
        }
    } else if (inChannels == 1) {
        const int n = std::min(outChannels, 2);
        for (int c = 0; c < n; ++c) {
            out[c] += in[0] * gain;
        }
    } else if (outChannels == 1) {
        // Mono input was handled above, so there are at least two channels to read here. A pair of
        // 0.8 and 0.4 gives 0.6 at gain 1.
        out[0] += 0.5f * (in[0] + in[1]) * gain;
    } else {
        const int n = std::min(inChannels, outChannels);
        for (int c = 0; c < n; ++c) {
            out[c] += in[c] * gain;
        }
    }
}

// Adds a run of source frames; the gain of frame k is gain + gainStep * (k + 1).
void AddRun(float* out, int outChannels, const float* in, int inChannels, std::size_t frames,
            float gain, float gainStep) {
    // With equal layouts and a steady gain the frame boundaries do not matter, so the run is
    // treated as one flat array. A ramp needs the frame by frame path below: gain 0 with step 0.25
    // gives 0.25, 0.5, 0.75 and 1 over four frames.
    if (inChannels == outChannels && gainStep == 0.0f) {
        const std::size_t count = frames * static_cast<std::size_t>(outChannels);
        for (std::size_t j = 0; j < count; ++j) {
            out[j] += in[j] * gain;
        }
        return;
    }
    for (std::size_t k = 0; k < frames; ++k) {
        AddFrame(out + k * static_cast<std::size_t>(outChannels), outChannels,
                 in + k * static_cast<std::size_t>(inChannels), inChannels,
                 gain + gainStep * static_cast<float>(k + 1));
    }
}

} // namespace

// What the mixer thread remembers of one voice between frames. A voice plays either a clip, by
// position, or a stream, from pending; UpdateVoices decides which from whether the submitted state
// has a clip.
struct AudioMixer::Voice {
    std::int64_t id = 0;
    std::uint32_t playCount = 0;
    bool playing = false;
    bool ended = false;
    float gain = 1.0f;
    float appliedGain = 1.0f; // the gain at the end of the last block; changes ramp from it
    float pitch = 1.0f;
    bool loop = false;
    // Set anew in each UpdateVoices; voices the frame did not list are removed by it.
    bool seen = false;
    // A clip and the place in it, in the clip's frames.
    std::shared_ptr<const ClipSamples> clip;
    // Fractional, since pitch and differing rates move it by less or more than one frame at a
    // time.
    double position = 0.0;
    // A stream: what its producer sent that has not been played yet.
    bool stream = false;
    int channels = 0;
    int rate = 0;
    std::vector<float> pending; // interleaved
    std::size_t head = 0;       // frames of `pending` already played
    double fraction = 0.0;      // between pending frames, when the stream's rate differs
    bool primed = false;        // playing from pending; false until sound arrives again
    std::size_t delay = 0;      // silent frames still to go before the stream is heard

    // Whole frames still to be played: 12 stereo samples with head at 2 leave 4. The channel count
    // is 0 until the voice first becomes a stream, hence the check before dividing.
    std::size_t PendingFrames() const {
        return channels > 0 ? pending.size() / static_cast<std::size_t>(channels) - head : 0;
    }
    // Clearing primed as well makes the stream wait out the cushion again before its next sound is
    // heard.
    void DropPending() {
        pending.clear();
        head = 0;
        fraction = 0.0;
        primed = false;
        delay = 0;
    }
    // Erasing moves all the remaining samples, so playing only advances head and Process calls
    // this once per frame, after its blocks.
    void Compact() {
        if (head > 0) {
            pending.erase(pending.begin(),
                          pending.begin() + static_cast<std::ptrdiff_t>(
                                                head * static_cast<std::size_t>(channels)));
            head = 0;
        }
    }
};

// The rate is held to at least 8000 and the channels to 1 to 8, so later divisions and buffer
// sizes can rely on them. The thread starts last, when all it uses has been set up.
AudioMixer::AudioMixer(int sampleRate, int channels)
    : rate_(std::max(8000, sampleRate)), channels_(std::clamp(channels, 1, kMaxChannels)),
      block_(static_cast<std::size_t>(kBlockFrames) * static_cast<std::size_t>(channels_)),
      scratch_(kMaxChannels) {
    // The share of the missing gain given back per frame. At 48000 Hz that is 1 - exp(-1/2400),
    // about 0.00042, so after 2400 frames (50 ms) some 37 percent of the gap is left.
    limiterRelease_ = static_cast<float>(1.0 - std::exp(-1.0 / (kLimiterReleaseSeconds * rate_)));
    thread_ = std::thread([this] { Run(); });
}

// Flush comes first so that all submitted sound is mixed, including a frame still waiting for
// room. Run then sees stop_ with an empty queue, leaves its loop and closes the sinks before the
// join returns.
AudioMixer::~AudioMixer() {
    Flush();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    workCv_.notify_all();
    thread_.join();
}

// The sink is only parked here; the mixer thread moves it into its own list, which is why that
// list needs no lock.
void AudioMixer::AddSink(std::shared_ptr<AudioSink> sink) {
    if (!sink) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        newSinks_.push_back(std::move(sink));
    }
    workCv_.notify_one();
}

// Voice states are complete snapshots, so the newer list replaces the older one. Stream chunks are
// pieces of sound and are appended in order, since dropping the older ones would leave a hole.
void AudioMixer::Merge(MixFrame& into, MixFrame&& next) {
    into.until = std::max(into.until, next.until);
    into.listenerVolume = next.listenerVolume;
    into.listenerPaused = next.listenerPaused;
    into.voices = std::move(next.voices);
    for (StreamChunk& chunk : next.chunks) {
        into.chunks.push_back(std::move(chunk));
    }
}

// Does not wait for the mixer to catch up. waiting_ is read here without the mutex, so Submit and
// Flush must be called from the same thread.
void AudioMixer::Submit(MixFrame frame) {
    if (waiting_) {
        // If a frame is already waiting, the queue was full last time. Joining the new one to it
        // keeps the order and holds the backlog to a single frame.
        Merge(*waiting_, std::move(frame));
        std::lock_guard lock(mutex_);
        ++stats_.framesMerged;
    } else {
        waiting_ = std::move(frame);
    }
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kQueueFrames) {
            return; // the mixer is behind; this frame goes with the next one
        }
        queue_.push_back(std::move(*waiting_));
        waiting_.reset();
    }
    workCv_.notify_one();
}

// Returns once everything submitted so far is mixed and written. The waiting frame needs room in
// the queue first, and waiting on roomCv_ releases the mutex so that the thread can take a frame
// out.
void AudioMixer::Flush() {
    std::unique_lock lock(mutex_);
    if (waiting_) {
        roomCv_.wait(lock, [this] { return queue_.size() < kQueueFrames; });
        queue_.push_back(std::move(*waiting_));
        waiting_.reset();
        workCv_.notify_one();
    }
    // An empty queue is not enough: the last frame may have been taken out but still be in the
    // mix, which busy_ shows.
    doneCv_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::vector<VoiceReport> AudioMixer::Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

MixerStats AudioMixer::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

std::vector<std::string> AudioMixer::TakeSinkErrors() {
    std::lock_guard lock(mutex_);
    // The list is emptied as it is handed over, so each error is reported once.
    return std::exchange(sinkErrors_, {});
}

void AudioMixer::Run() {
    for (;;) {
        MixFrame frame;
        std::vector<std::shared_ptr<AudioSink>> added;
        {
            std::unique_lock lock(mutex_);
            workCv_.wait(lock, [this] { return stop_ || !queue_.empty() || !newSinks_.empty(); });
            added.swap(newSinks_);
            // Queued frames go before stop_, so the thread ends only when none are left. A wake-up
            // for a new sink alone just adopts it and waits again.
            if (queue_.empty()) {
                sinks_.insert(sinks_.end(), added.begin(), added.end());
                if (stop_) {
                    break;
                }
                continue;
            }
            frame = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the removal, so that Flush cannot see an empty queue
            // while this frame is still to be mixed.
            busy_ = true;
        }
        roomCv_.notify_one();
        // Sinks added meanwhile join before Process and so already receive this frame's blocks.
        sinks_.insert(sinks_.end(), added.begin(), added.end());

        Process(frame);
        // All of the thread's time so far, its waking up included.
        local_.cpuSeconds = ThreadCpuSeconds();

        // Built before taking the lock, from voices only this thread touches, so callers of
        // Reports are held up just for the swap.
        std::vector<VoiceReport> reports;
        reports.reserve(voices_.size());
        for (const auto& voice : voices_) {
            VoiceReport report;
            report.id = voice->id;
            report.playCount = voice->playCount;
            report.ended = voice->ended;
            if (voice->clip && voice->clip->frequency > 0) {
                // Seconds into the clip at its own rate, whatever the pitch: position 22050 in a
                // 44100 Hz clip is 0.5. Streams keep the report's default time.
                report.time = voice->position / voice->clip->frequency;
            }
            reports.push_back(report);
        }
        {
            std::lock_guard lock(mutex_);
            reports_ = std::move(reports);
            // framesMerged is counted by Submit and the rest by this thread, so it is carried over
            // when the local figures replace the shared ones. busy_ falls under the same lock, so
            // after Flush the reports already cover the last frame.
            const std::uint64_t merged = stats_.framesMerged;
            stats_ = local_;
            stats_.framesMerged = merged;
            busy_ = false;
        }
        doneCv_.notify_all();
    }
    for (const auto& sink : sinks_) {
        sink->Close();
    }
    sinks_.clear();
}

// Applies the voice changes, then mixes until the frame's position is reached. That position is
// absolute, counted in output frames since the start, so a frame that asks for no more than was
// already mixed still updates the voices but writes no sound.
void AudioMixer::Process(MixFrame& frame) {
    UpdateVoices(frame);
    const std::int64_t start = position_;
    while (position_ < frame.until) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(kBlockFrames, frame.until - position_));
        MixBlock(n);
        WriteSinks(block_.data(), n);
        position_ += static_cast<std::int64_t>(n);
    }
    local_.framesMixed = position_;
    if (position_ == start) {
        return;
    }
    // A stream whose producer got ahead (its sound came late, then all at once) is brought
    // back to its usual delay, so that sound and picture never drift apart.
    const std::size_t keep = static_cast<std::size_t>(std::lround(kStreamCushion * rate_));
    // Sound is dropped only when the backlog exceeds the cushion by this slack, and then right
    // down to the cushion. Small jitter in the producer therefore causes no skips.
    const std::size_t slack = static_cast<std::size_t>(std::lround(kStreamSlack * rate_));
    for (const auto& voice : voices_) {
        if (voice->stream && voice->primed && voice->PendingFrames() > keep + slack) {
            const std::size_t drop = voice->PendingFrames() - keep;
            voice->head += drop;
            local_.streamSkips += drop;
        }
        if (voice->stream) {
            voice->Compact();
        }
    }
}

// Brings voices_ in line with the frame's snapshot and then files its stream chunks. The voices go
// first, so a chunk can belong to a stream that first appears in the same frame.
void AudioMixer::UpdateVoices(MixFrame& frame) {
    listenerGain_ = std::clamp(frame.listenerVolume, 0.0f, 1.0f);
    listenerPaused_ = frame.listenerPaused;
    for (const auto& voice : voices_) {
        voice->seen = false;
    }
    for (const VoiceState& state : frame.voices) {
        auto it = std::find_if(voices_.begin(), voices_.end(),
                               [&](const auto& v) { return v->id == state.id; });
        Voice* voice = nullptr;
        bool restart = false;
        if (it == voices_.end()) {
            voices_.push_back(std::make_unique<Voice>());
            voice = voices_.back().get();
            voice->id = state.id;
            restart = true;
        } else {
            voice = it->get();
            // A new play count, a change between clip and stream, or another clip starts the voice
            // over. Other changes, such as gain, pitch or pausing, leave its place untouched.
            restart = voice->playCount != state.playCount || voice->stream != !state.clip ||
                      (state.clip && voice->clip != state.clip);
        }
        voice->seen = true;
        if (restart) {
            voice->playCount = state.playCount;
            voice->position = 0.0;
            voice->ended = false;
            // A fresh start takes its gain at once; a ramp from the previous sound's gain would
            // blur the first block.
            voice->appliedGain = std::clamp(state.gain, 0.0f, 1.0f);
            voice->DropPending();
        }
        voice->playing = state.playing;
        voice->gain = std::clamp(state.gain, 0.0f, 1.0f);
        // The lower limit is above zero, so pitch can slow a clip but neither stop it nor turn it
        // round.
        voice->pitch = std::clamp(state.pitch, 1.0f / 16.0f, 16.0f);
        voice->loop = state.loop;
        voice->clip = state.clip;
        voice->stream = !state.clip;
        if (voice->stream) {
            const int channels = std::clamp(state.streamChannels, 1, kMaxChannels);
            // Pending samples are interleaved by the old channel count and would be misread under
            // a new one.
            if (channels != voice->channels) {
                voice->DropPending();
                voice->channels = channels;
            }
            voice->rate = state.streamRate > 0 ? state.streamRate : rate_;
            // A paused stream is silent and its producer's clock stands still: nothing kept
            // from before the pause would match the picture after it.
            if (!voice->playing || listenerPaused_) {
                voice->DropPending();
            }
        }
    }
    std::erase_if(voices_, [](const auto& v) { return !v->seen; });

    // Counted in output frames: 24000 at 48000 Hz. A backlog of 30000 loses its oldest 6000.
    const auto maxPending = static_cast<std::size_t>(kStreamMaxPending * rate_);
    for (StreamChunk& chunk : frame.chunks) {
        auto it = std::find_if(voices_.begin(), voices_.end(),
                               [&](const auto& v) { return v->id == chunk.id; });
        if (it == voices_.end()) {
            continue;
        }
        Voice& voice = **it;
        // A play count that differs marks sound from an earlier start of the stream, which can
        // arrive late through a merged frame.
        if (!voice.stream || !voice.playing || listenerPaused_ ||
            voice.playCount != chunk.playCount || chunk.channels != voice.channels) {
            continue; // sound nobody hears
        }
        voice.pending.insert(voice.pending.end(), chunk.samples.begin(), chunk.samples.end());
        if (voice.PendingFrames() > maxPending) {
            const std::size_t drop = voice.PendingFrames() - maxPending;
            voice.head += drop;
            local_.streamSkips += drop;
        }
    }
}

// Fills the first `frames` frames of block_, which must not be more than kBlockFrames; Process
// sees to that. While the listener is paused no voice moves on, but the silent block still goes to
// the sinks and keeps their time running.
void AudioMixer::MixBlock(std::size_t frames) {
    float* out = block_.data();
    std::fill(out, out + frames * static_cast<std::size_t>(channels_), 0.0f);
    if (!listenerPaused_) {
        for (const auto& voice : voices_) {
            if (!voice->playing || voice->ended) {
                continue;
            }
            // The gain moves evenly from the last block's value to the new one, which avoids the
            // click of a sudden step.
            const float from = voice->appliedGain;
            const float to = voice->gain;
            if (voice->stream) {
                MixStream(*voice, out, frames, from, to);
            } else {
                MixClip(*voice, out, frames, from, to);
            }
            voice->appliedGain = to;
        }
    }
    // The listener's volume, then the limiter: a sum louder than full scale is turned down,
    // never clipped or wrapped.
    const float from = appliedListenerGain_;
    const float to = listenerGain_;
    const auto total = static_cast<float>(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Counting from i + 1 makes the last frame land on the target: from 0 to 1 over four
        // frames gives 0.25, 0.5, 0.75 and 1.
        const float g = from + (to - from) * (static_cast<float>(i + 1) / total);
        float* frame = out + i * static_cast<std::size_t>(channels_);
        for (int c = 0; c < channels_; ++c) {
            frame[c] *= g;
        }
    }
    appliedListenerGain_ = to;
    Limit(out, frames);
}

// Adds one clip to the block, starting at its position and stopping early if it ends. An ended
// voice stays in the list, silent, so that its report can say so until the caller drops or
// restarts it.
void AudioMixer::MixClip(Voice& voice, float* out, std::size_t frames, float gainFrom,
                         float gainTo) {
    const ClipSamples& clip = *voice.clip;
    const std::size_t length = clip.frames();
    const int inChannels = std::min(clip.channels, kMaxChannels);
    if (length == 0 || clip.channels <= 0) {
        voice.ended = true;
        return;
    }
    const auto stride = static_cast<std::size_t>(clip.channels);
    const auto outStride = static_cast<std::size_t>(channels_);
    // Clip frames per output frame: a 44100 Hz clip at pitch 1 in a 48000 Hz mix moves by 0.91875.
    const double step = static_cast<double>(voice.pitch) * clip.frequency / rate_;
    const float gainStep = (gainTo - gainFrom) / static_cast<float>(frames);
    float* sample = scratch_.data();
    for (std::size_t i = 0; i < frames;) {
        if (voice.position >= static_cast<double>(length)) {
            if (!voice.loop) {
                voice.ended = true;
                return;
            }
            // The overshoot is kept rather than reset to 0, so loops stay in time: position 1000.5
            // in a clip of 1000 frames goes on at 0.5.
            voice.position = std::fmod(voice.position, static_cast<double>(length));
        }
        const auto index = static_cast<std::size_t>(voice.position);
        const float gain = gainFrom + gainStep * static_cast<float>(i);
        // No interpolation is needed when the step is exactly one frame and the position is whole.
        // A run stops at the clip's end, and the top of the loop then decides between wrapping and
        // ending.
        if (step == 1.0 && static_cast<double>(index) == voice.position &&
            stride == static_cast<std::size_t>(inChannels)) {
            // The clip at the output's rate: whole runs of it, up to its end.
            const std::size_t run = std::min(frames - i, length - index);
            AddRun(out + i * outStride, channels_, clip.data.data() + index * stride, inChannels,
                   run, gain, gainStep);
            voice.position += static_cast<double>(run);
            i += run;
            continue;
        }
        const float frac = static_cast<float>(voice.position - static_cast<double>(index));
        const float* a = clip.data.data() + index * stride;
        // The last frame has no successor: a looping clip blends towards its first frame, so the
        // seam is smooth, and one that ends holds its last value.
        const float* b = index + 1 < length ? a + stride : voice.loop ? clip.data.data() : a;
        for (int c = 0; c < inChannels; ++c) {
            sample[c] = a[c] + (b[c] - a[c]) * frac;
        }
        AddFrame(out + i * outStride, channels_, sample, inChannels, gain + gainStep);
        voice.position += step;
        ++i;
    }
}

// Adds one stream to the block from its pending sound. After a start or a gap it first lets a
// cushion of silence pass, during which more sound can gather to cover uneven delivery.
void AudioMixer::MixStream(Voice& voice, float* out, std::size_t frames, float gainFrom,
                           float gainTo) {
    if (!voice.primed) {
        if (voice.PendingFrames() == 0) {
            return;
        }
        voice.primed = true;
        voice.fraction = 0.0;
        voice.delay = static_cast<std::size_t>(std::lround(kStreamCushion * rate_));
    }
    const auto stride = static_cast<std::size_t>(voice.channels);
    const auto outStride = static_cast<std::size_t>(channels_);
    const float gainStep = (gainTo - gainFrom) / static_cast<float>(frames);
    // The delay can span several blocks: with 1500 frames to go and a block of 1000, this block
    // stays silent and 500 are left for the next.
    std::size_t i = std::min(voice.delay, frames);
    voice.delay -= i;
    std::size_t available = voice.PendingFrames();
    if (voice.rate == rate_) {
        const std::size_t run = std::min(frames - i, available);
        AddRun(out + i * outStride, channels_, voice.pending.data() + voice.head * stride,
               voice.channels, run, gainFrom + gainStep * static_cast<float>(i), gainStep);
        voice.head += run;
        i += run;
    } else {
        // Stream frames per output frame. At 44100 into 48000 it is 0.91875, so the fraction runs
        // 0, 0.91875, then 1.8375, of which one whole frame goes to head and 0.8375 stays.
        const double step = static_cast<double>(voice.rate) / rate_;
        float* sample = scratch_.data();
        // Each output frame blends two neighbouring stream frames, so a single one left over waits
        // for the next sound to arrive.
        for (; i < frames && available >= 2; ++i) {
            const float* a = voice.pending.data() + voice.head * stride;
            const auto frac = static_cast<float>(voice.fraction);
            for (int c = 0; c < voice.channels; ++c) {
                sample[c] = a[c] + (a[stride + static_cast<std::size_t>(c)] - a[c]) * frac;
            }
            AddFrame(out + i * outStride, channels_, sample, voice.channels,
                     gainFrom + gainStep * static_cast<float>(i + 1));
            voice.fraction += step;
            const auto whole = static_cast<std::size_t>(voice.fraction);
            voice.head += whole;
            available -= std::min(available, whole);
            voice.fraction -= static_cast<double>(whole);
        }
    }
    // Running dry counts the missing frames as a gap; the silence of the cushion above is not
    // included.
    if (i < frames) {
        local_.streamGaps += frames - i;
        voice.primed = false; // heard again, after the cushion, when sound comes
    }
}

// Scales each frame by one gain for all its channels, which keeps the balance between them. A peak
// of 2.0 sets the gain to 0.5 at once; the next quiet frame at 48000 Hz gets about 0.5002, and so
// on back towards 1. The gain carries over between blocks.
void AudioMixer::Limit(float* out, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        float* frame = out + i * static_cast<std::size_t>(channels_);
        float peak = 0.0f;
        for (int c = 0; c < channels_; ++c) {
            peak = std::max(peak, std::abs(frame[c]));
        }
        // Instant attack, so no sample ever passes full scale; a smooth release after it.
        const float need = peak > 1.0f ? 1.0f / peak : 1.0f;
        limiterGain_ = std::min(need, limiterGain_ + (1.0f - limiterGain_) * limiterRelease_);
        if (limiterGain_ > 0.99999f) {
            limiterGain_ = 1.0f; // the release only ever comes close
        }
        if (limiterGain_ < 1.0f) {
            for (int c = 0; c < channels_; ++c) {
                frame[c] *= limiterGain_;
            }
            ++local_.limitedFrames;
        }
    }
}

// Hands the block to each sink in turn on the mixer thread, so a sink that blocks in Write holds
// back the others and the mix. A Write that returns false takes the sink out of the list for good.
void AudioMixer::WriteSinks(const float* out, std::size_t frames) {
    for (auto it = sinks_.begin(); it != sinks_.end();) {
        if ((*it)->Write(out, frames)) {
            ++it;
            continue;
        }
        // The error text and the released flag are read before the sink is closed. A released sink
        // goes quietly; any other leaves a message for TakeSinkErrors.
        std::string error = (*it)->error();
        const bool released = (*it)->released();
        (*it)->Close();
        if (!released) {
            std::lock_guard lock(mutex_);
            sinkErrors_.push_back(error.empty() ? "the sink failed" : std::move(error));
        }
        it = sinks_.erase(it);
    }
}

} // namespace lumora
