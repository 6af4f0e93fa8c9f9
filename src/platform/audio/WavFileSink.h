#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioSink.h"

struct AVFormatContext;

namespace lumora {

// Writes the mix to a 16-bit PCM WAV file (FFmpeg's WAV muxer), for scenarios and tests and
// for a person to listen to afterwards. Samples beyond full scale are clamped, never wrapped.
// The header's lengths are written when the sink closes.
class WavFileSink : public AudioSink {
public:
    // Null, with the reason in `error`, when the file cannot be made. Only ever a local file.
    static std::shared_ptr<WavFileSink> Open(const std::string& path, int sampleRate, int channels,
                                             std::string* error = nullptr);
    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    bool Write(const float* interleaved, std::size_t frames) override;
    void Close() override;
    std::string error() const override { return error_; }
    const std::string& path() const { return path_; }

private:
    WavFileSink() = default;

    std::string path_;
    std::string error_;
    AVFormatContext* format_ = nullptr;
    int channels_ = 0;
    int rate_ = 0;
    long long written_ = 0;
    std::vector<unsigned char> bytes_;
    bool headerWritten_ = false;
    bool closed_ = false;
};

} // namespace lumora
