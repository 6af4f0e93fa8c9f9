/*
 * Keeps the playback state of sound sources as flags, a position and a play count; nothing here
 * produces sound, the audio system reads the state and reports back through OnClipEnded.
 */
#include "platform/engine/Audio.h"

namespace lumora {

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, int lengthSamples, int channels,
                                             int frequency) {
    auto clip = std::make_shared<AudioClip>();
    clip->name = std::move(name);
    clip->channels = channels;
    clip->frequency = frequency;
    // Starts silent. The length counts frames, so 100 with 2 channels allocates 200 floats;
    // neither number may be negative.
    clip->data.assign(static_cast<std::size_t>(lengthSamples) * static_cast<std::size_t>(channels),
                      0.0f);
    return clip;
}

void AudioSource::Awake() {
    if (playOnAwake && clip) {
        Play();
    }
}

void AudioSource::Play() {
    playing_ = true;
    paused_ = false;
    time = 0.0f;
    // Marks end reports of earlier plays as stale.
    ++playCount_;
}

void AudioSource::Stop() {
    playing_ = false;
    paused_ = false;
    time = 0.0f;
}

void AudioSource::Pause() {
    if (playing_) {
        paused_ = true;
    }
}

void AudioSource::UnPause() {
    paused_ = false;
}

void AudioSource::OnClipEnded(std::uint32_t count) {
    // After a restart the count is 2, so a late report for play 1 cannot stop the new one.
    if (count == playCount_ && playing_) {
        playing_ = false;
        paused_ = false;
        time = 0.0f;
    }
}

int SpeakerChannels(AudioSpeakerMode mode) {
    switch (mode) {
    case AudioSpeakerMode::Mono:
        return 1;
    case AudioSpeakerMode::Stereo:
        return 2;
    case AudioSpeakerMode::Quad:
        return 4;
    case AudioSpeakerMode::Surround:
        return 5;
    case AudioSpeakerMode::Mode5point1:
        return 6;
    case AudioSpeakerMode::Mode7point1:
        return 8;
    }
    return 2;
}

} // namespace lumora
