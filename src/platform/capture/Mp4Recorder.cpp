/*
 * Encodes RGBA pictures and interleaved float sound into an H.264 and AAC MP4 file on a worker
 * thread. Create opens the encoders and a temporary file, then starts the worker. CommitFrame and
 * CommitSamples copy their input into bounded queues, and Run feeds it to the encoders, so the
 * producer does not wait for encoding. FinishWriting, or destroying the recorder, lets Run empty
 * the queues; Finish then flushes the encoders and gives the file its final name.
 */
#include "platform/capture/Mp4Recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/media/FfmpegError.h"

namespace lumora {

namespace {

// One picture on its way to the worker, its rows packed at width * 4 bytes. pts is the frame slot,
// which is also the encoder's time, as its time base is one slot.
struct QueuedFrame {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int stride = 0; // of the stored rows; negative when they run bottom to top
    std::int64_t pts = 0;
};

} // namespace

struct Mp4Recorder::Impl {
    Mp4RecorderSettings settings;
    std::string finalPath;
    std::string partPath;

    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* yuv = nullptr;
    AVFrame* soundFrame = nullptr;
    AVPacket* packet = nullptr;
    AVAudioFifo* fifo = nullptr;
    SwsContext* scaler = nullptr;
    std::int64_t audioPts = 0;
    std::int64_t lastVideoPts = -1;
    // Slot of the last picture given to the encoder; -1 until there is one, which Finish takes as
    // an empty recording.
    std::int64_t lastEncodedPts = -1;

    // Guards frames, spare, sound, finishing, done and stats. Encoding runs without it, so a
    // commit is held up by short queue and counter updates at most.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<QueuedFrame> frames;
    std::vector<std::vector<std::uint8_t>> spare; // buffers of taken frames, reused
    std::vector<float> sound;                     // interleaved, waiting for the worker
    bool finishing = false;
    std::function<void(Mp4RecordingResult)> done;
    std::atomic<std::int64_t> slot{-1}; // last frame slot taken by CommitFrame
    Mp4RecorderStats stats;
    // Used by the worker alone, so it needs no lock. Once it is set, Run stops encoding and Finish
    // drops the file.
    std::string error;
    std::thread worker;

    // Destroying the recorder also ends the recording: the worker first encodes what is queued and
    // completes the file, so this can block for that long. Free has to follow the join, because
    // the worker uses those objects until it ends.
    ~Impl() {
        if (worker.joinable()) {
            {
                std::lock_guard lock(mutex);
                finishing = true;
            }
            wake.notify_all();
            worker.join();
        }
        Free();
    }

    // Runs after a failed Open and again in the destructor. Each pointer is null after its
    // release, so the second run finds nothing to free; the same holds for a file that Finish has
    // closed.
    void Free() {
        sws_freeContext(scaler);
        scaler = nullptr;
        if (fifo) {
            av_audio_fifo_free(fifo);
            fifo = nullptr;
        }
        av_frame_free(&yuv);
        av_frame_free(&soundFrame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            if (format->pb) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
            format = nullptr;
        }
    }

