#pragma once

#include <cstddef>
#include <string>

namespace lumora {

// Where the mix goes: the sound device, a WAV file, a recorder's input. Every call comes from
// the mixer's thread, never from the main thread, so a sink must not touch engine objects.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // One mixed block, interleaved at the mixer's rate and channel count. False when the sink
    // has failed for good (error() says why): the mixer then stops feeding it.
    virtual bool Write(const float* interleaved, std::size_t frames) = 0;
    // The mix has ended; nothing more will be written.
    virtual void Close() {}
    virtual std::string error() const { return {}; }
    // A sink that stopped taking the mix because its owner let it go (a recording that ended)
    // has not failed: the mixer drops it without an error.
    virtual bool released() const { return false; }
};

} // namespace lumora
