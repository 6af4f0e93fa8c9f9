#include "platform/video/MediaDecoder.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/stereo3d.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/media/FfmpegError.h"

namespace lumora {

// FFmpeg state of one opened source; owned by the worker thread.
struct DecoderContext {
    // The next picture's pixels, its planes as copied or the converter's output (whose vector
    // code may write a few pixels past the end of a row whose width is not a multiple of its
    // block, so it writes here, with room past the end); the picture then changes places with
    // its slot's old buffer, which the next one fills.
    std::vector<std::uint8_t> converted;
    AVFormatContext* format = nullptr;
    // A local file is read through our own descriptor, checked to be a regular file.
    int fileDescriptor = -1;
    AVIOContext* fileInput = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    AVRational videoTimeBase{1, 1};
    AVRational audioTimeBase{1, 1};
    SwsContext* sws = nullptr;
    int swsWidth = 0;
    int swsHeight = 0;
    int swsFormat = -1;
    int swsColorspace = -1;
    int swsRange = -1;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* skipped = nullptr; // the last picture dropped while seeking
    MediaInfo info;
    double startTime = 0.0;
    double frameDuration = 1.0 / 25.0;

    std::uint64_t serial = 0;
    int loop = 0;
    double skipBefore = -1.0; // pictures and sound ending before this are dropped (seeking)
    bool seekDonePending = false;
    double nextVideoPts = 0.0;
    double nextAudioPts = 0.0;
    bool soundContinuous = false; // sound times follow on from the previous chunk

    ~DecoderContext() {
        sws_freeContext(sws);
        swr_free(&swr);
        av_frame_free(&frame);
        av_frame_free(&skipped);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            avformat_close_input(&format);
        }
        // A custom input outlives the format context, which never frees it.
        if (fileInput) {
            av_freep(&fileInput->buffer);
            avio_context_free(&fileInput);
        }
        if (fileDescriptor >= 0) {
            ::close(fileDescriptor);
        }
    }
};

namespace {

int InterruptCallback(void* opaque) {
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

constexpr int kFileInputBuffer = 64 * 1024;

int ReadFile(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n == 0) {
            return AVERROR_EOF;
        }
        if (errno != EINTR) {
            return AVERROR(errno);
        }
    }
}

std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(fd, &status) == 0 ? static_cast<std::int64_t>(status.st_size)
                                         : AVERROR(errno);
    }
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<std::int64_t>(position);
}

// A local source opens nothing else (no playlist entries, no references to other files).
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Opens a local source for reading: never blocks (a FIFO or a device would hold the decoder
// in open() or read() for good) and takes only a regular file. Empty on success, else why not.
std::string OpenLocalFile(const std::string& path, DecoderContext& ctx) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::strerror(errno);
    }
    ctx.fileDescriptor = fd;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kFileInputBuffer));
    if (!buffer) {
        return "out of memory";
    }
    ctx.fileInput = avio_alloc_context(buffer, kFileInputBuffer, 0, &ctx.fileDescriptor, ReadFile,
                                       nullptr, SeekFile);
    if (!ctx.fileInput) {
        av_free(buffer);
        return "out of memory";
    }
    ctx.format->pb = ctx.fileInput;
    ctx.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx.format->io_open = RefuseNestedOpen;
    return {};
}

bool After(int loopA, double timeA, int loopB, double timeB) {
    return loopA > loopB || (loopA == loopB && timeA > timeB);
}

AVCodecContext* OpenDecoder(AVStream* stream, int threads, std::string& error) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        error = "no decoder for " + std::string(avcodec_get_name(stream->codecpar->codec_id));
        return nullptr;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) {
        error = "out of memory";
        return nullptr;
    }
    int r = avcodec_parameters_to_context(context, stream->codecpar);
    if (r >= 0) {
        context->thread_count = threads;
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        context->pkt_timebase = stream->time_base;
        r = avcodec_open2(context, codec, nullptr);
    }
    if (r < 0) {
        error = "cannot open the decoder: " + FfmpegErrorText(r);
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

} // namespace

MediaDecoder::MediaDecoder(Options options)
    : options_(std::move(options)), pictures_(std::max<std::size_t>(2, options_.pictureQueue)),
      sounds_(std::max<std::size_t>(2, options_.soundQueue)), loop_(options_.loop) {
    // The player reports failures itself, with the library's reason; its own chatter about
    // damaged input would only repeat that on standard error.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    thread_ = std::thread([this] { Run(); });
}

