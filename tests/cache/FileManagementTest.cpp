/*
 * Runs FileManagement's size formatting, folder size, image loading and text writing against known
 * results. The size cases are plain values checked under two cultures. The other tests write real
 * files below the fixture's folder with WriteFile, call FileManagement on them and compare what
 * comes back or what is left on disk. Pictures are made in memory by Pattern and encoded with
 * ImageCodec, so no picture file has to be kept beside the tests.
 */
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CacheTestSupport.h"
#include "EngineFixture.h"
#include "cache/FileManagement.h"
#include "data/DataTestSupport.h"
#include "platform/engine/ImageCodec.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

struct SizeCase {
    double value;
    std::string pointDecimal; // group ",", decimal "."
    std::string commaDecimal; // group ".", decimal ","
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.value; }
};

class FileSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Each culture lives in its own block, so the first scope has ended before the second one begins.
TEST_P(FileSizeTest, FormatsUnderTheCurrentCulture) {
    const auto& c = GetParam();
    {
        CultureScope scope(Culture::Invariant());
        EXPECT_EQ(FileManagement::ToFileSize(c.value), c.pointDecimal);
    }
    {
        CultureScope scope(CommaDecimalCulture());
        EXPECT_EQ(FileManagement::ToFileSize(c.value), c.commaDecimal);
    }
}

const double KB = 1024.0;

// Three significant digits are shown, and a value moves to the next unit only once it is above
// 1024: 1024 stays "1,024 bytes", while 1025 / 1024 = 1.001 gives "1.00 KB". YB is the last unit,
// so 2 * 1024^9 bytes stays at "2,048 YB".
INSTANTIATE_TEST_SUITE_P(Sizes, FileSizeTest,
                         ::testing::Values(SizeCase{0, "0.00 bytes", "0,00 bytes"},
                                           SizeCase{5, "5.00 bytes", "5,00 bytes"},
                                           SizeCase{50, "50.0 bytes", "50,0 bytes"},
                                           SizeCase{500, "500 bytes", "500 bytes"},
                                           SizeCase{1024, "1,024 bytes", "1.024 bytes"},
                                           SizeCase{1025, "1.00 KB", "1,00 KB"},
                                           SizeCase{1536, "1.50 KB", "1,50 KB"},
                                           SizeCase{10 * KB * KB, "10.0 MB", "10,0 MB"},
                                           SizeCase{KB * KB * KB, "1,024 MB", "1.024 MB"},
                                           SizeCase{123.456 * KB * KB * KB, "123 GB", "123 GB"},
                                           SizeCase{std::pow(KB, 8), "1,024 ZB", "1.024 ZB"},
                                           SizeCase{std::pow(KB, 9), "1,024 YB", "1.024 YB"},
                                           SizeCase{2 * std::pow(KB, 9), "2,048 YB", "2.048 YB"}));

class FileManagementTest : public EngineTest {};

TEST_F(FileManagementTest, DirectorySizeCountsEveryFileBelow) {
    WriteFile(dir.path() / "m" / "a.bin", std::string(10, 'a'));
    WriteFile(dir.path() / "m" / "noextension", std::string(5, 'b'));
    WriteFile(dir.path() / "m" / "Videos" / "deep" / "c.mp4", std::string(100, 'c'));
    fs::create_directories(dir.path() / "m" / "empty");
    // 10 + 5 + 100 = 115: the file without an extension and the deeply nested one count, the empty
    // folder adds nothing.
    EXPECT_EQ(FileManagement::GetDirectorySize((dir.path() / "m").string()), 115);
}

// A 3x2 picture whose every pixel differs, so a flipped row shows.
Texture2D Pattern() {
    Texture2D texture(3, 2, TextureFormat::RGB24);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // The largest values are 80 * 2 = 160 and 200 * 1 = 200, so both casts fit a byte.
            // Alpha is 255 because RGB24 stores none.
            texture.SetPixel32(
                x, y,
                {static_cast<std::uint8_t>(80 * x), static_cast<std::uint8_t>(200 * y), 100, 255});
        }
    }
    return texture;
}

// Built from an iterator pair, so zero bytes inside an encoded picture do not cut the string
// short.
std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST_F(FileManagementTest, LoadImageDecodesPngAndJpegFiles) {
    const Texture2D original = Pattern();
    const fs::path png = dir.path() / "picture.png";
    WriteFile(png, AsText(ImageCodec::EncodeToPNG(original)));
    const auto fromPng = FileManagement::LoadImage(png.string());
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(fromPng->width(), 3);
    EXPECT_EQ(fromPng->height(), 2);
    // PNG is lossless, so the pixels must match exactly, row order included.
    EXPECT_EQ(fromPng->GetPixels32(), original.GetPixels32());

    // The thumbnail keeps whatever the server sent under its ".jpg" name.
    const fs::path jpeg = dir.path() / "thumbnail.jpg";
    // JPEG is lossy, so only the size of the decoded picture is compared.
    WriteFile(jpeg, AsText(ImageCodec::EncodeToJPG(original, 95)));
    const auto fromJpeg = FileManagement::LoadImage(jpeg.string());
    ASSERT_TRUE(fromJpeg);
    EXPECT_EQ(fromJpeg->width(), 3);
    EXPECT_EQ(fromJpeg->height(), 2);
    // PNG data under a ".jpg" name must still decode: the content counts, not the extension.
    WriteFile(dir.path() / "png-named.jpg", AsText(ImageCodec::EncodeToPNG(original)));
    EXPECT_TRUE(FileManagement::LoadImage((dir.path() / "png-named.jpg").string()));

    // A missing file and an undecodable one both give an empty result instead of an exception.
    EXPECT_FALSE(FileManagement::LoadImage((dir.path() / "missing.png").string()));
    WriteFile(dir.path() / "not-a-picture.jpg", "<html>404</html>");
    EXPECT_FALSE(FileManagement::LoadImage((dir.path() / "not-a-picture.jpg").string()));
}

TEST_F(FileManagementTest, WriteAllBytesReplacesInOneStepAndLeavesNothingBeside) {
    const fs::path file = dir.path() / "f" / "tag.txt";
    WriteFile(file, "old record");
    FileManagement::WriteAllText(file.string(), "new record");
    EXPECT_EQ(ReadFile(file), "new record");
    // The listing must hold the one file alone; a temporary file left by the write would be a
    // second entry.
    EXPECT_EQ(FilesUnder(dir.path() / "f"), std::vector<std::string>{"tag.txt"});

    // The write does not create a missing parent folder: it throws, and the folder is still absent
    // afterwards.
    const fs::path missingFolder = dir.path() / "gone" / "tag.txt";
    EXPECT_THROW(FileManagement::WriteAllText(missingFolder.string(), "x"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

} // namespace
} // namespace lumora::test