    bool Open(std::string* why);
    bool OpenVideo(std::string* why);
    bool OpenAudio(std::string* why);
    void Run();
    // Adds `count` frame buffers of `bytes` to the spare ones, made on the calling thread.
    void MakeSpare(std::size_t count, std::size_t bytes);
    bool Drain(AVCodecContext* codec, AVStream* stream, AVFrame* frame);
    bool EncodeFrame(QueuedFrame& frame);
    bool EncodeSound(const std::vector<float>& interleaved, bool flush);
    void Finish();
};

bool Mp4Recorder::Impl::OpenVideo(std::string* why) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *why = "no H.264 encoder (libx264) in this FFmpeg";
        return false;
    }
    video = avcodec_alloc_context3(codec);
    video->width = settings.width;
    video->height = settings.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = AVRational{1, settings.frameRate};
    video->framerate = AVRational{settings.frameRate, 1};
    video->bit_rate = settings.videoBitRate;
    // Key frame distance in pictures: 2 seconds at 30 per second gives 60, and an interval of 0
    // gives 1, which makes every picture a key frame.
    video->gop_size = std::max(1, settings.keyFrameIntervalSeconds * settings.frameRate);
    video->max_b_frames = 0;
    video->thread_count = std::max(0, settings.encoderThreads);
    // MP4 keeps the codec headers in the file's header, not in the stream. The flag must be set
    // before avcodec_open2, which then fills the extradata that avcodec_parameters_from_context
    // copies to the stream.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    av_opt_set(video->priv_data, "preset", settings.preset.c_str(), 0);
    if (const int rc = avcodec_open2(video, codec, nullptr); rc < 0) {
        *why = "cannot open the H.264 encoder: " + FfmpegErrorText(rc);
        return false;
    }
    videoStream = avformat_new_stream(format, nullptr);
    videoStream->time_base = video->time_base;
    avcodec_parameters_from_context(videoStream->codecpar, video);
    yuv = av_frame_alloc();
    yuv->format = video->pix_fmt;
    yuv->width = video->width;
    yuv->height = video->height;
    if (av_frame_get_buffer(yuv, 0) < 0) {
        *why = "cannot allocate a picture";
        return false;
    }
    return true;
}

bool Mp4Recorder::Impl::OpenAudio(std::string* why) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        *why = "no AAC encoder in this FFmpeg";
        return false;
    }
    audio = avcodec_alloc_context3(codec);
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = settings.sampleRate;
    av_channel_layout_default(&audio->ch_layout, settings.channels);
    audio->bit_rate = settings.audioBitRate;
    audio->time_base = AVRational{1, settings.sampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int rc = avcodec_open2(audio, codec, nullptr); rc < 0) {
        *why = "cannot open the AAC encoder: " + FfmpegErrorText(rc);
        return false;
    }
    audioStream = avformat_new_stream(format, nullptr);
    audioStream->time_base = audio->time_base;
    avcodec_parameters_from_context(audioStream->codecpar, audio);
    soundFrame = av_frame_alloc();
    soundFrame->format = audio->sample_fmt;
    // The encoder takes a fixed number of samples per frame, with 1024 used when it names none.
    // EncodeSound cuts the sound into pieces of this size.
    soundFrame->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
    soundFrame->sample_rate = audio->sample_rate;
    av_channel_layout_copy(&soundFrame->ch_layout, &audio->ch_layout);
    if (av_frame_get_buffer(soundFrame, 0) < 0) {
        *why = "cannot allocate a sound frame";
        return false;
    }
    fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channels, soundFrame->nb_samples * 4);
    return fifo != nullptr;
}

// The order matters: both encoders read the container's flags, so the format context comes first,
// and the streams must exist before the header is written. Sound is optional: with a sample rate
// or channel count of 0, `audio` stays null and the file has a picture stream only.
bool Mp4Recorder::Impl::Open(std::string* why) {
    // The container is named outright because the temporary path ends in .part, which does not
    // tell FFmpeg the format.
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", partPath.c_str()) < 0 || !format) {
        *why = "cannot set up an MP4 file";
        return false;
    }
    if (!OpenVideo(why)) {
        return false;
    }
    if (settings.sampleRate > 0 && settings.channels > 0 && !OpenAudio(why)) {
        return false;
    }
    packet = av_packet_alloc();
    if (const int rc = avio_open(&format->pb, partPath.c_str(), AVIO_FLAG_WRITE); rc < 0) {
        *why = "cannot write " + partPath + ": " + FfmpegErrorText(rc);
        return false;
    }
    AVDictionary* options = nullptr;
    // faststart moves the index to the front of the file when the trailer is written, so playback
    // can begin before the whole file has arrived.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int rc = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        *why = "cannot write the MP4 header: " + FfmpegErrorText(rc);
        return false;
    }
    return true;
}

