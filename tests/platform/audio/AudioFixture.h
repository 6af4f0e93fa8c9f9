#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/AudioClipLoader.h"
#include "platform/audio/AudioSystem.h"
#include "platform/engine/Audio.h"
#include "platform/engine/GameObject.h"
#include "support/media/VideoFixture.h"

namespace lumora::test {

// The engine's audio on the virtual clock: the mixer with the null sink and a WAV file of the
// mix. Every frame waits for the players' decoders before it and for the mixer after it, so
// what a test reads back depends only on the engine's time.
class AudioTest : public VideoTest {
protected:
    AudioTest() { OpenAudio({"none", wavPath}); }
    ~AudioTest() override { audio.reset(); }

    void OpenAudio(const AudioOptions& options) {
        audio.reset();
        std::string error;
        audio = AudioSystem::Open(options, *runtime, &error);
        ASSERT_TRUE(audio) << error;
    }

    void RunAudio(int frames) {
        for (int i = 0; i < frames; ++i) {
            WaitForDecoders(kFrame);
            RunFrames(1, kFrame);
            audio->Sync();
        }
    }
    void RunAudioFor(double seconds) { RunAudio(static_cast<int>(seconds / kFrame + 0.5)); }

    // Ends the audio system (the WAV file is finished) and reads the mix back.
    std::vector<float> Mix() {
        audio.reset();
        std::string error;
        auto clip = AudioClipLoader::Decode(wavPath, &error);
        EXPECT_TRUE(clip) << error;
        if (!clip) {
            return {};
        }
        EXPECT_EQ(clip->frequency, kRate);
        EXPECT_EQ(clip->channels, 2);
        return clip->data;
    }

    static std::shared_ptr<AudioClip> Tone(double hz, double seconds, float amplitude,
                                           int rate = kRate) {
        const int frames = static_cast<int>(std::lround(seconds * rate));
        auto clip = AudioClip::Create("tone", frames, 1, rate);
        for (int i = 0; i < frames; ++i) {
            clip->data[static_cast<std::size_t>(i)] =
                static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
        }
        return clip;
    }

    AudioSource& MakeSource(const std::string& name, std::shared_ptr<AudioClip> clip, bool loop) {
        auto& source = GameObject::Create(name).AddComponent<AudioSource>();
        source.clip = std::move(clip);
        source.loop = loop;
        return source;
    }

    // The loudest sample between two times of the mix (seconds), on one channel or on both.
    static float Peak(const std::vector<float>& mix, double from, double to, int channel = -1) {
        float peak = 0.0f;
        for (std::size_t i = Index(mix, from); i < Index(mix, to); ++i) {
            for (int c = 0; c < 2; ++c) {
                if (channel < 0 || channel == c) {
                    peak = std::max(peak, std::abs(mix[i * 2 + static_cast<std::size_t>(c)]));
                }
            }
        }
        return peak;
    }
    // Upward zero crossings of the left channel between two times.
    static int Crossings(const std::vector<float>& mix, double from, double to) {
        int n = 0;
        for (std::size_t i = Index(mix, from) + 1; i < Index(mix, to); ++i) {
            n += mix[(i - 1) * 2] < 0.0f && mix[i * 2] >= 0.0f ? 1 : 0;
        }
        return n;
    }
    static std::size_t Index(const std::vector<float>& mix, double seconds) {
        const auto frame = static_cast<std::size_t>(std::max(0.0, seconds) * kRate);
        return std::min(frame, mix.size() / 2);
    }

    static constexpr int kRate = 48000;
    const std::string wavPath = (dir.path() / "mix.wav").string();
    std::unique_ptr<AudioSystem> audio;
};

} // namespace lumora::test
