/*
 * Checks encoding and decoding of PNG and JPEG pictures: pixels, row order, alpha, size limits and
 * refusal of bad bytes. Textures count rows from the bottom while picture files and OpenCV
 * matrices start at the top, so most test pictures differ between top and bottom to show a missing
 * flip. LoadImage fills an existing texture and must leave it alone on failure; DecodeRGBA returns
 * a new RGBA texture, or nothing together with a reason. OpenCV serves as an independent encoder
 * for layouts the codec's own encoders are not asked for here, such as 16-bit, grey and BMP.
 */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/engine/Debug.h"
#include "platform/engine/ImageCodec.h"

namespace lumora::test {
namespace {

// A 3x2 picture whose every pixel differs, so a flipped or mirrored row shows.
Texture2D Pattern(TextureFormat format) {
    Texture2D texture(3, 2, format);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Red follows the column and green the row. Alpha varies too in RGBA32, from 60 to
            // 190, so it is never accidentally opaque: pixel (2, 1) is {90, 120, 200, 190}. RGB24
            // has no alpha and uses 255.
            texture.SetPixel32(x, y,
                               {static_cast<std::uint8_t>(40 * x + 10),
                                static_cast<std::uint8_t>(100 * y + 20), 200,
                                static_cast<std::uint8_t>(
                                    format == TextureFormat::RGBA32 ? 60 + 50 * x + 30 * y : 255)});
        }
    }
    return texture;
}

TEST(ImageCodecTest, PngRoundTripKeepsPixelsRowsAndAlpha) {
    // The decoded format must follow the file: one with alpha comes back as RGBA32, one without as
    // RGB24.
    for (const auto format : {TextureFormat::RGBA32, TextureFormat::RGB24}) {
        const Texture2D original = Pattern(format);
        const auto png = ImageCodec::EncodeToPNG(original);
        // Eight bytes is the length of the PNG signature, whose second byte is 'P'. The ASSERT
        // also guards the index below.
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(png[1], 'P');
        Texture2D decoded;
        ASSERT_TRUE(ImageCodec::LoadImage(decoded, png));
        EXPECT_EQ(decoded.format(), format);
        EXPECT_EQ(decoded.GetPixels32(), original.GetPixels32());
    }
}

TEST(ImageCodecTest, PngFileHoldsTheTopRowFirst) {
    // Decode without our own flip: the file's first row must be the texture's top row.
    Texture2D texture(1, 2, TextureFormat::RGB24);
    texture.SetPixel32(0, 0, {255, 0, 0, 255}); // bottom
    texture.SetPixel32(0, 1, {0, 0, 255, 255}); // top
    const auto png = ImageCodec::EncodeToPNG(texture);
    Texture2D decoded;
    ASSERT_TRUE(ImageCodec::LoadImage(decoded, png));
    EXPECT_EQ(decoded.GetPixel32(0, 1), (Color32{0, 0, 255, 255}));
    EXPECT_EQ(decoded.height(), 2);
}

TEST(ImageCodecTest, JpegRoundTripIsCloseAndOpaque) {
    Texture2D original(16, 16, TextureFormat::RGBA32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Reddish below and bluish above. The alpha of 10 is there to be lost: JPEG stores
            // none, so the decoded picture must read 255.
            original.SetPixel32(x, y, y < 8 ? Color32{200, 30, 30, 10} : Color32{30, 30, 200, 10});
        }
    }
    const auto jpg = ImageCodec::EncodeToJPG(original, 95);
    ASSERT_GT(jpg.size(), 2u);
    // FF D8 is the marker that starts each JPEG file.
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    Texture2D decoded;
    ASSERT_TRUE(ImageCodec::LoadImage(decoded, jpg));
    EXPECT_EQ(decoded.format(), TextureFormat::RGB24);
    // Rows 2 and 13 lie well inside their halves, away from the edge at row 8 where compression
    // may mix the colours.
    const Color32 bottom = decoded.GetPixel32(4, 2);
    const Color32 top = decoded.GetPixel32(4, 13);
    EXPECT_NEAR(bottom.r, 200, 12);
    EXPECT_NEAR(bottom.b, 30, 12);
    EXPECT_NEAR(top.b, 200, 12);
    EXPECT_EQ(top.a, 255);
}

TEST(ImageCodecTest, BrokenBytesLeaveTheTextureAlone) {
    Texture2D texture = Pattern(TextureFormat::RGBA32);
    // The version, compared after the failed loads, shows that the texture was not even rewritten
    // with the same content.
    const auto before = texture.version();
    auto png = ImageCodec::EncodeToPNG(texture);
    // Keeps the first third, so the file starts like a PNG but ends too early.
    png.resize(png.size() / 3);
    EXPECT_FALSE(ImageCodec::LoadImage(texture, png));
    EXPECT_FALSE(ImageCodec::LoadImage(texture, {'n', 'o', 'p', 'e'}));
    EXPECT_FALSE(ImageCodec::LoadImage(texture, {}));
    EXPECT_EQ(texture.width(), 3);
    EXPECT_EQ(texture.version(), before);
    // A texture without pixels encodes to no bytes at all.
    EXPECT_TRUE(ImageCodec::EncodeToPNG(Texture2D(0, 0)).empty());
}

