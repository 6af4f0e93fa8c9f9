/*
 * Writes small MP4 clips whose pictures and sound can be computed in advance, and reads those
 * marks back from decoded output. WriteTestClip draws a picture, encodes it and adds the sound up
 * to that picture's end, while Writer moves finished packets into the file. ReadFrameNumber undoes
 * the bar pattern that DrawPicture paints, and FindTimeMarks finds the bursts that TimeMarkSample
 * generates, so each pair has to change together. The shared library encodes its clips on first
 * use and keeps their specs beside the paths.
 */
#include "support/media/TestMedia.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace lumora::test {
namespace {

// libav calls report failure as a negative value; zero and positive results pass.
void Check(int result, const char* what) {
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

// Draws picture `index` as RGB24, rows top to bottom.
void DrawPicture(const TestClipSpec& spec, int index, std::vector<std::uint8_t>& rgb) {
    const int w = spec.width;
    const int h = spec.height;
    rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            switch (spec.picture) {
            case TestPicture::Moving: {
                // The red ramp moves four pixels left per picture: x = 10 in picture 0 and x = 6
                // in picture 1 both give 20. The mask wraps it, so the pattern repeats after 32
                // pictures.
                const auto v = static_cast<std::uint8_t>((x * 2 + index * 8) & 0xff);
                put(x, y, v, static_cast<std::uint8_t>(y * 2), static_cast<std::uint8_t>(255 - v));
                break;
            }
            case TestPicture::FrameNumber: {
                // Ten vertical bars, highest bit on the left. Picture 5 is 0000000101, so the
                // eighth and tenth bars are white. Ten bits reach 1023; picture 1024 looks like
                // picture 0.
                const int bit = 9 - std::min(9, x * 10 / w);
                const std::uint8_t v = ((index >> bit) & 1) ? 255 : 0;
                put(x, y, v, v, v);
                break;
            }
            case TestPicture::AlphaPackedLR: {
                // The left half is a flat colour and the right half its opacity as black or white.
                // At 128 by 64 each half is 64 wide, and the white square covers x 80 to 111 and y
                // 16 to 47.
                const int half = w / 2;
                if (x < half) {
                    put(x, y, kPackedColour.r, kPackedColour.g, kPackedColour.b);
                } else {
                    const int ax = x - half;
                    const bool opaque =
                        ax >= half / 4 && ax < half * 3 / 4 && y >= h / 4 && y < h * 3 / 4;
                    const std::uint8_t v = opaque ? 255 : 0;
                    put(x, y, v, v, v);
                }
                break;
            }
            }
        }
    }
}

// Owns the libav objects, so that a throw from Check partway through still frees them and closes
// the file. The streams belong to `format` and are not freed separately.
struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVPacket* packet = av_packet_alloc();
    ~Writer() {
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            // The file has to be closed first, because the context being freed holds the pointer
            // to it.
            if (!(format->oformat->flags & AVFMT_NOFILE)) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    // Called after each frame sent. An encoder may hold frames back, so one call can write no
    // packet or several. EAGAIN means it wants more input, and EOF comes once a flush has emptied
    // it.
    void Drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return;
            }
            Check(r, "encode");
            if (packet->duration == 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO) {
                // Without it the muxer ends the track at the last picture's start, and its
                // edit list then hides that picture.
                packet->duration = 1;
            }
            // The muxer may choose its own time base when the header is written. At 25 fps with a
            // stream base of 1/12800, time 1 becomes 512. The duration is converted too, so it
            // must be set before this.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet blank, ready for the next
            // receive.
            Check(av_interleaved_write_frame(format, packet), "write packet");
        }
    }
};

} // namespace

