#pragma once

#include <memory>
#include <string>

#include "platform/engine/Audio.h"

namespace lumora {

// Sound files into clips (WAV, OGG, MP3 or anything else FFmpeg's libraries read), decoded
// once at the engine's output rate: the mixer then only moves through them. Files of more than
// two channels are mixed down to the engine's speaker layout. Main thread.
class AudioClipLoader {
public:
    // The clip of a local file; while a clip of the same unchanged file is alive it is handed
    // out again instead of decoding anew. Null, with the reason in `error`, for a file that
    // cannot be read or holds no sound.
    static std::shared_ptr<AudioClip> Load(const std::string& path, std::string* error = nullptr);
    // Always decodes.
    static std::shared_ptr<AudioClip> Decode(const std::string& path, std::string* error = nullptr);
};

} // namespace lumora
