/*
 * Carries sound state between the engine's sources and the mixer, once per frame on the main
 * thread. OnFrame first applies the mixer's reports to the sources, then packs their states and
 * fresh stream sound into one MixFrame, submits it and logs sink trouble. Reports describe frames
 * submitted earlier, so they are matched by play count before they touch a source. Two tables last
 * between frames: tracks_ remembers how far each stream was read, and snapshots_ holds the clip
 * copies shared with the mixer's thread.
 */
#include "platform/audio/AudioSystem.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/audio/SoundDevice.h"
#include "platform/audio/WavFileSink.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"

namespace lumora {

// What the audio system remembers of one source between frames.
struct AudioSystem::Track {
    bool seen = false;
    std::weak_ptr<AudioClip> stream; // the streaming clip last read
    // Counts frames since the stream began, on the same scale as framesWritten; it becomes a ring
    // index only after the modulo in OnFrame.
    std::uint64_t cursor = 0;        // frames of it already taken
};

AudioSystem::AudioSystem(Runtime& runtime, std::unique_ptr<AudioMixer> mixer)
    : runtime_(runtime), mixer_(std::move(mixer)) {}

std::unique_ptr<AudioSystem> AudioSystem::Open(const AudioOptions& options, Runtime& runtime,
                                               std::string* error) {
    const int rate = AudioSettings::outputSampleRate();
    const int channels = SpeakerChannels(AudioSettings::speakerMode());
    std::shared_ptr<WavFileSink> wav;
    // The file is opened first because its failure is the one that makes Open give up; at this
    // point no device or mixer thread exists that would have to be undone.
    if (!options.outputFile.empty()) {
        std::string why;
        wav = WavFileSink::Open(options.outputFile, rate, channels, &why);
        if (!wav) {
            if (error) {
                *error = why;
            }
            return nullptr;
        }
    }
    std::shared_ptr<SoundDevice> device;
    if (options.device != "none") {
        std::string why;
        device = SoundDevice::Open(options.device, rate, channels, &why);
        if (!device) {
            Debug::LogWarning("Audio: " + why + "; the mix goes to the null sink");
        }
    }
    auto mixer = std::make_unique<AudioMixer>(rate, channels);
    if (device) {
        mixer->AddSink(device);
    }
    if (wav) {
        mixer->AddSink(wav);
    }
    std::unique_ptr<AudioSystem> system(new AudioSystem(runtime, std::move(mixer)));
    system->device_ = std::move(device);
    system->wav_ = std::move(wav);
    // Zero point of the mix: OnFrame measures every `until` from here, so it is set before the
    // hook can run.
    system->startTime_ = Time::timeAsDouble();
    AudioSystem* self = system.get();
    // The hook holds a plain pointer to the system, which is why the destructor has to take it out
    // again.
    system->hook_ = runtime.AddFrameHook(FramePhase::Render, [self] { self->OnFrame(); });
    Debug::Log("Audio: " + system->description());
    Trace::Emit("audio_started",
                {{"output", system->device_ ? system->device_->description() : "null sink"},
                 {"rate", static_cast<std::int64_t>(rate)},
                 {"channels", static_cast<std::int64_t>(channels)},
                 {"file", system->wav_ ? system->wav_->path() : std::string()}});
    return system;
}

AudioSystem::~AudioSystem() {
    // The runtime may already be gone or replaced; comparing addresses finds that out without
    // touching the object behind runtime_.
    if (hook_ != 0 && Runtime::HasCurrent() && &Runtime::Current() == &runtime_) {
        runtime_.RemoveFrameHook(hook_);
    }
    mixer_.reset(); // mixes what is left and closes the sinks
    device_.reset();
    wav_.reset();
}

void AudioSystem::Sync() {
    mixer_->Flush();
}

std::uint64_t AudioSystem::underruns() const {
    return device_ ? device_->underruns() : 0;
}

std::string AudioSystem::description() const {
    std::string text = device_ ? "sound device (" + device_->description() + ")" : "null sink";
    text += ", " + std::to_string(mixer_->sampleRate()) + " Hz, " +
            std::to_string(mixer_->channels()) + " channels";
    if (wav_) {
        text += "; mix written to " + wav_->path();
    }
    return text;
}

// Returns the copy made earlier while the clip's buffer address, length, channels and frequency
// are unchanged, and makes a new one otherwise. The table is keyed by raw address, so the weak
// pointer must also match: a new clip allocated where a dead one stood would otherwise get the old
// sound. A replaced copy lives on as long as a voice still holds it.
std::shared_ptr<const ClipSamples> AudioSystem::Samples(const std::shared_ptr<AudioClip>& clip) {
    Snapshot& snapshot = snapshots_[clip.get()];
    if (snapshot.samples && snapshot.clip.lock() == clip && snapshot.data == clip->data.data() &&
        snapshot.size == clip->data.size() && snapshot.samples->channels == clip->channels &&
        snapshot.samples->frequency == clip->frequency) {
        return snapshot.samples;
    }
    // The mixer gets a copy of its own: it reads while the main thread goes on.
    auto samples = std::make_shared<ClipSamples>();
    samples->data = clip->data;
    samples->channels = clip->channels;
    samples->frequency = clip->frequency;
    snapshot = Snapshot{clip, clip->data.data(), clip->data.size(), samples};
    return snapshot.samples;
}

void AudioSystem::OnFrame() {
    std::unordered_map<std::int64_t, VoiceReport> reports;
    for (const VoiceReport& report : mixer_->Reports()) {
        reports[report.id] = report;
    }
    MixFrame frame;
    const double elapsed = std::max(0.0, Time::timeAsDouble() - startTime_);
    // Computed from the total elapsed time instead of adding up frame lengths, so rounding errors
    // don't pile up. At 48000 Hz, 0.5 s after the start gives 24000.
    frame.until = std::llround(elapsed * mixer_->sampleRate());
    frame.listenerVolume = AudioListener::volume;
    frame.listenerPaused = AudioListener::pause;
    for (auto& [id, track] : tracks_) {
        track->seen = false;
    }
    for (AudioSource* source : runtime_.FindComponentsOfType<AudioSource>(true)) {
        const std::int64_t id = source->GetInstanceID();
        std::unique_ptr<Track>& track = tracks_[id];
        // Must be read before the track is created: the lookup above inserts an empty pointer for
        // an unknown id.
        const bool fresh = !track;
        if (fresh) {
            track = std::make_unique<Track>();
        }
        track->seen = true;
        const std::shared_ptr<AudioClip>& clip = source->clip;
        if (clip && !clip->streaming) {
            // A report from before a restart carries the old play count and is ignored, or it
            // would throw the new play back to the old position. This runs before isPlaying is
            // read below, so the effect of OnClipEnded already counts in this frame.
            if (auto it = reports.find(id);
                it != reports.end() && it->second.playCount == source->playCount()) {
                source->time = static_cast<float>(it->second.time);
                if (it->second.ended) {
                    source->OnClipEnded(it->second.playCount);
                }
            }
        }
        // A source that plays but is disabled or inactive is still submitted, with playing false,
        // so its voice keeps its place.
        const bool heard = source->isPlaying() && source->isActiveAndEnabled();
        StreamChunk chunk;
        if (clip && clip->streaming) {
            // The cursor follows the producer even while nobody listens, so that only sound
            // written from now on is ever played.
            if (track->stream.lock() != clip) {
                // A source seen for the first time starts at the producer's current count. One
                // that switches to another stream starts at 0 and so takes what the new ring still
                // holds: with 5000 frames written and room for 4000, the cursor moves up to 1000
                // below.
                track->cursor = fresh ? clip->framesWritten : 0;
                track->stream = clip;
            }
            const std::uint64_t written = clip->framesWritten;
            const auto capacity = static_cast<std::uint64_t>(std::max(0, clip->samples()));
            // Keeps the unsigned subtraction below from wrapping if the producer's count is lower
            // than the cursor.
            track->cursor = std::min(track->cursor, written);
            if (written - track->cursor > capacity) {
                track->cursor = written - capacity; // the ring has already lost the rest
            }
            // With a capacity of zero the step above has set the cursor to `written`, so this test
            // fails and the modulo below never divides by zero.
            if (heard && written > track->cursor) {
                const auto ch = static_cast<std::size_t>(clip->channels);
                chunk.id = id;
                chunk.playCount = source->playCount();
                chunk.channels = clip->channels;
                chunk.samples.resize(static_cast<std::size_t>(written - track->cursor) * ch);
                // At most two runs: up to the ring's end, then from its start.
                float* to = chunk.samples.data();
                // For a ring of 1000 frames, cursor 900 and 1200 written, the first run copies 100
                // frames from index 900 and the second 200 from index 0.
                for (std::uint64_t f = track->cursor; f < written;) {
                    const std::uint64_t at = f % capacity;
                    const std::uint64_t run = std::min(written - f, capacity - at);
                    to = std::copy_n(clip->data.data() + at * ch,
                                     static_cast<std::size_t>(run) * ch, to);
                    f += run;
                }
            }
            // Moves on even when nothing was copied, so sound written while the source was unheard
            // is dropped and not played late.
            track->cursor = written;
        }
        if (!clip || !(source->isPlaying() || source->isPaused())) {
            continue; // stopped: no voice
        }
        VoiceState voice;
        voice.id = id;
        voice.playCount = source->playCount();
        voice.playing = heard;
        voice.gain = source->mute ? 0.0f : source->volume;
        voice.pitch = source->pitch;
        voice.loop = source->loop;
        if (clip->streaming) {
            voice.streamChannels = clip->channels;
            voice.streamRate = clip->frequency;
        } else {
            voice.clip = Samples(clip);
        }
        frame.voices.push_back(std::move(voice));
        if (!chunk.samples.empty()) {
            frame.chunks.push_back(std::move(chunk));
        }
    }
    // Sources not found this frame lose their track; if one turns up again it counts as fresh.
    std::erase_if(tracks_, [](const auto& item) { return !item.second->seen; });
    // Clips are held weakly, so the table never keeps one alive; its copy goes from here once the
    // clip is gone.
    std::erase_if(snapshots_, [](const auto& item) { return item.second.clip.expired(); });
    mixer_->Submit(std::move(frame));
    Report();
}

void AudioSystem::Report() {
    for (const std::string& error : mixer_->TakeSinkErrors()) {
        Debug::LogError("Audio: " + error + "; the mix no longer goes there");
    }
    if (!device_) {
        return;
    }
    const std::uint64_t underruns = device_->underruns();
    const double now = Time::timeAsDouble();
    // The device's count is a running total, traced at most once per second of engine time. Three
    // underruns at 10.0 s are traced at once; if the total reaches 5 at 10.4 s, that waits until
    // 11.0 s. The warning is logged with the first trace alone.
    if (underruns > tracedUnderruns_ &&
        (lastUnderrunTrace_ < 0.0 || now - lastUnderrunTrace_ >= 1.0)) {
        if (tracedUnderruns_ == 0) {
            Debug::LogWarning("Audio: the sound device ran out of sound (an underrun); the "
                              "trace counts them");
        }
        Trace::Emit("audio_underrun", {{"count", static_cast<std::int64_t>(underruns)}});
        tracedUnderruns_ = underruns;
        lastUnderrunTrace_ = now;
    }
}

} // namespace lumora