// Sends one frame and writes each packet the encoder has ready; a null frame flushes it. EAGAIN
// means the encoder wants more input and EOF that it is empty, so both are normal ends of the
// loop.
bool Mp4Recorder::Impl::Drain(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    int rc = avcodec_send_frame(codec, frame);
    if (rc < 0 && rc != AVERROR_EOF) {
        error = "encoding failed: " + FfmpegErrorText(rc);
        return false;
    }
    while ((rc = avcodec_receive_packet(codec, packet)) >= 0) {
        if (codec == video && packet->duration <= 0) {
            // A picture lasts its frame slot; without it the file's last picture has no length.
            packet->duration = 1;
        }
        // The muxer may change a stream's time base when it writes the header, so times are
        // converted from the codec's. From a base of 1/30 to one of 1/15360, slot 3 becomes 1536.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (const int w = av_interleaved_write_frame(format, packet); w < 0) {
            error = "writing the file failed: " + FfmpegErrorText(w);
            return false;
        }
    }
    return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
}

bool Mp4Recorder::Impl::EncodeFrame(QueuedFrame& frame) {
    // The encoder needs rising timestamps, so a picture for a slot already passed is left out
    // without counting as an error.
    if (frame.pts <= lastEncodedPts) {
        return true;
    }
    // The scaler is reused while the picture size stays the same and rebuilt when it changes, so a
    // picture of another size is scaled to that of the recording.
    scaler = sws_getCachedContext(scaler, frame.width, frame.height, AV_PIX_FMT_RGBA, video->width,
                                  video->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
    // The encoder may still hold the previous picture's buffer; av_frame_make_writable then
    // provides another rather than letting it be overwritten.
    if (!scaler || av_frame_make_writable(yuv) < 0) {
        error = "cannot convert the picture";
        return false;
    }
    const std::uint8_t* first = frame.pixels.data();
    // sws_scale starts at the top row, which is the last one in a bottom-to-top buffer. With 3
    // rows and a stride of -16 it starts at byte 32 and steps back to 0.
    if (frame.stride < 0) {
        first += static_cast<std::size_t>(-frame.stride) * (frame.height - 1);
    }
    const std::uint8_t* planes[1] = {first};
    const int strides[1] = {frame.stride};
    sws_scale(scaler, planes, strides, 0, frame.height, yuv->data, yuv->linesize);
    yuv->pts = frame.pts;
    lastEncodedPts = frame.pts;
    if (!Drain(video, videoStream, yuv)) {
        return false;
    }
    std::lock_guard lock(mutex);
    ++stats.framesEncoded;
    return true;
}

// Splits the samples into one plane per channel (L0 R0 L1 R1 becomes L0 L1 and R0 R1) and collects
// them in the fifo until a whole encoder frame is there. Without `flush` the remainder waits for
// the next call; with it the last short frame goes out too.
bool Mp4Recorder::Impl::EncodeSound(const std::vector<float>& interleaved, bool flush) {
    if (!audio) {
        return true;
    }
    const int channels = settings.channels;
    const int count = static_cast<int>(interleaved.size() / channels);
    if (count > 0) {
        std::vector<std::vector<float>> planes(channels, std::vector<float>(count));
        double peak = 0.0;
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                const float v = interleaved[static_cast<std::size_t>(i) * channels + c];
                planes[c][i] = v;
                peak = std::max(peak, static_cast<double>(std::fabs(v)));
            }
        }
        std::vector<void*> pointers;
        for (auto& plane : planes) {
            pointers.push_back(plane.data());
        }
        av_audio_fifo_write(fifo, pointers.data(), count);
        std::lock_guard lock(mutex);
        stats.soundPeak = std::max(stats.soundPeak, peak);
    }
    const int size = soundFrame->nb_samples;
    while (av_audio_fifo_size(fifo) >= size || (flush && av_audio_fifo_size(fifo) > 0)) {
        if (av_frame_make_writable(soundFrame) < 0) {
            error = "cannot prepare a sound frame";
            return false;
        }
        const int got = av_audio_fifo_read(fifo, reinterpret_cast<void**>(soundFrame->data), size);
        // Only a flush reads a short frame. With 452 samples left and a frame of 1024, the other
        // 572 are set to silence, while audioPts and the stats grow by 452.
        for (int c = 0; c < channels && got < size; ++c) {
            std::memset(soundFrame->data[c] + static_cast<std::size_t>(got) * sizeof(float), 0,
                        static_cast<std::size_t>(size - got) * sizeof(float));
        }
        soundFrame->pts = audioPts;
        audioPts += got;
        if (!Drain(audio, audioStream, soundFrame)) {
            return false;
        }
        std::lock_guard lock(mutex);
        stats.samplesEncoded += static_cast<std::uint64_t>(got);
    }
    return true;
}

