#include <cstdint>
#include <cstdlib>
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
    for (const auto format : {TextureFormat::RGBA32, TextureFormat::RGB24}) {
        const Texture2D original = Pattern(format);
        const auto png = ImageCodec::EncodeToPNG(original);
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
            original.SetPixel32(x, y, y < 8 ? Color32{200, 30, 30, 10} : Color32{30, 30, 200, 10});
        }
    }
    const auto jpg = ImageCodec::EncodeToJPG(original, 95);
    ASSERT_GT(jpg.size(), 2u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    Texture2D decoded;
    ASSERT_TRUE(ImageCodec::LoadImage(decoded, jpg));
    EXPECT_EQ(decoded.format(), TextureFormat::RGB24);
    const Color32 bottom = decoded.GetPixel32(4, 2);
    const Color32 top = decoded.GetPixel32(4, 13);
    EXPECT_NEAR(bottom.r, 200, 12);
    EXPECT_NEAR(bottom.b, 30, 12);
    EXPECT_NEAR(top.b, 200, 12);
    EXPECT_EQ(top.a, 255);
}

TEST(ImageCodecTest, BrokenBytesLeaveTheTextureAlone) {
    Texture2D texture = Pattern(TextureFormat::RGBA32);
    const auto before = texture.version();
    auto png = ImageCodec::EncodeToPNG(texture);
    png.resize(png.size() / 3);
    EXPECT_FALSE(ImageCodec::LoadImage(texture, png));
    EXPECT_FALSE(ImageCodec::LoadImage(texture, {'n', 'o', 'p', 'e'}));
    EXPECT_FALSE(ImageCodec::LoadImage(texture, {}));
    EXPECT_EQ(texture.width(), 3);
    EXPECT_EQ(texture.version(), before);
    EXPECT_TRUE(ImageCodec::EncodeToPNG(Texture2D(0, 0)).empty());
}

// Sets the decoder's pixel cap for one test; the next run would restore it, these tests have none.
class PixelCap {
public:
    explicit PixelCap(std::uint64_t pixels) : saved_(ImageCodec::maxDecodedPixels.get()) {
        ImageCodec::maxDecodedPixels = pixels;
    }
    ~PixelCap() { ImageCodec::maxDecodedPixels = saved_; }

private:
    std::uint64_t saved_;
};

std::vector<std::uint8_t> SixteenBitPng(int width, int height) {
    const cv::Mat deep(height, width, CV_16UC3, cv::Scalar(1000, 30000, 65535));
    std::vector<std::uint8_t> png;
    EXPECT_TRUE(cv::imencode(".png", deep, png));
    return png;
}

TEST(ImageCodecTest, PicturesBeyondThePixelCapAreRefusedFromTheirHeader) {
    const PixelCap cap(100 * 100);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"png at the cap", ImageCodec::EncodeToPNG(Texture2D(100, 100)), true},
        {"png one row over", ImageCodec::EncodeToPNG(Texture2D(100, 101)), false},
        {"jpeg at the cap", ImageCodec::EncodeToJPG(Texture2D(50, 200)), true},
        {"jpeg one column over", ImageCodec::EncodeToJPG(Texture2D(101, 100)), false},
        {"16-bit png at the cap", SixteenBitPng(100, 100), true},
        {"16-bit png over", SixteenBitPng(200, 100), false},
    };
    for (const auto& c : cases) {
        Debug::ClearHistory();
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
    ASSERT_TRUE(cv::imencode(".bmp", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), bmp));
    EXPECT_FALSE(ImageCodec::LoadImage(texture, bmp));
    EXPECT_EQ(texture.width(), 3);
}

TEST(TextureTest, ReadPixelsWithoutRendererFailsLoudly) {
    Debug::ClearHistory();
    Texture2D texture(4, 4);
    EXPECT_FALSE(texture.ReadPixels(Rect{0, 0, 4, 4}, 0, 0));
    EXPECT_TRUE(Debug::HistoryContains("no renderer"));
}

} // namespace
} // namespace lumora::test
