/*
 * Keeps a media player's latest sound in a ring of interleaved frames, which is also the looping
 * clip of an AudioSource. Write appends frames and Read copies them out for a caller with its own
 * cursor; both count frames since the ring was made and take the count modulo the capacity to find
 * the slot. OnPlaybackChanged makes the source follow the player.
 */
#include "platform/video/AudioOutput.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/GameObject.h"
#include "platform/video/MediaPlayer.h"

namespace lumora {

void AudioOutput::Awake() {
    AudioSource* source = GetComponent<AudioSource>();
    if (!source) {
        source = &gameObject().AddComponent<AudioSource>();
        source->playOnAwake = false;
    }
    // Stored before EnsureFormat, which hands the new clip to source_.
    source_ = source;
    EnsureFormat(2, AudioSettings::outputSampleRate());
}

void AudioOutput::OnDestroy() {
    // Detaches only if the player still points here, so another output that has taken over keeps
    // its place.
    if (MediaPlayer* player = player_.TryGet(); player && player->audioOutput() == this) {
        player->SetAudioOutput(nullptr);
    }
}

void AudioOutput::ChangeMediaPlayer(MediaPlayer* player) {
    if (MediaPlayer* previous = player_.TryGet();
        previous && previous != player && previous->audioOutput() == this) {
        previous->SetAudioOutput(nullptr);
    }
    player_ = player;
    if (player) {
        player->SetAudioOutput(this);
    }
}

void AudioOutput::EnsureFormat(int channels, int sampleRate) {
    channels = std::max(1, channels);
    sampleRate = std::max(1, sampleRate);
    // Half a second at 48000 Hz would give 24000 frames; the minimum of one keeps the modulo in
    // Write valid.
    const auto capacity = static_cast<std::size_t>(
        std::max(1L, std::lround(static_cast<double>(bufferSeconds) * sampleRate)));
    if (clip_ && channels == channels_ && sampleRate == sampleRate_ &&
        capacity == capacityFrames_) {
        return;
    }
    channels_ = channels;
    sampleRate_ = sampleRate;
    capacityFrames_ = capacity;
    // A new ring restarts the count and drops the sound held so far; Read pulls an older cursor
    // back into range.
    written_ = 0;
    // The ring is the source's clip: a looping clip holding the latest sound.
    clip_ = AudioClip::Create(gameObject().name() + " sound", static_cast<int>(capacity), channels,
                              sampleRate);
    clip_->streaming = true;
    if (AudioSource* source = source_.TryGet()) {
        source->clip = clip_;
        source->loop = true;
    }
}

void AudioOutput::Write(const float* interleaved, std::size_t frames, int channels, int sampleRate,
                        float gain) {
    if (frames == 0 || channels <= 0) {
        return;
    }
    EnsureFormat(channels, sampleRate);
    float* ring = clip_->data.data();
    for (std::size_t i = 0; i < frames; ++i) {
        // When more frames come than the ring holds, later ones overwrite earlier ones in the same
        // call and the newest remain.
        float* slot =
            ring + ((written_ + i) % capacityFrames_) * static_cast<std::size_t>(channels);
        const float* in = interleaved + i * static_cast<std::size_t>(channels);
        for (int c = 0; c < channels; ++c) {
            // Bit c keeps channel c: mask 5 keeps channels 0 and 2. From channel 31 on the sign
            // decides, so the shift stays in range and mask -1 keeps all.
            const bool kept = c >= 31 ? channelMask < 0 : ((channelMask >> c) & 1) != 0;
            slot[c] = kept ? in[c] * gain : 0.0f;
        }
    }
    written_ += frames;
    clip_->framesWritten = written_;
}

std::size_t AudioOutput::Read(std::uint64_t& cursor, float* out, std::size_t maxFrames) const {
    if (!clip_ || capacityFrames_ == 0) {
        return 0;
    }
    // A reader that fell behind skips the overwritten frames: with capacity 1000 and 2500 written,
    // a cursor of 1200 moves to 1500.
    const std::uint64_t oldest = written_ > capacityFrames_ ? written_ - capacityFrames_ : 0;
    if (cursor < oldest) {
        cursor = oldest;
    }
    if (cursor > written_) {
        cursor = written_;
    }
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(maxFrames, written_ - cursor));
    const auto ch = static_cast<std::size_t>(channels_);
    const float* ring = clip_->data.data();
    for (std::size_t i = 0; i < count; ++i) {
        const float* slot = ring + ((cursor + i) % capacityFrames_) * ch;
        std::copy_n(slot, ch, out + i * ch);
    }
    cursor += count;
    return count;
}

void AudioOutput::OnPlaybackChanged(bool playing, bool rewound) {
    AudioSource* source = source_.TryGet();
    if (!source) {
        return;
    }
    if (playing) {
        if (source->isPlaying()) {
            return;
        }
        // Resume where a pause left the source; a fresh start otherwise.
        source->UnPause();
        // UnPause resumes only a paused source, so one that was stopped or never started still
        // needs Play.
        if (!source->isPlaying()) {
            source->Play();
        }
    } else if (rewound) {
        source->Stop();
    } else {
        source->Pause();
    }
}

} // namespace lumora