void Mp4Recorder::Impl::Run() {
    // The first frames' buffers, made here before any frame comes: until the first frame is
    // encoded (the encoder's start takes a few frames' time) the loop below makes none, and a
    // buffer made on the producer's thread holds its frame loop for the page faults.
    MakeSpare(static_cast<std::size_t>(std::clamp(settings.queuedFrames, 0, 4)),
              static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height) *
                  4);
    std::vector<float> pending;
    for (;;) {
        QueuedFrame frame;
        bool haveFrame = false;
        bool stop = false;
        {
            std::unique_lock lock(mutex);
            // Once finishing is set the wait no longer blocks, so the worker can reach its end
            // with empty queues.
            wake.wait(lock, [&] { return finishing || !frames.empty() || !sound.empty(); });
            if (!frames.empty()) {
                frame = std::move(frames.front());
                frames.pop_front();
                haveFrame = true;
            }
            // pending is empty here, so the swap takes all the waiting sound at once and leaves
            // its storage for the producer to fill.
            pending.swap(sound);
            sound.clear();
            // A pass takes one frame at most, and a pass that took one is not the last. With two
            // frames queued at the finish, two passes encode them and the third stops, after
            // encoding any sound it took.
            stop = finishing && frames.empty() && !haveFrame;
        }
        const auto begin = std::chrono::steady_clock::now();
        // After an error the passes still take frames and hand their buffers back, but encode
        // nothing more.
        bool ok = error.empty();
        if (ok && !pending.empty()) {
            ok = EncodeSound(pending, false);
        }
        pending.clear();
        if (ok && haveFrame) {
            ok = EncodeFrame(frame);
        }
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // Buffers for a full queue are made here, off the producer's thread, so that a frame
        // arriving while the encoder is behind is copied into a buffer that is already there.
        std::size_t missing = 0;
        // Read before the pixels are moved to `spare`. It is 0 in a pass without a frame, and
        // MakeSpare then makes nothing.
        const std::size_t bytes = frame.pixels.size();
        {
            std::lock_guard lock(mutex);
            stats.encodeSeconds += spent;
            if (haveFrame) {
                spare.push_back(std::move(frame.pixels));
                const auto limit = static_cast<std::size_t>(settings.queuedFrames);
                // Spare and queued buffers together are brought up to the queue's limit: with a
                // limit of 8, 3 spare and 2 queued, 3 are missing.
                missing = limit - std::min(limit, spare.size() + frames.size());
            }
        }
        MakeSpare(missing, bytes);
        if (stop) {
            break;
        }
    }
    Finish();
}

// Each buffer is allocated and zeroed before the lock is taken, so a commit waits for the push
// alone.
void Mp4Recorder::Impl::MakeSpare(std::size_t count, std::size_t bytes) {
    for (std::size_t i = 0; i < count && bytes > 0; ++i) {
        std::vector<std::uint8_t> buffer(bytes);
        std::lock_guard lock(mutex);
        spare.push_back(std::move(buffer));
    }
}

