/*
 * Runs QR codes in both directions: EncodeQrCode makes a grey picture from text, and QrDecoder or
 * QrDecodeWorker has to read the same text back. Layout repacks that picture into other pixel
 * formats and row strides, so one image reaches the decoder in several memory shapes. The worker
 * tests follow the asynchronous path, where Submit hands over a frame, Take is polled for its
 * result, and the next frame is accepted once that result is taken. A picture without a code
 * leaves the error empty, while an unusable buffer fills it.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/qr/QrDecoder.h"

namespace lumora::test {
namespace {

using namespace std::chrono_literals;

// A grey QR picture laid out in `format`, each row padded by `padding` bytes.
std::vector<std::uint8_t> Layout(const QrPicture& picture, QrBitmapFormat format, int padding) {
    const int bytes = QrBytesPerPixel(format);
    const int stride = picture.size * bytes + padding;
    // Padding bytes keep the 0x55 filler, so a decoder that ignored the stride would take them for
    // pixels and shift each following row.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * picture.size, 0x55);
    for (int y = 0; y < picture.size; ++y) {
        for (int x = 0; x < picture.size; ++x) {
            const std::uint8_t v = picture.pixels[static_cast<std::size_t>(y) * picture.size + x];
            std::uint8_t* p = out.data() + static_cast<std::size_t>(y) * stride + x * bytes;
            switch (format) {
            case QrBitmapFormat::Lum8:
                p[0] = v;
                break;
            case QrBitmapFormat::RGB24:
                p[0] = p[1] = p[2] = v;
                break;
            case QrBitmapFormat::RGBA32:
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
                break;
            case QrBitmapFormat::RGB565: {
                // Any nonzero grey becomes full white, so only black and white survive this
                // format; the low byte is stored first.
                const unsigned word = v ? 0xffff : 0x0000;
                p[0] = word & 0xff;
                p[1] = word >> 8;
                break;
            }
            case QrBitmapFormat::Unknown:
                break;
            }
        }
    }
    return out;
}

struct FormatCase {
    QrBitmapFormat format;
    int padding;
};

class QrFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(QrFormatTest, WrittenCodeReadsBackInEachLayout) {
    const std::string text = "https://lumora.example/deeplink_qrapp?m=online=billboard";
    const QrPicture picture = EncodeQrCode(text, 4);
    // Encoding reports failure as size 0, which would leave nothing to lay out or decode.
    ASSERT_GT(picture.size, 0);
    const auto pixels = Layout(picture, GetParam().format, GetParam().padding);
    // The stride has to repeat the sum used in Layout: a 100 pixel wide RGB24 picture with padding
    // 7 has rows 307 bytes apart.
    QrImage image{pixels.data(), picture.size, picture.size, GetParam().format,
                  picture.size * QrBytesPerPixel(GetParam().format) + GetParam().padding};
    const QrDecodeResult result = QrDecoder().Decode(image);
    EXPECT_TRUE(result.found) << result.error;
    EXPECT_EQ(result.text, text);
    EXPECT_TRUE(result.error.empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, QrFormatTest,
                         ::testing::Values(FormatCase{QrBitmapFormat::Lum8, 0},
                                           FormatCase{QrBitmapFormat::RGB24, 0},
                                           FormatCase{QrBitmapFormat::RGB24, 7},
                                           FormatCase{QrBitmapFormat::RGBA32, 0},
                                           FormatCase{QrBitmapFormat::RGB565, 2}),
                         [](const auto& info) {
                             // GoogleTest needs a distinct name for each case, and the suffix
                             // tells the two RGB24 layouts apart.
                             return std::string(QrBitmapFormatName(info.param.format)) +
                                    (info.param.padding ? "Padded" : "");
                         });

TEST(QrDecoderTest, WritesUtf8AndReadsItBack) {
    const std::string text = "สแกน ✓ lumora";
    const QrPicture picture = EncodeQrCode(text, 3);
    // No stride is given here, as the rows of an encoded picture follow one another without
    // padding.
    const QrDecodeResult result = QrDecoder().Decode(
        {picture.pixels.data(), picture.size, picture.size, QrBitmapFormat::Lum8});
    EXPECT_EQ(result.text, text);
}

TEST(QrDecoderTest, PictureWithoutCodeAndBadBuffers) {
    std::vector<std::uint8_t> grey(64 * 48, 128);
    const QrDecodeResult none = QrDecoder().Decode({grey.data(), 64, 48, QrBitmapFormat::Lum8});
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(none.error.empty()) << "no code is not an error";

    EXPECT_FALSE(QrDecoder().Decode({nullptr, 64, 48, QrBitmapFormat::Lum8}).error.empty());
    EXPECT_FALSE(QrDecoder().Decode({grey.data(), 64, 48, QrBitmapFormat::Unknown}).error.empty());
    // A row of 64 RGB24 pixels takes 192 bytes, three times the stride given.
    EXPECT_FALSE(QrDecoder().Decode({grey.data(), 64, 48, QrBitmapFormat::RGB24, 64}).error.empty())
        << "a stride shorter than a row would read past the buffer";
}

TEST(QrDecoderTest, TextTooLongForACodeGivesNoPicture) {
    // Even the largest QR code holds fewer than 3000 bytes of lowercase text.
    EXPECT_EQ(EncodeQrCode(std::string(8000, 'x')).size, 0);
}

TEST(QrDecodeWorkerTest, DecodesOffTheCallersThreadOneFrameAtATime) {
    const QrPicture picture = EncodeQrCode("HELLO", 4);
    QrImage image{picture.pixels.data(), picture.size, picture.size, QrBitmapFormat::Lum8};
    QrDecodeWorker worker;
    EXPECT_FALSE(worker.Take());
    ASSERT_TRUE(worker.Submit(image));
    // A second frame waits its turn: the first is being decoded or its result is not taken.
    EXPECT_FALSE(worker.Submit(image));
    std::optional<QrDecodeResult> result;
    // Polls for about five seconds at most, 500 waits of 10 ms, and stops as soon as a result
    // arrives.
    for (int i = 0; i < 500 && !result; ++i) {
        std::this_thread::sleep_for(10ms);
        result = worker.Take();
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "HELLO");
    // Taking the result is what frees the worker for the Submit below.
    EXPECT_FALSE(worker.Busy());
    // The frame was copied in: the caller's buffer may go at once.
    std::vector<std::uint8_t> copy = picture.pixels;
    ASSERT_TRUE(worker.Submit({copy.data(), picture.size, picture.size, QrBitmapFormat::Lum8}));
    // Whitens the caller's buffer in place; a worker still reading from it could lose the code.
    copy.assign(copy.size(), 255);
    // The old result also says "HELLO", so without this reset the loop would end at once and the
    // check would pass on stale text.
    result.reset();
    for (int i = 0; i < 500 && !result; ++i) {
        std::this_thread::sleep_for(10ms);
        result = worker.Take();
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "HELLO");
}

TEST(QrDecodeWorkerTest, GoesWhileDecoding) {
    std::vector<std::uint8_t> noise(1920 * 1080);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        // The pattern comes from the index alone, so the frame is the same on each run.
        noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    }
    auto worker = std::make_unique<QrDecodeWorker>();
    ASSERT_TRUE(worker->Submit({noise.data(), 1920, 1080, QrBitmapFormat::Lum8}));
    worker.reset(); // joins; nothing is left running on a freed buffer
}

} // namespace
} // namespace lumora::test
