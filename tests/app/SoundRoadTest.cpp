#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include "AppRegistration.h"
#include "AudioSetup.h"
#include "DevBackend.h"
#include "HttpEngineTest.h"
#include "backend/BackendSettings.h"
#include "backend/InternetChecker.h"
#include "platform/ar/TrackerManager.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"
#include "platform/video/MediaPlayer.h"
#include "scenes/ImageTargets.h"
#include "states/MainSceneStateManager.h"
#include "states/MainState.h"

namespace lumora::test {
namespace {

// The comparison runs at 8 kHz: plenty for the sound of the sample (its notes stay under 2.1 kHz)
// and within the sizes FFmpeg's FFT does fast.
constexpr int kRate = 8000;

// A sound file as mono floats at kRate, decoded by the ffmpeg command line.
std::vector<float> DecodeWithFfmpeg(const std::string& path) {
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -ac 1 -ar " +
                                std::to_string(kRate) + " -f f32le -";
    std::vector<float> samples;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return samples;
    }
    float buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0) {
        samples.insert(samples.end(), buffer, buffer + n);
    }
    pclose(pipe);
    return samples;
}

// Where `track` sits in `mix`: the lag (in samples) of the cross-correlation's peak, through
// FFmpeg's FFT.
std::size_t BestLag(const std::vector<float>& mix, const std::vector<float>& track) {
    std::size_t n = 1;
    while (n < mix.size() + track.size()) {
        n *= 2;
    }
    AVTXContext* fft = nullptr;
    AVTXContext* ifft = nullptr;
    av_tx_fn forward = nullptr;
    av_tx_fn inverse = nullptr;
    float scale = 1.0f;
    av_tx_init(&fft, &forward, AV_TX_FLOAT_FFT, 0, static_cast<int>(n), &scale, 0);
    av_tx_init(&ifft, &inverse, AV_TX_FLOAT_FFT, 1, static_cast<int>(n), &scale, 0);
    // The transforms want buffers aligned for their vector code.
    auto buffer = [n] {
        auto* p = static_cast<AVComplexFloat*>(av_calloc(n, sizeof(AVComplexFloat)));
        return std::unique_ptr<AVComplexFloat, void (*)(void*)>(p, av_free);
    };
    auto a = buffer();
    auto b = buffer();
    auto fa = buffer();
    auto fb = buffer();
    for (std::size_t i = 0; i < mix.size(); ++i) {
        a.get()[i].re = mix[i];
    }
    for (std::size_t i = 0; i < track.size(); ++i) {
        b.get()[i].re = track[i];
    }
    forward(fft, fa.get(), a.get(), sizeof(AVComplexFloat));
    forward(fft, fb.get(), b.get(), sizeof(AVComplexFloat));
    for (std::size_t i = 0; i < n; ++i) {
        // fa * conj(fb): the correlation of the mix against the track.
        AVComplexFloat& x = fa.get()[i];
        const AVComplexFloat& y = fb.get()[i];
        x = {x.re * y.re + x.im * y.im, x.im * y.re - x.re * y.im};
    }
    inverse(ifft, a.get(), fa.get(), sizeof(AVComplexFloat));
    av_tx_uninit(&fft);
    av_tx_uninit(&ifft);
    std::size_t best = 0;
    for (std::size_t lag = 0; lag < mix.size(); ++lag) {
        if (a.get()[lag].re > a.get()[best].re) {
            best = lag;
        }
    }
    return best;
}

// The viewer's road with the poster marker, its sound written to a WAV file as
// `--audio-out` does, compared with the video's own sound track.
class SoundRoadTest : public HttpEngineTest {
protected:
    SoundRoadTest() {
        tools::DevBackendOptions options;
        options.contentDir = std::string(LUMORA_SAMPLE_CONTENT_DIR);
        backend = std::make_unique<tools::DevBackend>(options);
        Trace::SetSink([this](const TraceEvent& event) { events.push_back(event); });
    }
    ~SoundRoadTest() override {
        Trace::SetSink({});
        audio.reset();
        StopRuntime();
    }

    // Frames until `done`, each after the players' decoders have what it will show.
    bool Play(const std::function<bool()>& done, double wallLimit = 30.0) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(wallLimit);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            for (MediaPlayer* player : FindComponentsOfType<MediaPlayer>(true)) {
                player->WaitForDecoder(1.0 / 60.0, 30.0);
            }
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    const TraceEvent* Find(const std::string& name) const {
        for (const TraceEvent& event : events) {
            if (event.name == name) {
                return &event;
            }
        }
        return nullptr;
    }

    std::unique_ptr<tools::DevBackend> backend;
    std::unique_ptr<app::AudioSetup> audio;
    std::vector<TraceEvent> events;
};

TEST_F(SoundRoadTest, ThePostersVideoIsHeardInStepWithItsPictures) {
    ASSERT_TRUE(backend->Start());
    BackendSettings::backendBaseUrl = backend->baseUrl();
    InternetChecker::connectivityProbeUrl = backend->probeUrl();
    app::PackagedTargetsFolder = std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/targets";
    auto tracker = std::make_shared<ScriptedTracker>();
    TrackerManager::Instance().SetDriver(tracker);
    const std::string wav = (dir.path() / "mix.wav").string();
    audio = std::make_unique<app::AudioSetup>(AudioOptions{"none", wav}, *runtime);
    app::RegisterApp();
    SceneManager::LoadScene(app::FirstScene());
    ASSERT_TRUE(Play([] {
        return MainSceneStateManager::CurrentState.get().As<MainState>().TryGet() != nullptr;
    }));
    tracker->SetStatus("poster", TrackingStatus::Tracked);
    ASSERT_TRUE(Play([&] { return Find("video_started") != nullptr; }));
    const double started = Find("video_started")->time;
    const double played = 2.0;
    ASSERT_TRUE(Play([&] { return Time::timeAsDouble() >= started + played; }));
    tracker->SetStatus("poster", TrackingStatus::NoPose);
    ASSERT_TRUE(Play([&] { return Find("content_removed") != nullptr; }));
    audio.reset(); // the WAV file is complete

    const auto mix = DecodeWithFfmpeg(wav);
    const auto track =
        DecodeWithFfmpeg(std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/files/videos/poster.mp4");
    ASSERT_GT(mix.size(), static_cast<std::size_t>((started + played) * kRate));
    ASSERT_GT(track.size(), static_cast<std::size_t>(3.5 * kRate));
    // The track starts in the mix when the video started, within one of its frames (24 fps).
    const std::size_t lag = BestLag(mix, track);
    EXPECT_NEAR(static_cast<double>(lag) / kRate, started, 1.0 / 24.0);
    // And what is heard is the track, at its own level, for as long as the video played.
    const auto window = static_cast<std::size_t>(1.5 * kRate);
    ASSERT_LE(lag + window, mix.size());
    double dot = 0.0;
    double mixEnergy = 0.0;
    double trackEnergy = 0.0;
    for (std::size_t i = 0; i < window; ++i) {
        dot += static_cast<double>(mix[lag + i]) * track[i];
        mixEnergy += static_cast<double>(mix[lag + i]) * mix[lag + i];
        trackEnergy += static_cast<double>(track[i]) * track[i];
    }
    EXPECT_GT(dot / std::sqrt(mixEnergy * trackEnergy), 0.95);
    EXPECT_NEAR(mixEnergy / trackEnergy, 1.0, 0.1);
    // Nothing before the video, nothing once its content is gone.
    float before = 0.0f;
    for (std::size_t i = 0; i + 1 < lag; ++i) {
        before = std::max(before, std::abs(mix[i]));
    }
    EXPECT_LT(before, 1e-3f);
    const double removed = Find("content_removed")->time;
    float after = 0.0f;
    for (auto i = static_cast<std::size_t>((removed + 0.05) * kRate); i < mix.size(); ++i) {
        after = std::max(after, std::abs(mix[i]));
    }
    EXPECT_LT(after, 1e-3f);
}

} // namespace
} // namespace lumora::test