// Runs on the worker once the queues are empty. The fifo's remaining sound goes first, a null
// frame then empties each encoder, and the trailer comes last because it describes the packets
// written. The file is closed before it is renamed; on an error the temporary file is removed
// instead.
void Mp4Recorder::Impl::Finish() {
    Mp4RecordingResult result;
    if (error.empty() && audio) {
        EncodeSound({}, true);
        Drain(audio, audioStream, nullptr);
    }
    if (error.empty()) {
        Drain(video, videoStream, nullptr);
    }
    if (error.empty()) {
        if (const int rc = av_write_trailer(format); rc < 0) {
            error = "cannot finish the MP4 file: " + FfmpegErrorText(rc);
        }
    }
    if (format && format->pb) {
        avio_closep(&format->pb);
    }
    std::error_code ec;
    if (error.empty() && lastEncodedPts < 0) {
        error = "the recording has no frames";
    }
    if (error.empty()) {
        std::filesystem::rename(partPath, finalPath, ec);
        if (ec) {
            error = "cannot rename the finished recording: " + ec.message();
        }
    }
    if (!error.empty()) {
        std::filesystem::remove(partPath, ec);
        result.error = error;
    } else {
        result.path = finalPath;
    }
    // The last slot counts in full: slot 89 at 30 per second gives 90 / 30 = 3 seconds, and a
    // recording without frames gives 0.
    result.seconds = static_cast<double>(lastEncodedPts + 1) / settings.frameRate;
    std::function<void(Mp4RecordingResult)> callback;
    {
        std::lock_guard lock(mutex);
        result.stats = stats;
        callback = std::move(done);
    }
    // Called without the lock, so the callback may ask for stats(). It runs on the worker thread
    // and must not destroy the recorder, whose destructor joins that thread.
    if (callback) {
        callback(std::move(result));
    }
}

Mp4Recorder::Mp4Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Mp4Recorder::~Mp4Recorder() = default;

std::unique_ptr<Mp4Recorder> Mp4Recorder::Create(const Mp4RecorderSettings& settings,
                                                 const std::string& path, std::string* error) {
    // The encoders' own progress lines stay out of the log; errors come back as results.
    av_log_set_level(AV_LOG_ERROR);
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    // 4:2:0 colour has one sample for every two pixels each way, so sizes are rounded down to
    // even: 1281 becomes 1280, and 1 becomes 0, which is refused below.
    impl->settings.width &= ~1;
    impl->settings.height &= ~1;
    // The frame rate is a divisor in the time base and in the result's length, and a queue limit
    // of 0 would drop every frame, so both are at least 1.
    impl->settings.frameRate = std::max(1, settings.frameRate);
    impl->settings.queuedFrames = std::max(1, settings.queuedFrames);
    std::string why;
    if (impl->settings.width < 2 || impl->settings.height < 2) {
        why = "the picture size " + std::to_string(settings.width) + "x" +
              std::to_string(settings.height) + " is too small";
    } else {
        const std::filesystem::path target(path);
        impl->finalPath = path;
        // clip.mp4 is written as .clip.mp4.part in the same directory, which lets the final step
        // be a plain rename.
        impl->partPath =
            (target.parent_path() / ("." + target.filename().string() + ".part")).string();
        if (!impl->Open(&why)) {
            std::error_code ec;
            impl->Free();
            std::filesystem::remove(impl->partPath, ec);
        }
    }
    if (!why.empty()) {
        if (error) {
            *error = why;
        }
        return nullptr;
    }
    // The thread's plain pointer stays valid because Impl does not move and its destructor joins
    // the thread. The setup is done before the thread starts, so the worker needs no lock to read
    // it.
    Impl* raw = impl.get();
    impl->worker = std::thread([raw] { raw->Run(); });
    return std::unique_ptr<Mp4Recorder>(new Mp4Recorder(std::move(impl)));
}

namespace {
// The frame slot of a time; a stamp a rounding error short of a slot's start belongs to it.
std::int64_t SlotOf(double seconds, int frameRate) {
    // At 100 frames per second, 0.29 s multiplies to 28.999999999999996, which floor alone would
    // put in slot 28; the margin makes it 29.
    return static_cast<std::int64_t>(std::floor(seconds * frameRate + 1e-6));
}
} // namespace

std::int64_t Mp4Recorder::FrameSlot(double seconds) const {
    return SlotOf(seconds, impl_->settings.frameRate);
}