MediaDecoder::~MediaDecoder() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    workCv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void MediaDecoder::RequestSeek(double seconds, std::uint64_t serial) {
    {
        std::lock_guard lock(mutex_);
        requestedSeek_ = seconds;
        requestedSerial_ = serial;
        seekPending_ = true;
    }
    workCv_.notify_all();
}

void MediaDecoder::SetLoop(bool loop) {
    std::lock_guard lock(mutex_);
    loop_ = loop;
}

std::vector<DecoderMessage> MediaDecoder::TakeMessages() {
    std::lock_guard lock(mutex_);
    std::vector<DecoderMessage> out;
    out.swap(messages_);
    return out;
}

bool MediaDecoder::EndReached(std::uint64_t serial) const {
    std::lock_guard lock(mutex_);
    return !seekPending_ && workerSerial_ == serial && endReached_;
}

int MediaDecoder::LoopsCompleted(std::uint64_t serial) const {
    std::lock_guard lock(mutex_);
    return !seekPending_ && workerSerial_ == serial ? loopsCompleted_ : 0;
}

bool MediaDecoder::Failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

bool MediaDecoder::CoveredLocked(std::uint64_t serial, int loop, double time) const {
    if (failed_) {
        return true;
    }
    if (!opened_ || seekPending_ || workerSerial_ != serial) {
        return false;
    }
    if (state_ == WorkerState::Blocked || state_ == WorkerState::Idle || endReached_) {
        return true;
    }
    const bool picturesCovered =
        !videoStream_ || After(lastPicture_.loop, lastPicture_.time, loop, time);
    const bool soundCovered = !audioStream_ || After(lastSound_.loop, lastSound_.time, loop, time);
    return picturesCovered && soundCovered;
}

bool MediaDecoder::WaitCovered(std::uint64_t serial, int loop, double time, double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    return progressCv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                [&] { return CoveredLocked(serial, loop, time); });
}

void MediaDecoder::Post(DecoderMessage message) {
    messages_.push_back(std::move(message));
    progressCv_.notify_all();
}

namespace {

void FlushDecoders(DecoderContext& ctx) {
    if (ctx.video) {
        avcodec_flush_buffers(ctx.video);
    }
    if (ctx.audio) {
        avcodec_flush_buffers(ctx.audio);
    }
    if (ctx.swr) {
        swr_init(ctx.swr); // drops the resampler's delayed sound from before the jump
    }
}

void SeekTo(DecoderContext& ctx, double seconds) {
    const auto ts = static_cast<std::int64_t>((seconds + ctx.startTime) * AV_TIME_BASE);
    if (avformat_seek_file(ctx.format, -1, INT64_MIN, ts, ts, 0) < 0) {
        av_seek_frame(ctx.format, -1, ts, AVSEEK_FLAG_BACKWARD);
    }
    FlushDecoders(ctx);
    ctx.nextVideoPts = seconds;
    ctx.nextAudioPts = seconds;
    ctx.soundContinuous = false;
    av_frame_unref(ctx.skipped);
}

// The layout of a picture whose planes the texture can take as they are: 8-bit luma and two
// colour differences in planes of their own (4:2:0, 4:2:2, 4:4:4 and the like, limited or full
// range), no alpha. False for anything else, which is converted to RGBA instead.
bool PlanarLayout(const AVFrame* frame, YCbCrLayout& layout) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    constexpr std::uint64_t kUnsuited =
        AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB |
        AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
    if (!desc || desc->nb_components != 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (desc->flags & kUnsuited) || desc->log2_chroma_w > 2 || desc->log2_chroma_h > 2) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const AVComponentDescriptor& c = desc->comp[i];
        if (c.plane != i || c.depth != 8 || c.step != 1 || c.shift != 0 || c.offset != 0) {
            return false;
        }
    }
    if (frame->colorspace == AVCOL_SPC_YCGCO || frame->colorspace == AVCOL_SPC_RGB ||
        frame->colorspace == AVCOL_SPC_ICTCP) {
        return false;
    }
    layout.chromaShiftX = desc->log2_chroma_w;
    layout.chromaShiftY = desc->log2_chroma_h;
    // As the converter reads an untagged or unknown matrix: BT.601.
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
        layout.matrix = YCbCrMatrix::BT709;
        break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        layout.matrix = YCbCrMatrix::BT2020;
        break;
    case AVCOL_SPC_SMPTE240M:
        layout.matrix = YCbCrMatrix::SMPTE240M;
        break;
    case AVCOL_SPC_FCC:
        layout.matrix = YCbCrMatrix::FCC;
        break;
    default:
        layout.matrix = YCbCrMatrix::BT601;
        break;
    }
    // The "J" formats are full range whatever the frame says.
    layout.fullRange = frame->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                       format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                       format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
    return true;
}

