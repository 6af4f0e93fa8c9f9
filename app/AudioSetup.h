#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioSystem.h"
#include "platform/engine/Ref.h"

namespace CLI {
class App;
}

namespace lumora {

class AudioSource;
class Runtime;

namespace app {

// Adds --audio (default, none, or a device's name) and --audio-out FILE.wav to the viewer's
// command line.
void AddAudioOptions(CLI::App& cli, AudioOptions& options);

// The run's sound: the engine's audio as the options ask (a device that does not open leaves
// the null sink, with a log line), and the scenario's sound steps. Keep it inside the
// runtime's lifetime; the WAV file is complete once this goes.
class AudioSetup {
public:
    // Throws std::runtime_error when the WAV file cannot be written.
    AudioSetup(const AudioOptions& options, Runtime& runtime);
    ~AudioSetup();
    AudioSetup(const AudioSetup&) = delete;
    AudioSetup& operator=(const AudioSetup&) = delete;

    AudioSystem& system() { return *system_; }
    // Plays a sound file once on a source of its own that survives scene loads. `outcome`
    // receives the file's path, or the reason it cannot be played (then false).
    bool PlaySound(const std::string& path, std::string& outcome);

private:
    std::unique_ptr<AudioSystem> system_;
    std::vector<Ref<AudioSource>> sounds_;
};

} // namespace app
} // namespace lumora
