#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/Rendering.h"
#include "platform/video/MediaTypes.h"

struct AVCodecContext;
struct AVFrame;

namespace lumora {

// What the decoder learned when it opened the source.
struct MediaInfo {
    double duration = 0.0; // seconds; infinity when the source does not say
    bool seekable = false;
    bool hasVideo = false;
    bool hasAudio = false; // a sound track is decoded (it exists and the route is on)
    int width = 0;
    int height = 0;
    double frameRate = 0.0;
    int audioChannels = 0;   // of the decoded sound, after conversion
    int audioSampleRate = 0; // likewise
    bool declaresStereo = false;
    StereoPacking stereoPacking = StereoPacking::None;
    bool hasAlphaChannel = false;
};

// Fixed-capacity ring whose slots keep their buffers, so steady playback allocates nothing.
template <class T> class SlotRing {
public:
    explicit SlotRing(std::size_t capacity = 1) : slots_(capacity) {}
    std::size_t size() const { return count_; }
    std::size_t capacity() const { return slots_.size(); }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == slots_.size(); }
    T& at(std::size_t i) { return slots_[(head_ + i) % slots_.size()]; }
    const T& at(std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    T& front() { return at(0); }
    T& back() { return at(count_ - 1); }
    // The slot after the last one, to be filled and then committed with Push.
    T& next() { return slots_[(head_ + count_) % slots_.size()]; }
    void Push() { ++count_; }
    void Pop() {
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    void Clear() {
        head_ = 0;
        count_ = 0;
    }

private:
    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

struct DecodedPicture {
    std::uint64_t serial = 0;
    int loop = 0;
    double pts = 0.0;
    double duration = 0.0;
    int width = 0;
    int height = 0;
    // RGBA32, or the decoder's YCbCr planes as they are (see Texture2D); rows bottom to top.
    TextureFormat format = TextureFormat::RGBA32;
    YCbCrLayout layout;
    std::vector<std::uint8_t> pixels;
};

struct DecodedSound {
    std::uint64_t serial = 0;
    int loop = 0;
    double pts = 0.0;
    std::size_t frames = 0;
    std::size_t consumed = 0; // frames already handed on
    std::vector<float> samples;
};

enum class DecoderMessageType { Opened, Failed, SeekDone };

struct DecoderContext;

struct DecoderMessage {
    DecoderMessageType type = DecoderMessageType::Opened;
    std::uint64_t serial = 0;
    MediaInfo info;
    VideoErrorCode code = VideoErrorCode::None;
    std::string text;
};

// The decoding worker of FFmpegMediaPlayer: opens the source, demuxes, decodes, hands 8-bit
// planar YCbCr pictures on as their planes (the renderer makes their colour) and converts other
// pictures to RGBA, converts the sound to the engine's format, and fills two small bounded queues
// that the main thread drains by the playback clock. Destroying it interrupts any network
// wait and joins the thread.
class MediaDecoder {
public:
    struct Options {
        MediaSource source;
        int threads = 0; // 0: chosen by the decoder
        bool decodeAudio = true;
        int audioSampleRate = 48000;
        int audioChannels = 2;
        bool loop = false;
        std::size_t pictureQueue = 4;
        std::size_t soundQueue = 64;
    };

    explicit MediaDecoder(Options options);
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    // Main-thread side.
    void RequestSeek(double seconds, std::uint64_t serial);
    void SetLoop(bool loop);
    std::vector<DecoderMessage> TakeMessages();

    // Runs fn(pictures, sounds) with the queues locked; what fn pops frees room for the worker.
    template <class Fn> void WithQueues(Fn&& fn) {
        std::unique_lock lock(mutex_);
        const std::size_t before = pictures_.size() + sounds_.size();
        fn(pictures_, sounds_);
        const bool freed = pictures_.size() + sounds_.size() < before;
        if (freed && state_ == WorkerState::Blocked) {
            state_ = WorkerState::Working; // it will run again before it can block anew
        }
        lock.unlock();
        if (freed) {
            workCv_.notify_all();
        }
    }

    // The worker has reached the end of the source for this serial (and is not looping), or
    // has passed the end `loops` times while looping.
    bool EndReached(std::uint64_t serial) const;
    int LoopsCompleted(std::uint64_t serial) const;
    bool Failed() const;

    // See MediaPlayer::WaitForDecoder. (serial, loop, time) is the playback position to cover.
    bool WaitCovered(std::uint64_t serial, int loop, double time, double timeoutSeconds);

private:
    struct Position {
        int loop = 0;
        double time = -std::numeric_limits<double>::infinity();
    };
    enum class WorkerState { Opening, Working, Blocked, Idle };
    // What became of a decoded item: queued or dropped, or abandoned for a seek or quit.
    enum class Step { Continue, Abandoned };

    // The worker: opens the source, posts Opened (or Failed), then runs the decoding loop.
    void Run();
    void Fail(VideoErrorCode code, const std::string& text);
    // The decoding loop's phases. Each turn takes the main thread's command (quit, a seek, or
    // waiting at the end), reads one packet and decodes it, or handles the end of the source:
    // drain, the picture a seek past the last one shows, then loop or stop. False on a read
    // failure.
    bool DecodeLoop(DecoderContext& ctx);
    bool TakeCommand(DecoderContext& ctx); // false on quit
    void DecodePacket(DecoderContext& ctx);
    Step ReceiveFrames(DecoderContext& ctx, AVCodecContext* decoder, bool video);
    void EndOfSource(DecoderContext& ctx);
    // Converts a picture into the picture queue, a sound chunk (null: the resampler's rest at
    // the end) into the sound queue, waiting for room.
    Step DeliverPicture(DecoderContext& ctx, AVFrame* frame);
    Step DeliverSound(DecoderContext& ctx, AVFrame* frame);
    // The picture as RGBA (rows bottom to top) into the context's buffer; false when the
    // converter cannot take it.
    static bool ConvertToRgba(DecoderContext& ctx, const AVFrame* frame);
    // With the lock held: waits for room in a queue; false when a seek or quit makes the item
    // pointless.
    template <class Ring> bool WaitForRoom(Ring& ring, std::unique_lock<std::mutex>& lock);
    // With the lock held.
    void PostSeekDone(DecoderContext& ctx);
    void Post(DecoderMessage message);
    bool CoveredLocked(std::uint64_t serial, int loop, double time) const;

    Options options_;
    std::atomic<bool> quit_{false};

    mutable std::mutex mutex_;
    std::condition_variable workCv_;     // wakes the worker: room, a command, quit
    std::condition_variable progressCv_; // wakes a waiting main thread
    SlotRing<DecodedPicture> pictures_;
    SlotRing<DecodedSound> sounds_;
    std::vector<DecoderMessage> messages_;
    bool loop_ = false;
    std::uint64_t requestedSerial_ = 0;
    double requestedSeek_ = 0.0;
    bool seekPending_ = false;
    std::uint64_t workerSerial_ = 0;
    WorkerState state_ = WorkerState::Opening;
    bool opened_ = false;
    bool failed_ = false;
    bool endReached_ = false;
    int loopsCompleted_ = 0;
    bool videoStream_ = false;
    bool audioStream_ = false;
    Position lastPicture_;
    Position lastSound_;

    std::thread thread_;
};

} // namespace lumora
