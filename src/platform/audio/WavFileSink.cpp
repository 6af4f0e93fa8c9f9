/*
 * Writes the mix to a 16-bit PCM WAV file through libavformat. Open hands out a sink only once the
 * header is in the file, Write turns each float block into one packet, and Close completes the
 * file and frees the muxer. The running frame count links the packets, as it supplies their
 * timestamps.
 */
#include "platform/audio/WavFileSink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include "platform/media/FfmpegError.h"

namespace lumora {
std::shared_ptr<WavFileSink> WavFileSink::Open(const std::string& path, int sampleRate,
                                               int channels, std::string* error) {
    // On a failure after the sink exists, returning null also destroys it, and its destructor
    // releases whatever part of the muxer was already set up.
    auto fail = [&](const std::string& what) -> std::shared_ptr<WavFileSink> {
        if (error) {
            *error = "cannot write the WAV file " + path + ": " + what;
        }
        return nullptr;
    };
    if (path.empty() || sampleRate <= 0 || channels <= 0) {
        return fail("no file name or no format");
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return fail(ec.message());
    }
    std::shared_ptr<WavFileSink> sink(new WavFileSink());
    sink->path_ = absolute.string();
    sink->channels_ = channels;
    sink->rate_ = sampleRate;
    int r = avformat_alloc_output_context2(&sink->format_, nullptr, "wav", nullptr);
    if (r < 0 || !sink->format_) {
        return fail(FfmpegErrorText(r));
    }
    // Keeps volatile data such as the library's version tag out of the file.
    sink->format_->flags |= AVFMT_FLAG_BITEXACT;
    AVStream* stream = avformat_new_stream(sink->format_, nullptr);
    if (!stream) {
        return fail("no stream");
    }
    // No encoder is opened, since Write produces the PCM bytes itself, so the format is described
    // by hand. Stereo at 48000 Hz gives a block of 4 bytes and 1536000 bits per second.
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->format = AV_SAMPLE_FMT_S16;
    par->sample_rate = sampleRate;
    av_channel_layout_default(&par->ch_layout, channels);
    par->bits_per_coded_sample = 16;
    par->block_align = 2 * channels;
    par->bit_rate = static_cast<std::int64_t>(sampleRate) * channels * 16;
    // One tick is one frame, which lets Write use frame counts as timestamps.
    stream->time_base = AVRational{1, sampleRate};
    // The file protocol only: the name is a path whatever characters it holds.
    r = avio_open(&sink->format_->pb, ("file:" + sink->path_).c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
        return fail(FfmpegErrorText(r));
    }
    r = avformat_write_header(sink->format_, nullptr);
    if (r < 0) {
        return fail(FfmpegErrorText(r));
    }
    sink->headerWritten_ = true;
    return sink;
}

WavFileSink::~WavFileSink() {
    Close();
}

bool WavFileSink::Write(const float* interleaved, std::size_t frames) {
    if (closed_ || !format_) {
        return false;
    }
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    bytes_.resize(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // Clamped before the conversion, because a louder sample would not fit 16 bits. 1.0
        // becomes 32767 and -1.0 becomes -32767.
        const float clamped = std::clamp(interleaved[i], -1.0f, 1.0f);
        const auto value = static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
        // Split as unsigned, low byte first as WAV expects: -2 is 0xfffe and is stored as fe, ff.
        const auto bits = static_cast<std::uint16_t>(value);
        bytes_[i * 2] = static_cast<unsigned char>(bits & 0xff);
        bytes_[i * 2 + 1] = static_cast<unsigned char>(bits >> 8);
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        error_ = "out of memory";
        return false;
    }
    int r = av_new_packet(packet, static_cast<int>(bytes_.size()));
    if (r >= 0) {
        std::copy(bytes_.begin(), bytes_.end(), packet->data);
        packet->stream_index = 0;
        packet->pts = written_;
        packet->dts = written_;
        packet->duration = static_cast<std::int64_t>(frames);
        r = av_write_frame(format_, packet);
    }
    // av_write_frame leaves the packet with its caller, so it is freed here on success and failure
    // alike.
    av_packet_free(&packet);
    if (r < 0) {
        error_ = "writing " + path_ + ": " + FfmpegErrorText(r);
        return false;
    }
    // Advances after a successful write only: blocks of 512 frames are stamped 0, 512, 1024.
    written_ += static_cast<long long>(frames);
    return true;
}

// The destructor calls this too, so a second call returns at once. The order matters: the trailer
// needs the file still open to fill in the sizes, and the file handle sits in the context that is
// freed last. Without a header no trailer may be written.
void WavFileSink::Close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (!format_) {
        return;
    }
    if (headerWritten_) {
        av_write_trailer(format_);
    }
    if (format_->pb) {
        avio_closep(&format_->pb);
    }
    avformat_free_context(format_);
    format_ = nullptr;
}

} // namespace lumora