// Copies luma into `out`, then the two difference planes as (Cb, Cr) pairs, which the renderer
// samples in one read; each plane bottom row first.
void CopyPlanes(const AVFrame* frame, const YCbCrLayout& layout, std::vector<std::uint8_t>& out) {
    const int w = frame->width;
    const int h = frame->height;
    const int cw = layout.chromaWidth(w);
    const int ch = layout.chromaHeight(h);
    out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) +
               2 * static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch));
    std::uint8_t* dst = out.data();
    for (int row = h - 1; row >= 0; --row, dst += w) {
        std::memcpy(dst, frame->data[0] + static_cast<std::ptrdiff_t>(row) * frame->linesize[0],
                    static_cast<std::size_t>(w));
    }
    for (int row = ch - 1; row >= 0; --row, dst += 2 * static_cast<std::ptrdiff_t>(cw)) {
        const std::uint8_t* cb =
            frame->data[1] + static_cast<std::ptrdiff_t>(row) * frame->linesize[1];
        const std::uint8_t* cr =
            frame->data[2] + static_cast<std::ptrdiff_t>(row) * frame->linesize[2];
        for (int x = 0; x < cw; ++x) {
            dst[2 * x] = cb[x];
            dst[2 * x + 1] = cr[x];
        }
    }
}

bool EnsureScaler(DecoderContext& ctx, const AVFrame* frame) {
    if (ctx.sws && ctx.swsWidth == frame->width && ctx.swsHeight == frame->height &&
        ctx.swsFormat == frame->format && ctx.swsColorspace == frame->colorspace &&
        ctx.swsRange == frame->color_range) {
        return true;
    }
    sws_freeContext(ctx.sws);
    ctx.sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                             frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                             nullptr, nullptr);
    if (!ctx.sws) {
        return false;
    }
    ctx.swsWidth = frame->width;
    ctx.swsHeight = frame->height;
    ctx.swsFormat = frame->format;
    ctx.swsColorspace = frame->colorspace;
    ctx.swsRange = frame->color_range;
    // The converter's matrices are numbered as the stream's (unknown ones read as BT.601); the
    // "J" formats are full range in the converter whatever the frame says.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const bool rgb = desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int fullRange = rgb || frame->color_range == AVCOL_RANGE_JPEG ||
                                  (desc && std::string_view(desc->name).rfind("yuvj", 0) == 0)
                              ? 1
                              : 0;
    sws_setColorspaceDetails(ctx.sws, sws_getCoefficients(frame->colorspace), fullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return true;
}

// The opening phases, on the worker before anything is queued. Each returns false with the
// reason in error; the reason stays empty when the player closed meanwhile (nothing to report).

// The source with its streams' parameters, through the protocols its kind allows only.
bool OpenInput(DecoderContext& ctx, const MediaSource& source, std::atomic<bool>& quit,
               std::string& error) {
    ctx.format = avformat_alloc_context();
    if (!ctx.format) {
        error = "out of memory";
        return false;
    }
    ctx.format->interrupt_callback.callback = InterruptCallback;
    ctx.format->interrupt_callback.opaque = &quit;

    // The protocol list is closed to exactly what the source kind needs: a file is read only
    // through our own checked descriptor (its name never selects a protocol and it opens
    // nothing else), an address reaches only http(s), also for playlists that name further
    // addresses.
    AVDictionary* openOptions = nullptr;
    std::string url;
    if (source.kind == MediaSource::Kind::File) {
        if (const std::string problem = OpenLocalFile(source.location, ctx); !problem.empty()) {
            error = "cannot open " + source.location + ": " + problem;
            return false;
        }
        url = source.location; // only a hint for the format probe now
        av_dict_set(&openOptions, "protocol_whitelist", "file", 0);
    } else {
        url = source.location;
        av_dict_set(&openOptions, "protocol_whitelist", "http,https,tcp,tls,crypto", 0);
        av_dict_set(&openOptions, "rw_timeout", "15000000", 0);
        av_dict_set(&openOptions, "user_agent", "Lumora", 0);
    }
    int r = avformat_open_input(&ctx.format, url.c_str(), nullptr, &openOptions);
    av_dict_free(&openOptions);
    if (r < 0) {
        // avformat_open_input frees the context on failure.
        ctx.format = nullptr;
        if (!quit) {
            error = "cannot open " + source.location + ": " + FfmpegErrorText(r);
        }
        return false;
    }
    r = avformat_find_stream_info(ctx.format, nullptr);
    if (r < 0) {
        if (!quit) {
            error = "cannot read " + source.location + ": " + FfmpegErrorText(r);
        }
        return false;
    }
    return true;
}

// The best picture stream's decoder, size, rate and declared alpha and stereo packing.
bool OpenVideo(DecoderContext& ctx, int threads, std::string& error) {
    AVStream* stream = ctx.format->streams[ctx.videoIndex];
    ctx.video = OpenDecoder(stream, threads, error);
    if (!ctx.video) {
        return false;
    }
    MediaInfo& info = ctx.info;
    ctx.videoTimeBase = stream->time_base;
    info.hasVideo = true;
    info.width = ctx.video->width;
    info.height = ctx.video->height;
    const AVRational rate = av_guess_frame_rate(ctx.format, stream, nullptr);
    info.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    ctx.frameDuration = 1.0 / info.frameRate;
    if (const AVPixFmtDescriptor* desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(stream->codecpar->format))) {
        info.hasAlphaChannel = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    }
    std::size_t sideSize = 0;
    if (const auto* stereo = reinterpret_cast<const AVStereo3D*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_STEREO3D, &sideSize));
        stereo && sideSize >= sizeof(AVStereo3D)) {
        info.declaresStereo = true;
        info.stereoPacking = stereo->type == AV_STEREO3D_SIDEBYSIDE  ? StereoPacking::LeftRight
                             : stereo->type == AV_STEREO3D_TOPBOTTOM ? StereoPacking::TopBottom
                                                                     : StereoPacking::None;
    }
    return true;
}

// The sound stream's decoder and a resampler to the engine's rate and layout; a sound track
// that cannot be decoded or converted is left out, the pictures still play.
void OpenAudio(DecoderContext& ctx, int sampleRate, int channels) {
    AVStream* stream = ctx.format->streams[ctx.audioIndex];
    std::string audioError;
    ctx.audio = OpenDecoder(stream, 1, audioError);
    if (!ctx.audio) {
        return;
    }
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, channels);
    int r = swr_alloc_set_opts2(&ctx.swr, &outLayout, AV_SAMPLE_FMT_FLT, sampleRate,
                                &ctx.audio->ch_layout, ctx.audio->sample_fmt,
                                ctx.audio->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (r >= 0) {
        r = swr_init(ctx.swr);
    }
    if (r < 0) {
        swr_free(&ctx.swr);
        avcodec_free_context(&ctx.audio);
        return;
    }
    ctx.audioTimeBase = stream->time_base;
    ctx.info.hasAudio = true;
    ctx.info.audioChannels = channels;
    ctx.info.audioSampleRate = sampleRate;
}

