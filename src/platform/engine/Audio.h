#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/ClassValue.h"
#include "platform/engine/GameObject.h"

namespace lumora {

// Decoded sound: interleaved float samples.
//
// A streaming clip is a ring that a producer keeps writing (a media player's sound): `data`
// holds the latest samples() frames, and framesWritten counts every frame written since the
// clip was made, so a reader knows which of them are new.
class AudioClip {
public:
    static std::shared_ptr<AudioClip> Create(std::string name, int lengthSamples, int channels,
                                             int frequency);
    std::string name;
    int channels = 1;
    int frequency = 44100;
    std::vector<float> data;
    bool streaming = false;
    std::uint64_t framesWritten = 0;
    int samples() const { return channels > 0 ? static_cast<int>(data.size()) / channels : 0; }
    float length() const {
        return frequency > 0 ? static_cast<float>(samples()) / static_cast<float>(frequency) : 0.0f;
    }
};

// A sound the mixer plays: its clip (or the stream a player writes into it) with volume, mute,
// pitch and loop. The audio system reads these fields once per frame; a clip's samples are
// taken when it first plays, so a clip is filled before it is played.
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
    // Started and paused: the voice keeps its place.
    bool isPaused() const { return playing_ && paused_; }
    // Seconds into the clip, as the mixer last reported it.
    float time = 0.0f;
    // Counts the calls to Play, so the mixer tells a restart from a voice that goes on.
    std::uint32_t playCount() const { return playCount_; }
    // The audio system's report that the clip of play number `count` ran out (no loop).
    void OnClipEnded(std::uint32_t count);

    std::string GetTypeName() const override { return "AudioSource"; }

protected:
    void Awake() override;

private:
    bool playing_ = false;
    bool paused_ = false;
    std::uint32_t playCount_ = 0;
};

// Stands for the ears of the scene; its class-wide volume and pause apply to the whole mix.
class AudioListener : public Component {
public:
    static inline ClassValue<float> volume{1.0f};
    static inline ClassValue<bool> pause{false};

    std::string GetTypeName() const override { return "AudioListener"; }
};

enum class AudioSpeakerMode { Mono, Stereo, Quad, Surround, Mode5point1, Mode7point1 };

// Channels of a speaker mode: mono 1, stereo 2, quad 4, surround 5, 5.1 6, 7.1 8.
int SpeakerChannels(AudioSpeakerMode mode);

class AudioSettings {
public:
    static int outputSampleRate() { return outputSampleRate_; }
    static AudioSpeakerMode speakerMode() { return speakerMode_; }
    static void SetOutput(int sampleRate, AudioSpeakerMode mode) {
        outputSampleRate_ = sampleRate;
        speakerMode_ = mode;
    }

private:
    static inline ClassValue<int> outputSampleRate_{48000};
    static inline ClassValue<AudioSpeakerMode> speakerMode_{AudioSpeakerMode::Stereo};
};

} // namespace lumora