// Reads an atomic and takes no lock, so it is cheap to ask before preparing a picture. At 30 per
// second, 0.00 and 0.02 both fall in slot 0, so the second is refused, while 0.04 is slot 1.
bool Mp4Recorder::WantsFrame(double seconds) const {
    return seconds >= 0.0 && SlotOf(seconds, impl_->settings.frameRate) > impl_->slot.load();
}

// `pixels` points to the top row; with a negative stride the rows below lie at lower addresses.
// The lock is held to claim the slot and again to queue the frame, but not during the copy. False
// means the picture was not taken.
bool Mp4Recorder::CommitFrame(const std::uint8_t* pixels, int width, int height, int stride,
                              double seconds) {
    Impl& d = *impl_;
    if (!WantsFrame(seconds) || !pixels || width <= 0 || height <= 0) {
        return false;
    }
    const std::int64_t pts = SlotOf(seconds, d.settings.frameRate);
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> buffer;
    {
        std::lock_guard lock(d.mutex);
        if (d.finishing) {
            return false;
        }
        // The slot is used up even when the queue turns out to be full, so WantsFrame refuses
        // further pictures for it and the next try is a later slot.
        d.slot = pts;
        if (static_cast<int>(d.frames.size()) >= d.settings.queuedFrames) {
            ++d.stats.framesDropped;
            return false;
        }
        if (!d.spare.empty()) {
            buffer = std::move(d.spare.back());
            d.spare.pop_back();
        }
    }
    buffer.resize(row * height);
    const int step = std::abs(stride);
    if (static_cast<std::size_t>(step) == row) {
        // Rows without padding are copied as one block in memory order. With a negative stride it
        // begins at the bottom row: for 3 rows of 16 bytes, 32 bytes before `pixels`. The stride
        // stored with the frame keeps the sign for EncodeFrame.
        const std::uint8_t* first = stride < 0 ? pixels - row * (height - 1) : pixels;
        std::memcpy(buffer.data(), first, row * height);
    } else {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = pixels + static_cast<std::ptrdiff_t>(stride) * y;
            // Stores padded rows in the order the block copy gives: with a negative stride and 3
            // rows, the top row goes to place 2.
            const int dest = stride < 0 ? height - 1 - y : y;
            std::memcpy(buffer.data() + row * dest, src, row);
        }
    }
    QueuedFrame frame{std::move(buffer), width, height,
                      stride < 0 ? -static_cast<int>(row) : static_cast<int>(row), pts};
    {
        std::lock_guard lock(d.mutex);
        d.frames.push_back(std::move(frame));
        ++d.stats.framesCommitted;
    }
    d.wake.notify_one();
    return true;
}

void Mp4Recorder::CommitSamples(const float* interleaved, std::size_t frames) {
    Impl& d = *impl_;
    if (!d.audio || !interleaved || frames == 0) {
        return;
    }
    // Counted in floats over all channels: 0.5 s at 48000 Hz with 2 channels allows 48000.
    const std::size_t limit =
        static_cast<std::size_t>(d.settings.queuedSoundSeconds * d.settings.sampleRate) *
        d.settings.channels;
    const std::size_t count = frames * d.settings.channels;
    {
        std::lock_guard lock(d.mutex);
        if (d.finishing) {
            return;
        }
        // A block is queued or dropped as a whole, which keeps the channels in step. Drops are
        // counted per channel, as samplesEncoded is.
        if (d.sound.size() + count > limit) {
            d.stats.samplesDropped += frames;
            return;
        }
        d.sound.insert(d.sound.end(), interleaved, interleaved + count);
    }
    d.wake.notify_one();
}

// Returns without waiting; the worker completes the file and then calls `done`. A second call is
// ignored along with its callback.
void Mp4Recorder::FinishWriting(std::function<void(Mp4RecordingResult)> done) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        if (d.finishing) {
            return;
        }
        d.finishing = true;
        d.done = std::move(done);
    }
    d.wake.notify_all();
}

// The values in use, which can differ from those given to Create: an odd width is rounded down,
// for example.
const Mp4RecorderSettings& Mp4Recorder::settings() const {
    return impl_->settings;
}

Mp4RecorderStats Mp4Recorder::stats() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stats;
}

} // namespace lumora