// Everything the decoding loop needs: the input, its streams, its times, the packet and frames.
bool OpenSource(DecoderContext& ctx, const MediaDecoder::Options& options, std::atomic<bool>& quit,
                std::string& error) {
    if (!OpenInput(ctx, options.source, quit, error)) {
        return false;
    }
    ctx.videoIndex = av_find_best_stream(ctx.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (options.decodeAudio) {
        ctx.audioIndex =
            av_find_best_stream(ctx.format, AVMEDIA_TYPE_AUDIO, -1, ctx.videoIndex, nullptr, 0);
    }
    if (ctx.videoIndex >= 0 && !OpenVideo(ctx, options.threads, error)) {
        return false;
    }
    if (ctx.audioIndex >= 0) {
        OpenAudio(ctx, options.audioSampleRate, options.audioChannels);
    }
    MediaInfo& info = ctx.info;
    if (!info.hasVideo && !info.hasAudio) {
        error = "nothing playable in " + options.source.location +
                (error.empty() ? std::string() : ": " + error);
        return false;
    }
    ctx.startTime = ctx.format->start_time != AV_NOPTS_VALUE
                        ? static_cast<double>(ctx.format->start_time) / AV_TIME_BASE
                        : 0.0;
    info.duration = ctx.format->duration != AV_NOPTS_VALUE && ctx.format->duration > 0
                        ? static_cast<double>(ctx.format->duration) / AV_TIME_BASE
                        : std::numeric_limits<double>::infinity();
    info.seekable = ctx.format->pb && (ctx.format->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0 &&
                    std::isfinite(info.duration);
    ctx.packet = av_packet_alloc();
    ctx.frame = av_frame_alloc();
    ctx.skipped = av_frame_alloc();
    if (!ctx.packet || !ctx.frame || !ctx.skipped) {
        error = "out of memory";
        return false;
    }
    return true;
}

} // namespace

void MediaDecoder::Fail(VideoErrorCode code, const std::string& text) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    state_ = WorkerState::Idle;
    DecoderMessage message;
    message.type = DecoderMessageType::Failed;
    message.code = code;
    message.text = text;
    Post(std::move(message));
}

void MediaDecoder::Run() {
    DecoderContext ctx;
    std::string error;
    if (!OpenSource(ctx, options_, quit_, error)) {
        if (!error.empty()) {
            Fail(VideoErrorCode::LoadFailed, error);
        }
        return;
    }
    {
        std::lock_guard lock(mutex_);
        opened_ = true;
        state_ = WorkerState::Working;
        videoStream_ = ctx.info.hasVideo;
        audioStream_ = ctx.info.hasAudio;
        DecoderMessage message;
        message.type = DecoderMessageType::Opened;
        message.info = ctx.info;
        Post(std::move(message));
    }
    if (!DecodeLoop(ctx) && !quit_) {
        Fail(VideoErrorCode::DecodeFailed, "reading " + options_.source.location + " failed");
    }
}

// Reads and decodes until quit; false on a read failure.
bool MediaDecoder::DecodeLoop(DecoderContext& ctx) {
    for (;;) {
        if (!TakeCommand(ctx)) {
            return true;
        }
        const int r = av_read_frame(ctx.format, ctx.packet);
        if (quit_) {
            return true;
        }
        if (r == AVERROR(EAGAIN)) {
            continue;
        }
        if (r < 0 && r != AVERROR_EOF && !(ctx.format->pb && avio_feof(ctx.format->pb))) {
            return false;
        }
        if (r < 0) {
            EndOfSource(ctx);
        } else {
            DecodePacket(ctx);
        }
    }
}

bool MediaDecoder::TakeCommand(DecoderContext& ctx) {
    bool seekNow = false;
    double seekTarget = 0.0;
    {
        std::unique_lock lock(mutex_);
        while (!quit_ && !seekPending_ && endReached_) {
            state_ = WorkerState::Idle;
            progressCv_.notify_all();
            workCv_.wait(lock);
        }
        if (quit_) {
            return false;
        }
        if (seekPending_) {
            seekPending_ = false;
            seekNow = true;
            seekTarget = requestedSeek_;
            workerSerial_ = requestedSerial_;
            endReached_ = false;
            loopsCompleted_ = 0;
            lastPicture_ = {};
            lastSound_ = {};
            // What is still queued belongs to the old position; the main thread drops it by
            // serial, and the room is needed now.
            pictures_.Clear();
            sounds_.Clear();
        }
        state_ = WorkerState::Working;
    }
    if (seekNow) {
        ctx.serial = workerSerial_;
        ctx.loop = 0;
        ctx.skipBefore = seekTarget;
        ctx.seekDonePending = true;
        SeekTo(ctx, seekTarget);
    }
    return true;
}

void MediaDecoder::DecodePacket(DecoderContext& ctx) {
    // An abandoned packet is followed by the seek or quit that abandoned it, at the loop's top.
    if (ctx.packet->stream_index == ctx.videoIndex && ctx.video) {
        if (avcodec_send_packet(ctx.video, ctx.packet) >= 0) {
            ReceiveFrames(ctx, ctx.video, true);
        }
    } else if (ctx.packet->stream_index == ctx.audioIndex && ctx.audio) {
        if (avcodec_send_packet(ctx.audio, ctx.packet) >= 0) {
            ReceiveFrames(ctx, ctx.audio, false);
        }
    }
    av_packet_unref(ctx.packet);
}

MediaDecoder::Step MediaDecoder::ReceiveFrames(DecoderContext& ctx, AVCodecContext* decoder,
                                               bool video) {
    for (;;) {
        const int r = avcodec_receive_frame(decoder, ctx.frame);
        if (r < 0) {
            return Step::Continue; // EAGAIN, end of stream, or a damaged frame skipped
        }
        const Step step = video ? DeliverPicture(ctx, ctx.frame) : DeliverSound(ctx, ctx.frame);
        av_frame_unref(ctx.frame);
        if (step == Step::Abandoned) {
            return step;
        }
    }
}

void MediaDecoder::EndOfSource(DecoderContext& ctx) {
    // Drain what the decoders and the resampler hold, then loop or stop.
    bool abandoned = false;
    for (AVCodecContext* decoder : {ctx.video, ctx.audio}) {
        if (decoder && !abandoned) {
            avcodec_send_packet(decoder, nullptr);
            abandoned = ReceiveFrames(ctx, decoder, decoder == ctx.video) == Step::Abandoned;
        }
    }
    if (!abandoned && ctx.swr) {
        abandoned = DeliverSound(ctx, nullptr) == Step::Abandoned;
    }
    if (abandoned) {
        FlushDecoders(ctx);
        return;
    }
    std::unique_lock lock(mutex_);
    if (seekPending_) {
        return;
    }
    if (ctx.seekDonePending && ctx.skipped->buf[0]) {
        // The target lies past the last picture: that picture is the one to show.
        lock.unlock();
        ctx.skipBefore = -1.0;
        const Step shown = DeliverPicture(ctx, ctx.skipped);
        av_frame_unref(ctx.skipped);
        if (shown == Step::Abandoned) {
            return;
        }
        lock.lock();
    }
    if (ctx.seekDonePending) {
        PostSeekDone(ctx); // nothing at or after the target
    }
    if (loop_ && ctx.info.seekable) {
        ++loopsCompleted_;
        ++ctx.loop;
        lock.unlock();
        SeekTo(ctx, 0.0);
        ctx.skipBefore = -1.0;
    } else {
        endReached_ = true;
        lock.unlock();
        FlushDecoders(ctx);
    }
}

template <class Ring>
bool MediaDecoder::WaitForRoom(Ring& ring, std::unique_lock<std::mutex>& lock) {
    while (ring.full() && !quit_ && !seekPending_) {
        state_ = WorkerState::Blocked;
        progressCv_.notify_all();
        workCv_.wait(lock);
    }
    state_ = WorkerState::Working;
    return !quit_ && !seekPending_;
}

void MediaDecoder::PostSeekDone(DecoderContext& ctx) {
    ctx.seekDonePending = false;
    DecoderMessage message;
    message.type = DecoderMessageType::SeekDone;
    message.serial = ctx.serial;
    Post(std::move(message));
}

MediaDecoder::Step MediaDecoder::DeliverPicture(DecoderContext& ctx, AVFrame* frame) {
    const std::int64_t ts = frame->best_effort_timestamp;
    const double pts =
        ts != AV_NOPTS_VALUE ? ts * av_q2d(ctx.videoTimeBase) - ctx.startTime : ctx.nextVideoPts;
    const double duration = ctx.frameDuration;
    ctx.nextVideoPts = pts + duration;
    if (pts + duration <= ctx.skipBefore + 1e-6) {
        // Before the seek target: never shown, unless the target lies past the last one.
        av_frame_unref(ctx.skipped);
        av_frame_ref(ctx.skipped, frame);
        return Step::Continue;
    }
    DecodedPicture* slot = nullptr;
    {
        std::unique_lock lock(mutex_);
        if (!WaitForRoom(pictures_, lock)) {
            return Step::Abandoned;
        }
        slot = &pictures_.next();
    }
    // The slot past the end of the queue belongs to this thread until it is pushed.
    const int w = frame->width;
    const int h = frame->height;
    YCbCrLayout layout;
    if (PlanarLayout(frame, layout)) {
        // The planes as they are: the renderer makes their colour as it draws them. The buffer
        // changes places with the slot's, as below.
        CopyPlanes(frame, layout, ctx.converted);
        slot->format = TextureFormat::YCbCr;
        slot->layout = layout;
    } else if (!ConvertToRgba(ctx, frame)) {
        return Step::Continue;
    } else {
        slot->format = TextureFormat::RGBA32;
    }
    slot->pixels.swap(ctx.converted);
    slot->serial = ctx.serial;
    slot->loop = ctx.loop;
    slot->pts = pts;
    slot->duration = duration;
    slot->width = w;
    slot->height = h;
    std::lock_guard lock(mutex_);
    if (quit_ || seekPending_) {
        return Step::Abandoned;
    }
    pictures_.Push();
    lastPicture_ = {ctx.loop, pts};
    if (ctx.seekDonePending) {
        PostSeekDone(ctx);
    }
    progressCv_.notify_all();
    return Step::Continue;
}