void WriteTestClip(const std::string& path, const TestClipSpec& spec) {
    av_log_set_level(AV_LOG_ERROR);
    Writer out;
    Check(avformat_alloc_output_context2(&out.format, nullptr, "mp4", path.c_str()),
          "output context");

    // Falls back to MPEG-4 where libav was built without x264.
    const AVCodec* videoCodec = avcodec_find_encoder_by_name("libx264");
    if (!videoCodec) {
        videoCodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    }
    if (!videoCodec) {
        throw std::runtime_error("no video encoder");
    }
    if (spec.video) {
        out.video = avcodec_alloc_context3(videoCodec);
        out.video->width = spec.width;
        out.video->height = spec.height;
        out.video->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick per picture, so a picture's timestamp is simply its index.
        out.video->time_base = AVRational{1, spec.fps};
        out.video->framerate = AVRational{spec.fps, 1};
        out.video->gop_size = spec.keyframeInterval;
        out.video->bit_rate = 400000;
        // MP4 keeps the codec headers in the container instead of in the stream. The encoder has
        // to know this before it is opened.
        if (out.format->oformat->flags & AVFMT_GLOBALHEADER) {
            out.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary* videoOptions = nullptr;
        // These options belong to x264. Turning off scene-cut detection stops it from adding
        // keyframes where the content changes, which would break the spacing set by `gop_size`.
        if (std::string(videoCodec->name) == "libx264") {
            av_dict_set(&videoOptions, "preset", "veryfast", 0);
            av_dict_set(&videoOptions, "crf", "18", 0);
            av_dict_set(&videoOptions, "x264-params", "keyint_min=1:scenecut=0", 0);
        }
        const int opened = avcodec_open2(out.video, videoCodec, &videoOptions);
        // Freed before the result is checked, since Check may throw.
        av_dict_free(&videoOptions);
        Check(opened, "open video encoder");
        out.videoStream = avformat_new_stream(out.format, nullptr);
        out.videoStream->time_base = out.video->time_base;
        Check(avcodec_parameters_from_context(out.videoStream->codecpar, out.video),
              "video params");
    }

    if (spec.audio) {
        const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!audioCodec) {
            throw std::runtime_error("no AAC encoder");
        }
        out.audio = avcodec_alloc_context3(audioCodec);
        // Planar float: each channel has its own buffer, which is why the sound loop writes to
        // `data[c]`.
        out.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        out.audio->sample_rate = spec.audioRate;
        av_channel_layout_default(&out.audio->ch_layout, spec.audioChannels);
        out.audio->bit_rate = 96000;
        out.audio->time_base = AVRational{1, spec.audioRate};
        if (out.format->oformat->flags & AVFMT_GLOBALHEADER) {
            out.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        Check(avcodec_open2(out.audio, audioCodec, nullptr), "open audio encoder");
        out.audioStream = avformat_new_stream(out.format, nullptr);
        out.audioStream->time_base = out.audio->time_base;
        Check(avcodec_parameters_from_context(out.audioStream->codecpar, out.audio),
              "audio params");
    }

    Check(avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    AVDictionary* muxOptions = nullptr;
    // Moves the index to the front when the trailer is written, so a player can start before it
    // has the whole file.
    av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    const int header = avformat_write_header(out.format, &muxOptions);
    av_dict_free(&muxOptions);
    Check(header, "write header");

    // Source and target have the same size, so this converts the pixel format without scaling.
    SwsContext* sws =
        sws_getContext(spec.width, spec.height, AV_PIX_FMT_RGB24, spec.width, spec.height,
                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> swsGuard(sws, sws_freeContext);
    AVFrame* picture = av_frame_alloc();
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> pictureGuard(
        picture, [](AVFrame* f) { av_frame_free(&f); });
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = spec.width;
    picture->height = spec.height;
    Check(av_frame_get_buffer(picture, 0), "picture buffer");

    AVFrame* sound = av_frame_alloc();
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> soundGuard(sound,
                                                            [](AVFrame* f) { av_frame_free(&f); });
    // Widened to 64 bits before multiplying. 50 pictures at 25 fps and 48000 Hz make 96000
    // samples.
    const std::int64_t totalSamples =
        spec.audio ? static_cast<std::int64_t>(spec.frames) * spec.audioRate / spec.fps : 0;
    std::int64_t samplesDone = 0;
    // Writes whole encoder frames until `until` is reached, so it can overshoot. For the first
    // picture at 25 fps and 48000 Hz the target is 1920, and two frames of 1024 bring it to 2048.
    // `samplesDone` carries the surplus into the next call, so no sample is repeated or skipped.
    auto writeSoundUntil = [&](std::int64_t until) {
        while (out.audio && samplesDone < std::min(until, totalSamples)) {
            const int n = out.audio->frame_size;
            // The encoder may still hold the previous buffer, so each round gets a new one.
            // Unreferencing also resets the frame's fields, hence the assignments below.
            av_frame_unref(sound);
            sound->format = out.audio->sample_fmt;
            sound->sample_rate = out.audio->sample_rate;
            av_channel_layout_copy(&sound->ch_layout, &out.audio->ch_layout);
            sound->nb_samples = n;
            Check(av_frame_get_buffer(sound, 0), "sound buffer");
            for (int c = 0; c < spec.audioChannels; ++c) {
                auto* samples = reinterpret_cast<float*>(sound->data[c]);
                for (int i = 0; i < n; ++i) {
                    const double t = static_cast<double>(samplesDone + i) / spec.audioRate;
                    samples[i] = spec.sound == TestSound::TimeMarks
                                     ? TimeMarkSample(t)
                                     : static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi *
                                                                         spec.toneHz * t));
                }
            }
            sound->pts = samplesDone;
            samplesDone += n;
            Check(avcodec_send_frame(out.audio, sound), "send sound");
            out.Drain(out.audio, out.audioStream);
        }
    };

    std::vector<std::uint8_t> rgb;
    // For a clip without pictures, advances the sound in the same steps as the loop below.
    for (int i = 0; i < spec.frames && !spec.video; ++i) {
        writeSoundUntil(static_cast<std::int64_t>(i + 1) * spec.audioRate / spec.fps);
    }
    for (int i = 0; i < spec.frames && spec.video; ++i) {
        DrawPicture(spec, i, rgb);
        // The encoder may keep references to earlier pictures. This copies the buffer when it is
        // shared, so that drawing does not change a picture still waiting to be encoded.
        Check(av_frame_make_writable(picture), "writable picture");
        const std::uint8_t* src[1] = {rgb.data()};
        const int srcStride[1] = {spec.width * 3};
        sws_scale(sws, src, srcStride, 0, spec.height, picture->data, picture->linesize);
        picture->pts = i;
        Check(avcodec_send_frame(out.video, picture), "send picture");
        out.Drain(out.video, out.videoStream);
        // Sound follows each picture, so the two streams stay close together and the muxer has
        // little to buffer.
        writeSoundUntil(static_cast<std::int64_t>(i + 1) * spec.audioRate / spec.fps);
    }
    writeSoundUntil(totalSamples);
    if (out.video) {
        // A null frame marks the end of input and releases the pictures still held back. Without
        // it the clip would lose its last ones, and it has to come before the trailer.
        Check(avcodec_send_frame(out.video, nullptr), "flush video");
        out.Drain(out.video, out.videoStream);
    }
    if (out.audio) {
        Check(avcodec_send_frame(out.audio, nullptr), "flush audio");
        out.Drain(out.audio, out.audioStream);
    }
    Check(av_write_trailer(out.format), "write trailer");
}

float TimeMarkSample(double seconds) {
    // The small addition keeps a time that rounding left just short of a mark from counting as the
    // previous interval. `into` may then be slightly negative, which the next test turns into
    // silence.
    const double index = std::floor(seconds / kMarkInterval + 1e-9);
    const double into = seconds - index * kMarkInterval;
    if (into < 0.0 || into >= kMarkLength) {
        return 0.0f;
    }
    // The pitches repeat after four marks, so a mark's code gives its index modulo 4.
    const double pitch = kMarkPitches[static_cast<int>(index) % 4];
    // Half a millisecond of fade at each end keeps the burst's spectrum narrow.
    const double fade = std::min({1.0, into / 0.0005, (kMarkLength - into) / 0.0005});
    return static_cast<float>(0.5 * fade * std::sin(2.0 * std::numbers::pi * pitch * into));
}

// Looks at the first channel only. A mark is a loud sample after a tenth of a second of quiet, and
// its time is that of the first sample to reach 0.1. A burst too close to the end to be measured
// is left out.
std::vector<TimeMark> FindTimeMarks(const std::vector<float>& interleaved, int channels,
                                    int sampleRate) {
    std::vector<TimeMark> marks;
    const auto ch = static_cast<std::size_t>(std::max(1, channels));
    const std::size_t frames = interleaved.size() / ch;
    const auto quietNeeded = static_cast<std::size_t>(sampleRate / 10);
    // Measures 70% of the burst, starting 2 ms in, to keep clear of the fades.
    const auto window = static_cast<std::size_t>(kMarkLength * sampleRate * 0.7);
    const auto skip = static_cast<std::size_t>(0.002 * sampleRate);
    // Starts as if quiet had gone before, so a mark at the very beginning is found.
    std::size_t quiet = quietNeeded;
    for (std::size_t i = 0; i < frames; ++i) {
        const float x = interleaved[i * ch];
        if (std::abs(x) < 0.1f) {
            // The sine's own zero crossings land here too, but the next loud sample resets the
            // count long before it reaches `quietNeeded`, so a burst is reported once.
            ++quiet;
            continue;
        }
        if (quiet >= quietNeeded && i + skip + window <= frames) {
            // Goertzel's power at each of the four pitches over the middle of the burst.
            double best = 0.0;
            double second = 0.0;
            int code = -1;
            for (int k = 0; k < 4; ++k) {
                const double w = 2.0 * std::numbers::pi * kMarkPitches[k] / sampleRate;
                const double coeff = 2.0 * std::cos(w);
                double s1 = 0.0;
                double s2 = 0.0;
                for (std::size_t j = i + skip; j < i + skip + window; ++j) {
                    const double s0 = interleaved[j * ch] + coeff * s1 - s2;
                    s2 = s1;
                    s1 = s0;
                }
                const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
                // Keeps the two strongest powers. With 1, 9, 2 and 0, best is 9 and second is 2.
                if (power > best) {
                    second = best;
                    best = power;
                    code = k;
                } else {
                    second = std::max(second, power);
                }
            }
            // The winner must exceed four times the runner-up: 9 against 2 gives code 1, while 9
            // against 3 gives -1. The mark is still listed then, so its time is not lost.
            marks.push_back({static_cast<double>(i) / sampleRate, best > 4.0 * second ? code : -1});
        }
        quiet = 0;
    }
    return marks;
}

// The inverse of the FrameNumber picture, giving 0 to 1023, or -1 if the picture is too small or
// shows a grey bar. An all-black picture reads as 0.
int ReadFrameNumber(const Texture2D& picture) {
    if (picture.width() < 10 || picture.height() < 1) {
        return -1;
    }
    const int y = picture.height() / 2;
    int value = 0;
    for (int bit = 0; bit < 10; ++bit) {
        // The middle of each bar, away from edges blurred by compression. At width 320 the samples
        // lie at 16, 48 and so on up to 304.
        const int x = (bit * picture.width() + picture.width() / 2) / 10;
        const Color32 c = picture.GetPixel32(x, y);
        const int luma = (c.r + c.g + c.b) / 3;
        if (luma > 96 && luma < 160) {
            return -1; // neither black nor white: not a bar picture
        }
        // Shifts in the highest bit first, matching the bars from left to right.
        value = value * 2 + (luma >= 160 ? 1 : 0);
    }
    return value;
}

// The clips are encoded on the first call, and calls from other threads wait until they are done.
// If encoding throws, the next call tries again.
const TestMediaLibrary& TestMediaLibrary::Get() {
    static const TestMediaLibrary library = [] {
        TestMediaLibrary lib;
        std::random_device rd;
        // The random suffix keeps test programs running at the same time out of each other's
        // folders.
        const auto folder = std::filesystem::temp_directory_path() /
                            ("lumora-media-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(folder);
        lib.folder = folder.string();
        lib.plainSpec.picture = TestPicture::Moving;
        lib.plainSpec.frames = 50;
        lib.timecodedSpec.picture = TestPicture::FrameNumber;
        lib.timecodedSpec.frames = 50;
        lib.alphaSpec.picture = TestPicture::AlphaPackedLR;
        lib.alphaSpec.width = 128;
        lib.alphaSpec.height = 64;
        lib.alphaSpec.frames = 25;
        lib.alphaSpec.audio = false;
        lib.plain = (folder / "plain.mp4").string();
        lib.timecoded = (folder / "timecoded.mp4").string();
        lib.alpha = (folder / "alpha.mp4").string();
        WriteTestClip(lib.plain, lib.plainSpec);
        WriteTestClip(lib.timecoded, lib.timecodedSpec);
        WriteTestClip(lib.alpha, lib.alphaSpec);
        // Removed when the test program exits (held apart from the library, which is gone by
        // then).
        static const std::filesystem::path* removeAtExit = new std::filesystem::path(folder);
        std::atexit([] {
            // The overload with an error code does not report failures by throwing; an exception
            // leaving an exit handler would terminate the program.
            std::error_code ignored;
            std::filesystem::remove_all(*removeAtExit, ignored);
        });
        return lib;
    }();
    return library;
}

} // namespace lumora::test
