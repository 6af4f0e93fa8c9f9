/*
 * Turns a sound file into interleaved float samples through FFmpeg and shares the result while
 * someone still holds it. Load resolves the path to a cache key, compares the file's time and size
 * with the cached entry and falls back to Decode. Decode opens the container, picks one audio
 * stream, then passes each packet through the decoder and the resampler into the clip's growing
 * buffer. At the end both decoder and resampler are emptied, in that order, so the last samples
 * are not lost.
 */
#include "platform/audio/AudioClipLoader.h"

#include <filesystem>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "platform/media/FfmpegError.h"

namespace lumora {
namespace {

// Owns the FFmpeg objects of one Decode call. The free functions accept members that are still
// null, so Decode can return at any step and leave only what was set up to be released.
struct Decoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Decoding() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// The clip is held weakly, so the cache alone keeps no samples in memory. The time and size belong
// to the file as it was before decoding and show later whether it has changed.
struct CacheEntry {
    std::weak_ptr<AudioClip> clip;
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
};

// No lock guards this map, so calls to Load must not overlap.
std::map<std::string, CacheEntry>& Cache() {
    static std::map<std::string, CacheEntry> cache;
    return cache;
}

} // namespace

std::shared_ptr<AudioClip> AudioClipLoader::Load(const std::string& path, std::string* error) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(path, ec);
    // Different spellings of one file, such as "a/../b.wav" and "b.wav", share an entry. If the
    // path cannot be resolved, it serves as the key as it stands.
    const std::string key = ec ? path : canonical.string();
    const auto modified = std::filesystem::last_write_time(key, ec);
    const auto size = ec ? 0 : std::filesystem::file_size(key, ec);
    auto& cache = Cache();
    // Entries whose clip has died are swept on each call, which keeps the map from growing with
    // files no longer in use.
    std::erase_if(cache, [](const auto& item) { return item.second.clip.expired(); });
    if (auto it = cache.find(key);
        !ec && it != cache.end() && it->second.modified == modified && it->second.size == size) {
        if (auto clip = it->second.clip.lock()) {
            return clip;
        }
    }
    auto clip = Decode(key, error);
    // Without a readable time and size a later call could not tell whether the file had changed,
    // so such a clip is returned but not cached.
    if (clip && !ec) {
        cache[key] = CacheEntry{clip, modified, size};
    }
    return clip;
}

std::shared_ptr<AudioClip> AudioClipLoader::Decode(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& what) -> std::shared_ptr<AudioClip> {
        if (error) {
            *error = "cannot decode the sound " + path + ": " + what;
        }
        return nullptr;
    };
    // Failures come back as our own error lines; FFmpeg's own chatter stays quiet.
    static std::once_flag quiet;
    // The log level is one setting for the whole process, so this also quiets other users of
    // FFmpeg in it.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    Decoding d;
    AVDictionary* options = nullptr;
    // Local files only, whatever the name looks like.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int r = avformat_open_input(&d.format, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
        return fail(FfmpegErrorText(r));
    }
    r = avformat_find_stream_info(d.format, nullptr);
    if (r < 0) {
        return fail(FfmpegErrorText(r));
    }
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) {
        return fail("no sound in the file");
    }
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec) {
        return fail("out of memory");
    }
    avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar);
    r = avcodec_open2(d.codec, decoder, nullptr);
    if (r < 0) {
        return fail(FfmpegErrorText(r));
    }
    const int inChannels = std::max(1, d.codec->ch_layout.nb_channels);
    // Mono and stereo keep their channel count, because the mixer can spread or fold them itself.
    // A file with six channels gets the count of the current speaker mode instead.
    const int outChannels =
        inChannels <= 2 ? inChannels : SpeakerChannels(AudioSettings::speakerMode());
    const int outRate = AudioSettings::outputSampleRate();
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels);
    AVChannelLayout inLayout;
    // Some files give only a channel count. The resampler must know which speaker each channel
    // belongs to before it can mix down, so the default layout for that count stands in, for
    // example stereo for two.
    if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
        d.codec->ch_layout.nb_channels == 0) {
        av_channel_layout_default(&inLayout, inChannels);
    } else {
        av_channel_layout_copy(&inLayout, &d.codec->ch_layout);
    }
    // The output format is packed float, with all channels interleaved in one plane, which is why
    // convert passes a single output pointer. The context keeps its own copies of the layouts, so
    // both can be released straight after.
    r = swr_alloc_set_opts2(&d.swr, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout,
                            d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || swr_init(d.swr) < 0) {
        return fail("cannot convert its sound");
    }
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame) {
        return fail("out of memory");
    }

    auto clip = std::make_shared<AudioClip>();
    clip->name = std::filesystem::path(path).stem().string();
    clip->channels = outChannels;
    clip->frequency = outRate;
    // Appends one decoded frame to the clip, or with null whatever the resampler still holds. The
    // buffer first grows by the upper bound swr_get_out_samples gives, then shrinks to what was
    // really produced, so no padding stays between frames.
    auto convert = [&](const AVFrame* in) {
        const int room = swr_get_out_samples(d.swr, in ? in->nb_samples : 0);
        if (room <= 0) {
            return true;
        }
        const std::size_t at = clip->data.size();
        clip->data.resize(at + static_cast<std::size_t>(room) * outChannels);
        auto* out = reinterpret_cast<std::uint8_t*>(clip->data.data() + at);
        const int produced = swr_convert(
            d.swr, &out, room, in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr,
            in ? in->nb_samples : 0);
        if (produced < 0) {
            return false;
        }
        clip->data.resize(at + static_cast<std::size_t>(produced) * outChannels);
        return true;
    };
    // One packet can yield no frame, one or several, so this reads until the decoder wants more
    // input (EAGAIN) or is finished (EOF). Any other code counts as failure.
    auto drain = [&]() {
        while ((r = avcodec_receive_frame(d.codec, d.frame)) >= 0) {
            const bool ok = convert(d.frame);
            av_frame_unref(d.frame);
            if (!ok) {
                return false;
            }
        }
        return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
    };
    while ((r = av_read_frame(d.format, d.packet)) >= 0) {
        if (d.packet->stream_index == stream) {
            // A damaged packet is skipped; the rest of the sound still counts.
            avcodec_send_packet(d.codec, d.packet);
            if (!drain()) {
                av_packet_unref(d.packet);
                return fail("its sound is damaged");
            }
        }
        av_packet_unref(d.packet);
    }
    // A null packet tells the decoder to hand out the frames it has held back. They must go
    // through the resampler before that is flushed in turn.
    avcodec_send_packet(d.codec, nullptr);
    if (!drain() || !convert(nullptr)) {
        return fail("its sound is damaged");
    }
    if (clip->data.empty()) {
        return fail("no sound in the file");
    }
    return clip;
}

} // namespace lumora
