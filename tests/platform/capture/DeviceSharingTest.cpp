/*
 * Checks, inside a temporary folder, that media files are copied into an album folder chosen by
 * their kind, and that sharing a file launches a mail draft or falls back to opening its folder.
 * The gallery folders, the share launcher and the trace sink are static settings, so the fixture
 * points the folders at temporary ones before each test and resets all three afterwards. A
 * recording launcher stands in for the real one, so the sharing test starts no program.
 */
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/device/Gallery.h"
#include "platform/device/ShareSheet.h"
#include "platform/engine/Trace.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

class GalleryTest : public ::testing::Test {
protected:
    // The two root folders are only named here, not created, which lets a test see whether a
    // refused save leaves one behind. The unnamed stream closes at the end of its statement, so
    // the source is complete before a test body runs.
    GalleryTest() {
        Gallery::SetFolders((dir.path() / "Pictures").string(), (dir.path() / "Videos").string());
        source = (dir.path() / "shot.png").string();
        std::ofstream(source) << "picture bytes";
    }
    // The launcher and sink set by the sharing test hold references to its local variables, so
    // they are cleared before a later test could call them.
    ~GalleryTest() override {
        Gallery::SetFolders({}, {});
        ShareSheet::SetLauncher({});
        Trace::SetSink({});
    }
    TempDir dir;
    std::string source;
};

TEST_F(GalleryTest, CopiesIntoTheAlbumOfItsKindAndKeepsTheSource) {
    const auto image = Gallery::Save(source, "Lumora", "a.png", Gallery::Kind::Image);
    ASSERT_TRUE(image.saved) << image.error;
    EXPECT_EQ(image.path, (dir.path() / "Pictures" / "Lumora" / "a.png").string());
    const auto video = Gallery::Save(source, "Lumora", "a.mp4", Gallery::Kind::Video);
    ASSERT_TRUE(video.saved) << video.error;
    EXPECT_EQ(video.path, (dir.path() / "Videos" / "Lumora" / "a.mp4").string());
    EXPECT_TRUE(fs::exists(source));
    std::ifstream in(video.path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "picture bytes");
    // Nothing half-written is left beside the copies.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Videos" / "Lumora"),
                            fs::directory_iterator{}),
              1);
}

TEST_F(GalleryTest, RefusesNamesThatLeaveTheAlbumAndMissingSources) {
    for (const char* name : {"../escape.png", "sub/x.png", "..", ""}) {
        const auto result = Gallery::Save(source, "Lumora", name, Gallery::Kind::Image);
        EXPECT_FALSE(result.saved) << name;
    }
    EXPECT_FALSE(Gallery::Save(source, "../Lumora", "x.png", Gallery::Kind::Image).saved);
    const auto missing =
        Gallery::Save((dir.path() / "none.png").string(), "Lumora", "x.png", Gallery::Kind::Image);
    EXPECT_FALSE(missing.saved);
    EXPECT_NE(missing.error.find("no file"), std::string::npos);
    // The refused saves above are all of the image kind, so this one check shows that none of them
    // left a folder.
    EXPECT_FALSE(fs::exists(dir.path() / "Pictures"));
}

TEST_F(GalleryTest, NamesCarryTheLocalFileTime) {
    const std::string name = Gallery::GalleryName(".png");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, std::regex("Lumora_([0-9]{18})\\.png")));
    // 2020-01-01 as a file time is 132223104000000000; the clock is past it.
    EXPECT_GT(std::stoll(match[1]), 132223104000000000LL);
    // Within a day of UTC: the local offset only.
    const std::int64_t utc = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                     .count() /
                                 100 +
                             11644473600LL * 10'000'000LL;
    // Both numbers count ticks of 100 ns since 1601: nanoseconds since 1970 divided by 100, plus
    // the 11644473600 seconds between the two epochs. The bound is 14 hours, the widest offset
    // from UTC in use.
    EXPECT_LT(std::llabs(std::stoll(match[1]) - utc), 14LL * 3600 * 10'000'000LL);
}

TEST_F(GalleryTest, ShareOpensAMailDraftOrTheFolderAndTracesIt) {
    std::vector<std::vector<std::string>> launched;
    bool mailWorks = true;
    ShareSheet::SetLauncher([&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        // Mail fails only once mailWorks is false; other commands report success.
        return argv.front() != "xdg-email" || mailWorks;
    });
    std::vector<TraceEvent> events;
    Trace::SetSink([&](const TraceEvent& e) { events.push_back(e); });

    ASSERT_TRUE(ShareSheet::Share(source, "", ""));
    ASSERT_EQ(launched.size(), 1u);
    // An empty subject and text add no options to the command.
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-email", "--attach", source}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "share_opened");

    // A file name with shell characters stays one argument.
    const std::string odd = (dir.path() / "a; rm -rf x $(y).png").string();
    std::ofstream(odd) << "x";
    mailWorks = false;
    launched.clear();
    ASSERT_TRUE(ShareSheet::Share(odd, "Look", ""));
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[0],
              (std::vector<std::string>{"xdg-email", "--attach", odd, "--subject", "Look"}));
    // After the failed mail launch, opening the folder that holds the file is what lets Share
    // still return true.
    EXPECT_EQ(launched[1], (std::vector<std::string>{"xdg-open", dir.str()}));

    launched.clear();
    EXPECT_FALSE(ShareSheet::Share((dir.path() / "gone.png").string(), "", ""));
    EXPECT_TRUE(launched.empty());
}

} // namespace
} // namespace lumora::test