bool MediaDecoder::ConvertToRgba(DecoderContext& ctx, const AVFrame* frame) {
    const int w = frame->width;
    const int h = frame->height;
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (!EnsureScaler(ctx, frame)) {
        return false;
    }
    // A negative stride writes the rows bottom to top, as textures hold them. The buffers go
    // round between this, the queue's slots and the texture; once each has had the room past
    // the end, none is allocated or copied again.
    constexpr std::size_t kConverterSlack = 256;
    ctx.converted.reserve(bytes + kConverterSlack);
    ctx.converted.resize(bytes + kConverterSlack);
    uint8_t* dst[4] = {ctx.converted.data() + static_cast<std::size_t>(h - 1) * w * 4, nullptr,
                       nullptr, nullptr};
    int dstStride[4] = {-w * 4, 0, 0, 0};
    sws_scale(ctx.sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    ctx.converted.resize(bytes);
    return true;
}

MediaDecoder::Step MediaDecoder::DeliverSound(DecoderContext& ctx, AVFrame* frame) {
    const std::int64_t ts = frame ? frame->best_effort_timestamp : AV_NOPTS_VALUE;
    double pts =
        ts != AV_NOPTS_VALUE ? ts * av_q2d(ctx.audioTimeBase) - ctx.startTime : ctx.nextAudioPts;
    // Within a run of sound, times follow the converted sample count, so the resampler's delay
    // never shows as a gap; a jump in the source's times starts a new run.
    if (ctx.soundContinuous && std::abs(pts - ctx.nextAudioPts) < 0.05) {
        pts = ctx.nextAudioPts;
    }
    ctx.soundContinuous = true;
    const double rate = options_.audioSampleRate;
    const int inSamples = frame ? frame->nb_samples : 0;
    const int maxOut = swr_get_out_samples(ctx.swr, inSamples);
    if (maxOut <= 0) {
        return Step::Continue;
    }
    DecodedSound* slot = nullptr;
    {
        std::unique_lock lock(mutex_);
        if (!WaitForRoom(sounds_, lock)) {
            return Step::Abandoned;
        }
        slot = &sounds_.next();
    }
    const auto channels = static_cast<std::size_t>(options_.audioChannels);
    if (slot->samples.size() < static_cast<std::size_t>(maxOut) * channels) {
        slot->samples.resize(static_cast<std::size_t>(maxOut) * channels);
    }
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(slot->samples.data())};
    const int produced =
        swr_convert(ctx.swr, out, maxOut,
                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
    if (produced <= 0) {
        return Step::Continue;
    }
    const double end = pts + produced / rate;
    ctx.nextAudioPts = end;
    if (end <= ctx.skipBefore + 1e-6) {
        return Step::Continue;
    }
    slot->serial = ctx.serial;
    slot->loop = ctx.loop;
    slot->pts = pts;
    slot->frames = static_cast<std::size_t>(produced);
    slot->consumed = 0;
    std::lock_guard lock(mutex_);
    if (quit_ || seekPending_) {
        return Step::Abandoned;
    }
    sounds_.Push();
    lastSound_ = {ctx.loop, end};
    if (ctx.seekDonePending && !ctx.info.hasVideo) {
        PostSeekDone(ctx);
    }
    progressCv_.notify_all();
    return Step::Continue;
}

} // namespace lumora
