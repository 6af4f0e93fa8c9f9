/*
 * Turns the command line's audio options into a running audio system and plays single sound files
 * on top of it. Each sound gets its own game object, and the list of references to them is tidied
 * when the next sound is asked for.
 */
#include "AudioSetup.h"

#include <filesystem>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "platform/audio/AudioClipLoader.h"
#include "platform/engine/Audio.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Scene.h"

namespace lumora::app {

void AddAudioOptions(CLI::App& cli, AudioOptions& options) {
    cli.add_option("--audio", options.device,
                   "Sound output: default (the system's sound device), none (no device; the "
                   "mix still runs on the engine's clock), or a device's name")
        ->capture_default_str();
    cli.add_option("--audio-out", options.outputFile, "Also write the mix to this WAV file");
}

AudioSetup::AudioSetup(const AudioOptions& options, Runtime& runtime) {
    std::string error;
    system_ = AudioSystem::Open(options, runtime, &error);
    if (!system_) {
        throw std::runtime_error(error);
    }
}

AudioSetup::~AudioSetup() {
    system_.reset(); // the last of the mix, then the WAV file's header
}

bool AudioSetup::PlaySound(const std::string& path, std::string& outcome) {
    // Finished sounds are removed here, before the new file is even loaded. A reference whose
    // object is already gone is dropped without a destroy call.
    std::erase_if(sounds_, [](const Ref<AudioSource>& sound) {
        AudioSource* source = sound.TryGet();
        if (source && !source->isPlaying()) {
            Object::Destroy(source->gameObject());
        }
        return !source || !source->isPlaying();
    });
    std::string error;
    auto clip = AudioClipLoader::Load(path, &error);
    if (!clip) {
        outcome = error;
        return false;
    }
    GameObject& object =
        GameObject::Create("Sound " + std::filesystem::path(path).filename().string());
    DontDestroyOnLoad(object);
    auto& source = object.AddComponent<AudioSource>();
    // Leaves the explicit Play below, made once the clip is set, as the one start.
    source.playOnAwake = false;
    source.clip = std::move(clip);
    source.Play();
    sounds_.emplace_back(source);
    // With an error code the path lookup reports failure without throwing; the sound has started
    // by now.
    std::error_code ec;
    outcome = std::filesystem::absolute(path, ec).string();
    return true;
}

} // namespace lumora::app
