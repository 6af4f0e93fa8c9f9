#include "platform/engine/Audio.h"

namespace lumora {

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, int lengthSamples, int channels,
                                             int frequency) {
    auto clip = std::make_shared<AudioClip>();
    clip->name = std::move(name);
    clip->channels = channels;
    clip->frequency = frequency;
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

} // namespace lumora