// Sets the decoder's pixel cap for one test; the next run would restore it, these tests have none.
class PixelCap {
public:
    // The cap is shared by the whole process, so the old value is saved here and put back by the
    // destructor, even when a failed ASSERT leaves the test early.
    explicit PixelCap(std::uint64_t pixels) : saved_(ImageCodec::maxDecodedPixels.get()) {
        ImageCodec::maxDecodedPixels = pixels;
    }
    ~PixelCap() { ImageCodec::maxDecodedPixels = saved_; }

private:
    std::uint64_t saved_;
};

std::vector<std::uint8_t> SixteenBitPng(int width, int height) {
    // The element type is 16-bit, which makes the encoder write a 16-bit PNG. 65535 is the largest
    // value such a channel can hold.
    const cv::Mat deep(height, width, CV_16UC3, cv::Scalar(1000, 30000, 65535));
    std::vector<std::uint8_t> png;
    EXPECT_TRUE(cv::imencode(".png", deep, png));
    return png;
}

TEST(ImageCodecTest, PicturesBeyondThePixelCapAreRefusedFromTheirHeader) {
    // The cap must be a named variable: a temporary would restore the old value at the end of this
    // line.
    const PixelCap cap(100 * 100);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    // The cap counts pixels, not sides. 50x200 is exactly 10000 and passes, while 100x101 and
    // 101x100 are both 10100 and fail. At 16 bits a picture has more bytes, but 100x100 still
    // passes.
    const Case cases[] = {
        {"png at the cap", ImageCodec::EncodeToPNG(Texture2D(100, 100)), true},
        {"png one row over", ImageCodec::EncodeToPNG(Texture2D(100, 101)), false},
        {"jpeg at the cap", ImageCodec::EncodeToJPG(Texture2D(50, 200)), true},
        {"jpeg one column over", ImageCodec::EncodeToJPG(Texture2D(101, 100)), false},
        {"16-bit png at the cap", SixteenBitPng(100, 100), true},
        {"16-bit png over", SixteenBitPng(200, 100), false},
    };
    for (const auto& c : cases) {
        // Without this the message from an earlier refused case would satisfy the check for a
        // later one.
        Debug::ClearHistory();
        // A new 3-pixel-wide texture for each case, so a width of 3 after a refusal means that
        // nothing was loaded into it.
        Texture2D texture = Pattern(TextureFormat::RGB24);
        EXPECT_EQ(ImageCodec::LoadImage(texture, c.bytes), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(texture.width(), 3) << c.name;
            EXPECT_TRUE(Debug::HistoryContains("more than the 10000 allowed")) << c.name;
        }
    }
}

TEST(ImageCodecTest, OnlyPngAndJpegAreDecoded) {
    Texture2D texture = Pattern(TextureFormat::RGB24);
    std::vector<std::uint8_t> bmp;
    // A valid picture that OpenCV itself can write, so the refusal is due to its format and not to
    // damage.
    ASSERT_TRUE(cv::imencode(".bmp", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), bmp));
    EXPECT_FALSE(ImageCodec::LoadImage(texture, bmp));
    EXPECT_EQ(texture.width(), 3);
}

