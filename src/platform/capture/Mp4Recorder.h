#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumora {

struct Mp4RecorderSettings {
    int width = 0; // rounded down to even sizes, as H.264 in 4:2:0 needs
    int height = 0;
    int frameRate = 30;
    int sampleRate = 48000; // 0 for a file without sound
    int channels = 2;
    std::int64_t videoBitRate = 5909760;
    int keyFrameIntervalSeconds = 3;
    // The H.264 encoder's speed preset and threads: at 1280x720 and 30 frames a second these keep
    // the whole recording within about one core ("veryfast" takes a third more).
    std::string preset = "superfast";
    int encoderThreads = 4;
    int audioBitRate = 128000;
    // Frames waiting for the encoder; a frame that finds the queue full is dropped and counted.
    // Half a second at 30 frames a second: room for the encoder to catch up after the
    // machine's other work has held it back (about 55 MB at 1280x720, made as needed).
    int queuedFrames = 15;
    // Seconds of sound waiting for the encoder; sound beyond it is dropped and counted.
    double queuedSoundSeconds = 2.0;
};

struct Mp4RecorderStats {
    std::uint64_t framesCommitted = 0; // frames handed to the recorder and taken
    std::uint64_t framesEncoded = 0;
    std::uint64_t framesDropped = 0;  // the queue was full
    std::uint64_t samplesEncoded = 0; // per channel
    std::uint64_t samplesDropped = 0;
    double soundPeak = 0.0;     // loudest sample written, 0..1
    double encodeSeconds = 0.0; // time the worker spent converting and encoding
};

struct Mp4RecordingResult {
    std::string path; // empty on failure
    std::string error;
    double seconds = 0.0; // length of the picture track
    Mp4RecorderStats stats;
};

// Records an MP4 file: H.264 picture (libx264) and AAC sound, the index at the front of the
// file so players start at once. Frames and sound are handed over on the producer's thread and
// encoded on the recorder's worker thread through bounded queues: a frame that cannot be taken
// is dropped and counted, never queued without bound. The file is written under a temporary
// name beside the final one and renamed when it is complete.
//
// Thread use: CommitFrame from one thread (the frame loop), CommitSamples from one thread (the
// mixer's or the microphone's), FinishWriting once from any thread; `done` runs on the worker.
class Mp4Recorder {
public:
    // Null with the reason in *error when the encoders or the file cannot be set up.
    static std::unique_ptr<Mp4Recorder> Create(const Mp4RecorderSettings& settings,
                                               const std::string& path,
                                               std::string* error = nullptr);
    ~Mp4Recorder();
    Mp4Recorder(const Mp4Recorder&) = delete;
    Mp4Recorder& operator=(const Mp4Recorder&) = delete;

    // Whether a frame stamped `seconds` (from the recording's clock) opens a new frame slot;
    // lets a producer skip reading back frames that would be thrown away.
    bool WantsFrame(double seconds) const;
    // The frame slot a stamp falls in (frames of the recording's rate since its start).
    std::int64_t FrameSlot(double seconds) const;
    // One picture, RGBA rows of `stride` bytes (negative for rows bottom to top, with `pixels`
    // at the first row in memory), stamped on the recording's clock. Returns false when the
    // frame is not taken: its slot is already filled (not counted) or the queue is full
    // (counted as dropped). Any size is scaled to the recording's.
    bool CommitFrame(const std::uint8_t* pixels, int width, int height, int stride, double seconds);
    // Interleaved sound at the settings' rate and channel count, continuing the last block.
    void CommitSamples(const float* interleaved, std::size_t frames);
    // Ends the recording: encodes what is queued, writes the index and renames the file. Later
    // commits are ignored. `done` runs once, on the worker thread.
    void FinishWriting(std::function<void(Mp4RecordingResult)> done);

    const Mp4RecorderSettings& settings() const;
    Mp4RecorderStats stats() const;

private:
    struct Impl;
    explicit Mp4Recorder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora
