#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/GameObject.h"

namespace lumora {

// Decoded sound: interleaved float samples.
class AudioClip {
public:
    static std::shared_ptr<AudioClip> Create(std::string name, int lengthSamples, int channels,
                                             int frequency);
    std::string name;
    int channels = 1;
    int frequency = 44100;
    std::vector<float> data;
    int samples() const { return channels > 0 ? static_cast<int>(data.size()) / channels : 0; }
    float length() const {
        return frequency > 0 ? static_cast<float>(samples()) / static_cast<float>(frequency) : 0.0f;
    }
};

class AudioSource : public Component {
public:
    std::shared_ptr<AudioClip> clip;
    float volume = 1.0f;
    float pitch = 1.0f;
    bool loop = false;
    bool mute = false;
    bool playOnAwake = true;

    void Play();
    void Stop();
    void Pause();
    void UnPause();
    bool isPlaying() const { return playing_ && !paused_; }
    float time = 0.0f;

protected:
    void Awake() override;

private:
    bool playing_ = false;
    bool paused_ = false;
};

class AudioListener : public Component {
public:
    static inline float volume = 1.0f;
    static inline bool pause = false;
};

enum class AudioSpeakerMode { Mono, Stereo, Quad, Surround, Mode5point1, Mode7point1 };

class AudioSettings {
public:
    static int outputSampleRate() { return outputSampleRate_; }
    static AudioSpeakerMode speakerMode() { return speakerMode_; }
    static void SetOutput(int sampleRate, AudioSpeakerMode mode) {
        outputSampleRate_ = sampleRate;
        speakerMode_ = mode;
    }

private:
    static inline int outputSampleRate_ = 48000;
    static inline AudioSpeakerMode speakerMode_ = AudioSpeakerMode::Stereo;
};

} // namespace lumora