// The layouts a model's pictures come in, decoded straight to RGBA: the same colours (16-bit
// scaled down, grey spread over the three channels, alpha 255 where the file has none), the
// bottom row first; damaged, oversized and foreign bytes refused with the reason.
TEST(ImageCodecTest, DecodeRgbaTakesEachPngLayoutAndJpeg) {
    // Gives each channel of each pixel a value that fits a byte: the largest, at x 2, y 1, channel
    // 3, is 20 + 80 + 60 + 60 = 220.
    auto value = [](int x, int y, int channel) {
        return static_cast<std::uint8_t>(20 + 40 * x + 60 * y + 20 * channel);
    };
    auto matrix = [&](int type) {
        cv::Mat m(2, 3, type);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                for (int c = 0; c < m.channels(); ++c) {
                    if (m.depth() == CV_16U) {
                        // Multiplying by 257 stretches 0..255 exactly over 0..65535, as 255 * 257
                        // = 65535. Scaling down therefore gives back the original byte, and the
                        // 16-bit case needs no tolerance.
                        m.ptr<std::uint16_t>(y)[x * m.channels() + c] =
                            static_cast<std::uint16_t>(value(x, y, c) * 257);
                    } else {
                        m.ptr<std::uint8_t>(y)[x * m.channels() + c] = value(x, y, c);
                    }
                }
            }
        }
        return m;
    };
    // The RGBA a pixel of the top-down BGR(A) matrix should decode to.
    auto expected = [&](int channels, int x, int y) -> Color32 {
        if (channels == 1) {
            return {value(x, y, 0), value(x, y, 0), value(x, y, 0), 255};
        }
        // OpenCV stores blue first, so red is channel 2. Pixel (0, 0) holds 20, 40, 60 and is
        // expected as {60, 40, 20, 255} when there is no alpha.
        return {value(x, y, 2), value(x, y, 1), value(x, y, 0),
                channels == 4 ? value(x, y, 3) : std::uint8_t{255}};
    };
    struct Case {
        const char* name;
        int type;
        const char* extension;
        // Zero for PNG, which is lossless. JPEG needs a wide margin because neighbouring pixels of
        // so small a picture differ strongly. Alpha is compared exactly in either case.
        int tolerance;
    };
    const Case cases[] = {
        {"png with alpha", CV_8UC4, ".png", 0}, {"png without alpha", CV_8UC3, ".png", 0},
        {"grey png", CV_8UC1, ".png", 0},       {"16-bit png", CV_16UC3, ".png", 0},
        {"jpeg", CV_8UC3, ".jpg", 40},
    };
    for (const auto& c : cases) {
        const cv::Mat m = matrix(c.type);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(cv::imencode(c.extension, m, bytes, {cv::IMWRITE_JPEG_QUALITY, 100})) << c.name;
        // Declared inside the loop, so each case starts with an empty reason.
        std::string why;
        // The third argument is the pixel cap; the picture has 3 * 2 = 6 pixels, well below 100.
        const auto texture = ImageCodec::DecodeRGBA(bytes.data(), bytes.size(), 100, &why);
        ASSERT_TRUE(texture) << c.name << ": " << why;
        ASSERT_EQ(texture->format(), TextureFormat::RGBA32) << c.name;
        ASSERT_EQ(texture->width(), 3) << c.name;
        ASSERT_EQ(texture->height(), 2) << c.name;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const Color32 want = expected(m.channels(), x, 1 - y); // the file's top row last
                const Color32 got = texture->GetPixel32(x, y);
                EXPECT_NEAR(got.r, want.r, c.tolerance) << c.name << " " << x << "," << y;
                EXPECT_NEAR(got.g, want.g, c.tolerance) << c.name << " " << x << "," << y;
                EXPECT_NEAR(got.b, want.b, c.tolerance) << c.name << " " << x << "," << y;
                EXPECT_EQ(got.a, want.a) << c.name << " " << x << "," << y;
            }
        }
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
        EXPECT_FALSE(ImageCodec::DecodeRGBA(cut.data(), cut.size(), 100, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        // The bytes are intact and only the cap is too low, 5 for 6 pixels. The reason must name
        // both the picture's size and the limit.
        EXPECT_FALSE(ImageCodec::DecodeRGBA(bytes.data(), bytes.size(), 5, &why)) << c.name;
        EXPECT_NE(why.find("3x2; at most 5 pixels"), std::string::npos) << c.name << ": " << why;
    }
    // JPEG: a dark top half over a light bottom half, so that the rows' order shows through
    // the loss.
    cv::Mat halves(16, 16, CV_8UC3, cv::Scalar(30, 40, 50));
    // Rows 8 to 15 of the matrix are the lower half of the picture, which becomes texture rows 0
    // to 7. In blue-first order this colour is red 220, green 210, blue 200.
    halves.rowRange(8, 16).setTo(cv::Scalar(200, 210, 220));
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", halves, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
    std::string why;
    const auto decoded = ImageCodec::DecodeRGBA(jpeg.data(), jpeg.size(), 1000, &why);
    ASSERT_TRUE(decoded) << why;
    const Color32 bottom = decoded->GetPixel32(4, 2);
    const Color32 top = decoded->GetPixel32(4, 13);
    // Red and blue are 20 apart, so with a tolerance of 8 swapped channels would fail here as
    // surely as swapped halves.
    EXPECT_NEAR(bottom.r, 220, 8);
    EXPECT_NEAR(bottom.b, 200, 8);
    EXPECT_NEAR(top.r, 50, 8);
    EXPECT_EQ(top.a, 255);
    std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    EXPECT_FALSE(ImageCodec::DecodeRGBA(cut.data(), cut.size(), 1000, &why));
    std::vector<std::uint8_t> bmp;
    // The same picture that decodes as a PNG above, so only the container differs, and the reason
    // must say so.
    ASSERT_TRUE(cv::imencode(".bmp", matrix(CV_8UC3), bmp));
    EXPECT_FALSE(ImageCodec::DecodeRGBA(bmp.data(), bmp.size(), 100, &why));
    EXPECT_EQ(why, "is not a PNG or JPEG picture");
}

TEST(TextureTest, ReadPixelsWithoutRendererFailsLoudly) {
    // The history outlives single tests, so an older line must not satisfy the check below.
    Debug::ClearHistory();
    Texture2D texture(4, 4);
    // Nothing here sets up a renderer to read from. The call has to return false and log the
    // cause, not pass quietly with unchanged pixels.
    EXPECT_FALSE(texture.ReadPixels(Rect{0, 0, 4, 4}, 0, 0));
    EXPECT_TRUE(Debug::HistoryContains("no renderer"));
}

} // namespace
} // namespace lumora::test
