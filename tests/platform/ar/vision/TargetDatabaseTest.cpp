/*
 * Exercises the target database from end to end: building it from a folder or from pictures in
 * memory, saving, loading, splitting and combining it, rating its targets and running the
 * command-line tool. Most folder-based tests share a fixture that puts three pictures in a
 * temporary directory of the test's own, so a test may add or spoil files freely. The damage tests
 * take the bytes of a good database, change them through the small helpers at the top and expect a
 * TargetDatabaseError whose text gives the reason. Those helpers write at fixed offsets, so a
 * change to the file's header or to the order of its arrays has to be followed there.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "EngineFixture.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/ar/vision/TargetRating.h"
#include "platform/ar/vision/TargetRecognizer.h"
#include "platform/engine/Debug.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// An ASSERT macro needs a function returning void, and its failure leaves only this helper: the
// calling test runs on, already marked as failed.
void WritePicture(const fs::path& path, uint64_t seed, cv::Size size = {320, 240}) {
    ASSERT_TRUE(cv::imwrite(path.string(), PictureGenerator::Picture(seed, size)));
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// caller reads it. A file already there is emptied first, which is how tests swap a sidecar or
// turn a database into garbage.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A file that cannot be opened gives an empty vector and no error, so a caller that indexes into
// the result should check its size first.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file, so a shortened vector leaves nothing of the old tail behind, and an
// empty one leaves a file of no bytes.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The file's layout as the tests reach into it: the header (magic, version, payload size,
// checksum) and then the payload, which starts with the fingerprint and the target count.
constexpr size_t kVersionAt = 8;
// Version and payload size share the twelve bytes from 8 to 19; the eight-byte checksum then fills
// 20 to 27, right up to the payload.
constexpr size_t kChecksumAt = 20;
constexpr size_t kPayloadAt = 28;
// The fingerprint takes eight bytes, so the count lies at 28 + 8 = 36. The tests write it as a
// four-byte number.
constexpr size_t kTargetCountAt = kPayloadAt + 8;

// The checksum made to match the payload again, so that a change reaches the checks behind it.
void Reseal(std::vector<uint8_t>& bytes) {
    // 64-bit FNV-1a over the payload alone: XOR the byte in, then multiply, and the order of the
    // two matters. The header is not part of the sum, so a changed version byte needs no new
    // checksum. The payload size is not touched either, so this suits changes that keep the file's
    // length.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (size_t i = kPayloadAt; i < bytes.size(); ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    // Copied byte by byte because offset 20 is not a multiple of eight, where a uint64_t could not
    // be written directly.
    std::memcpy(bytes.data() + kChecksumAt, &hash, sizeof hash);
}

// T sets how many bytes are overwritten, so callers name it: a plain 3 would be an int and, in a
// table of two-byte owners, would spill over the next owner. The caller must make sure that `at`
// plus the width stays inside the bytes.
template <typename T> void Poke(std::vector<uint8_t>& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
    Reseal(bytes);
}

// Where the first owner of the features' owner table lies: the table is the third array of
// `features` elements (after the descriptors and their positions), each `width` bytes.
size_t FirstOwnerAt(const std::vector<uint8_t>& bytes, uint64_t features) {
    // Each array is preceded by its length in eight bytes, so the third place holding the number
    // `features` is the owner table's length and the owners start right after it. The width of an
    // owner plays no part, so the same search serves both file versions.
    int seen = 0;
    // Every byte offset is tried, as the arrays before the table need not end on a multiple of
    // eight. The bound is written as a sum because size() - 8 would wrap around for a very short
    // file.
    for (size_t at = kPayloadAt; at + 8 <= bytes.size(); ++at) {
        uint64_t length = 0;
        std::memcpy(&length, bytes.data() + at, 8);
        if (length == features && ++seen == 3) {
            return at + 8;
        }
    }
    // FAIL() returns from a void function and cannot be used here, so the failure is only recorded
    // and the caller goes on with offset 0.
    ADD_FAILURE() << "no owner table";
    return 0;
}

// The tests count on the numbers these pictures get: card 0, flyer 1, poster 2. Only the poster
// has a sidecar, so the other two show the defaults, and the text file shows that a folder may
// hold things that are not pictures. GoogleTest makes a new fixture object for each test, and with
// it a new directory.
class TargetDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        WritePicture(dir.path() / "poster.png", 1);
        // The sidecar shares the picture's name up to the extension. The rectangle is x, y, width
        // and height as fractions of the picture, so this button ends at 0.6 + 0.3 = 0.9 both
        // ways, inside the edge.
        WriteText(
            dir.path() / "poster.json",
            R"({"width_m": 0.3, "virtual_buttons": [{"name": "Play", "rect": [0.6, 0.6, 0.3, 0.3]}]})");
        WritePicture(dir.path() / "card.jpg", 2, {240, 240});
        WritePicture(dir.path() / "flyer.png", 3, {200, 280});
        WriteText(dir.path() / "readme.txt", "not a picture");
    }
    TempDir dir;
};

TEST_F(TargetDatabaseTest, BuildsFromAFolderWithSidecars) {
    const TargetDatabase db = TargetDatabase::BuildFromDirectory(dir.str());
    ASSERT_EQ(db.size(), 3);
    // The poster was written first and yet comes last: targets are numbered by name, not by when
    // their files appeared, and the name drops the extension.
    EXPECT_EQ(db.target(0).name, "card");
    EXPECT_EQ(db.target(1).name, "flyer");
    EXPECT_EQ(db.target(2).name, "poster");
    EXPECT_DOUBLE_EQ(db.target(2).widthMetres, 0.3);
    ASSERT_EQ(db.target(2).buttons.size(), 1u);
    EXPECT_EQ(db.target(2).buttons[0].name, "Play");
    EXPECT_FLOAT_EQ(db.target(2).buttons[0].rect.width, 0.3f);
    EXPECT_DOUBLE_EQ(db.target(0).widthMetres, TargetDatabase::kDefaultWidthMetres);
    EXPECT_EQ(db.target(1).imageSize, cv::Size(200, 280));
    // Floors rather than exact numbers, since the yield depends on the picture. Card and flyer
    // have fewer pixels than the poster and must reach the same floors.
    for (const auto& t : db.targets()) {
        EXPECT_GT(t.featureCount, 200u) << t.name;
        EXPECT_GE(t.trackingPoints[1].size(), 20u) << t.name;
    }
    EXPECT_EQ(db.Find("flyer"), 1);
    EXPECT_EQ(db.Find("nothing"), -1);
}

TEST_F(TargetDatabaseTest, SidecarMistakesNameTheFileAndTheProblem) {
    // Each pair is a sidecar and a phrase its error must contain. The rectangle at 0.8 with width
    // 0.5 would end at 1.3, past the right edge; one with only two numbers is refused in the same
    // words.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "not valid JSON"},
        {R"({"width_m": -1})", "width_m must be a positive number"},
        {R"({"width_m": "wide"})", "width_m must be a positive number"},
        {R"({"virtual_buttons": {}})", "virtual_buttons must be an array"},
        {R"({"virtual_buttons": [{"rect": [0, 0, 0.1, 0.1]}]})", "needs a name"},
        {R"({"virtual_buttons": [{"name": "A", "rect": [0.8, 0, 0.5, 0.1]}]})",
         "inside the picture"},
        {R"({"virtual_buttons": [{"name": "A", "rect": [0, 0]}]})", "inside the picture"},
        {R"({"virtual_buttons": [{"name": "A", "rect": [0, 0, 0.1, 0.1]}, {"name": "A", "rect": [0.5, 0.5, 0.1, 0.1]}]})",
         "appears twice"},
    };
    // Each case overwrites the same sidecar, so one mistake is present at a time while the
    // pictures themselves stay good.
    for (const auto& [json, message] : cases) {
        WriteText(dir.path() / "poster.json", json);
        try {
            TargetDatabase::BuildFromDirectory(dir.str());
            // Recorded without leaving the loop, so one sidecar wrongly accepted does not hide the
            // results of the cases after it.
            ADD_FAILURE() << json << " was accepted";
        } catch (const TargetDatabaseError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("poster.json"), std::string::npos) << what;
            EXPECT_NE(what.find(message), std::string::npos) << what;
        }
    }
}

TEST_F(TargetDatabaseTest, FoldersWithoutUsablePicturesAreRefused) {
    TempDir empty;
    EXPECT_THROW(TargetDatabase::BuildFromDirectory(empty.str()), TargetDatabaseError);
    EXPECT_THROW(TargetDatabase::BuildFromDirectory((empty.path() / "missing").string()),
                 TargetDatabaseError);
    // The folder is no longer empty but its only file is a picture by extension alone. The error
    // has to name that file, not just say that nothing was found.
    WriteText(empty.path() / "broken.png", "not really a png");
    try {
        TargetDatabase::BuildFromDirectory(empty.str());
        ADD_FAILURE();
    } catch (const TargetDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("broken.png: not a readable picture"),
                  std::string::npos);
    }
}

TEST(BinaryDescriptorTest, DistancesOverARunAreThoseOneByOne) {
    // Runs shorter than, equal to and longer than the eight worked out together, and the
    // extremes of the distance.
    cv::RNG rng(3);
    // 37 is four groups of eight and five over, so the longest run goes through both the grouped
    // part and the remainder; 8 and 16 leave no remainder, and 7 never fills a group.
    std::vector<Descriptor> run(37);
    for (auto& d : run) {
        for (auto& w : d.bits) {
            // The generator gives 32 bits at a time, so two draws make one 64-bit word.
            w = (uint64_t(rng.next()) << 32) | rng.next();
        }
    }
    Descriptor q = run[5];
    run[6] = q;
    // Inverting all four 64-bit words makes every bit differ from the query: 4 x 64 = 256, the
    // largest distance possible. Entry 6 is the other end, an exact copy at distance 0.
    for (int w = 0; w < 4; ++w) {
        run[9].bits[w] = ~q.bits[w];
    }
    for (int count : {0, 1, 7, 8, 9, 16, 37}) {
        // One slot more than the run, filled with -1, which no distance can be. If it has changed
        // afterwards, the function wrote past the end. It also gives the run of zero a real
        // buffer.
        std::vector<int> distances(count + 1, -1);
        HammingRun(q, run.data(), count, distances.data());
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(distances[i], Hamming(q, run[i])) << count << " " << i;
        }
        EXPECT_EQ(distances[count], -1) << "written past the run of " << count;
    }
    // The loop above only compares two functions with each other, and they could be wrong in the
    // same way; here the two extremes are checked against known numbers.
    std::vector<int> all(run.size());
    HammingRun(q, run.data(), static_cast<int>(run.size()), all.data());
    EXPECT_EQ(all[6], 0);
    EXPECT_EQ(all[9], 256);
}

TEST_F(TargetDatabaseTest, PicturesHandedOverOneAtATimeMakeTheSameDatabase) {
    const auto sources = TargetDatabase::ReadDirectory(dir.str());
    TargetDatabaseOptions options;
    // With several threads the pictures may be finished in any order, and the bytes compared below
    // must not depend on it.
    options.threads = 3;
    const TargetDatabase whole = TargetDatabase::Build(sources, options);
    // This form takes a count and a function that hands over picture i when asked. The function
    // may be called from several threads, so it only reads `sources` and returns a copy.
    const TargetDatabase streamed = TargetDatabase::Build(
        static_cast<int>(sources.size()), [&](int i) { return sources[i]; }, options);
    ASSERT_EQ(streamed.size(), whole.size());
    EXPECT_EQ(streamed.ToBytes(), whole.ToBytes());

    // A picture that cannot be had stops the build with its reason, whichever thread asked.
    auto failing = [&](int i) {
        if (i == 2) {
            throw TargetDatabaseError("flyer.png: not a readable picture");
        }
        return sources[i];
    };
    try {
        TargetDatabase::Build(static_cast<int>(sources.size()), failing, options);
        ADD_FAILURE();
    } catch (const TargetDatabaseError& e) {
        // The whole text is compared, not a part of it: the reason must reach the caller word for
        // word, with nothing put around it.
        EXPECT_STREQ(e.what(), "flyer.png: not a readable picture");
    }
}

// A target's stored reference keeps within its byte budget whatever the picture, even one of
// fine noise all over, and stays a whole picture of the target's shape; without a budget the
// usual quality is kept.
TEST(TargetDatabaseSizeTest, StoredReferencesKeepWithinTheirBudgetOnAnyPicture) {
    // Independent random values in each pixel leave an image coder almost nothing to save, which
    // makes this the hard case for a byte budget.
    cv::Mat noise(360, 480, CV_8UC3);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
    std::vector<TargetSource> sources(2);
    sources[0].name = "generated";
    sources[0].image = PictureGenerator::Picture(5, {480, 360});
    sources[1].name = "noise";
    sources[1].image = noise;
    const TargetDatabase bounded = TargetDatabase::Build(sources);
    TargetDatabaseOptions unbounded;
    unbounded.referenceBytes = 0;
    const TargetDatabase full = TargetDatabase::Build(sources, unbounded);
    for (int i = 0; i < bounded.size(); ++i) {
        SCOPED_TRACE(bounded.target(i).name);
        EXPECT_LE(bounded.target(i).referenceImage.size(), 5000u);
        // Without this check the limit above would prove little: both pictures must need more than
        // 5000 bytes when there is no budget, so staying below it took some work.
        EXPECT_GT(full.target(i).referenceImage.size(), 5000u) << "the picture is detailed";
        const cv::Mat reference = bounded.DecodeReference(i);
        // 480 x 360 is stored as 320 x 240, the same 4:3 shape at two thirds of the size. A
        // smaller budget may cost quality but not part of the picture.
        EXPECT_EQ(reference.size(), cv::Size(320, 240));
        for (const auto& points : bounded.target(i).trackingPoints) {
            EXPECT_FALSE(points.empty()) << "points chosen on the stored reference";
        }
    }
    // Features do not depend on the reference.
    EXPECT_EQ(bounded.descriptors().size(), full.descriptors().size());
}

TEST_F(TargetDatabaseTest, SavedFileLoadsBackTheSame) {
    const TargetDatabase built = TargetDatabase::BuildFromDirectory(dir.str());
    const std::string file = (dir.path() / "targets.db").string();
    built.Save(file);
    const TargetDatabase loaded = TargetDatabase::Load(file);
    ASSERT_EQ(loaded.size(), built.size());
    for (int i = 0; i < built.size(); ++i) {
        const auto& a = built.target(i);
        const auto& b = loaded.target(i);
        EXPECT_EQ(a.name, b.name);
        // Compared exactly, with no tolerance: saving and loading must not round the width.
        EXPECT_EQ(a.widthMetres, b.widthMetres);
        EXPECT_EQ(a.imageSize, b.imageSize);
        EXPECT_EQ(a.buttons.size(), b.buttons.size());
        EXPECT_EQ(a.referenceImage, b.referenceImage);
        EXPECT_EQ(a.trackingPoints[0].size(), b.trackingPoints[0].size());
    }
    ASSERT_EQ(loaded.descriptors().size(), built.descriptors().size());
    // Descriptors are compared in order, byte for byte, because feature k's owner is entry k of a
    // separate table. The right descriptors in another order would belong to the wrong targets.
    EXPECT_EQ(0, std::memcmp(loaded.descriptors().data(), built.descriptors().data(),
                             built.descriptors().size() * sizeof(Descriptor)));
    EXPECT_EQ(loaded.featureTargets(), built.featureTargets());
    EXPECT_EQ(loaded.vocabulary().leafCount(), built.vocabulary().leafCount());
    EXPECT_EQ(loaded.DecodeReference(2).size(), built.DecodeReference(2).size());
    // Once Save has returned, the finished file must stand alone in the folder, with no partly
    // written companion left beside it.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    }
}

TEST_F(TargetDatabaseTest, WrongOrDamagedFilesAreRefusedWithAClearReason) {
    const std::string file = (dir.path() / "targets.db").string();
    const TargetDatabase built = TargetDatabase::BuildFromDirectory(dir.str());
    built.Save(file);
    const uint64_t features = built.descriptors().size();
    const std::vector<uint8_t> good = ReadBytes(file);
    // `spoil` changes a copy of a good file in place and `message` is a phrase the refusal must
    // contain, so a file refused for a different reason fails the test too.
    struct Case {
        std::string name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        std::string message;
    };
    // The first cases, up to the shortened file, leave the old checksum in place. The later ones
    // go through Poke, which renews it; otherwise they would all end at the checksum mismatch and
    // never reach the check they are about.
    const std::vector<Case> cases = {
        {"picture",
         [](auto& b) {
             // Ten bytes are fewer than the 28 of the header, yet the answer must be about the
             // kind of file and not about its length.
             b.assign({0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0, 0});
         },
         "not a Lumora target database"},
        {"empty", [](auto& b) { b.clear(); }, "not a Lumora target database"},
        {"version", [](auto& b) { b[8] = 99; }, "version 99 is not supported"},
        {"flipped", [](auto& b) { b[b.size() / 2] ^= 0x40; }, "damaged (checksum mismatch)"},
        {"cut", [](auto& b) { b.resize(b.size() - 100); }, "damaged (the file is cut short"},
        {"no targets", [](auto& b) { Poke<uint32_t>(b, kTargetCountAt, 0); }, "holds no targets"},
        {"more targets than bytes", [](auto& b) { Poke<uint32_t>(b, kTargetCountAt, 65000); },
         "targets do not fit in the file's"},
        {"more targets than two bytes number",
         [](auto& b) { Poke<uint32_t>(b, kTargetCountAt, 70000); },
         "70000 targets in a version 2 database"},
        {"owner out of range", [&](auto& b) { Poke<uint16_t>(b, FirstOwnerAt(b, features), 3); },
         "belongs to target 3 of 3"},
        {"owner moved to another target",
         [&](auto& b) {
             const size_t at = FirstOwnerAt(b, features);
             // Moves one feature to the next target, wrapping round: 0 becomes 1, 2 becomes 0. The
             // number stays valid, so only the tally of features per target can show the change.
             Poke<uint16_t>(b, at, static_cast<uint16_t>((b[at] + 1) % 3));
         },
         "features, the index holds"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that damage does not add up from one to the next.
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes);
        WriteBytes(file, bytes);
        try {
            TargetDatabase::Load(file);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const TargetDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    // A file that is not there is reported with the same exception type as a damaged one, so
    // callers need a single handler.
    EXPECT_THROW(TargetDatabase::Load((dir.path() / "absent.db").string()), TargetDatabaseError);
}

TEST_F(TargetDatabaseTest, OneTargetTakenOutAndPutBackIsTheSameTarget) {
    const TargetDatabase all = TargetDatabase::BuildFromDirectory(dir.str());
    const int poster = all.Find("poster");
    // One target as a device would receive it: its own database, as bytes.
    const TargetDatabase alone =
        TargetDatabase::FromBytes(all.Subset({poster}).ToBytes(), "the poster's bytes");
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(alone.target(0).name, "poster");
    EXPECT_EQ(alone.target(0).referenceImage, all.target(poster).referenceImage);
    EXPECT_EQ(alone.target(0).buttons.size(), 1u);
    // The subset must carry the poster's features and nobody else's; the count the full database
    // keeps for it is the measure.
    EXPECT_EQ(alone.descriptors().size(), all.target(poster).featureCount);

    const TargetDatabase rest = all.Subset({all.Find("card"), all.Find("flyer")});
    // Targets are numbered in the order the parts are given: card 0, flyer 1, then the poster,
    // which was 0 in its own database and becomes 2 here. Its features' owners must move from 0 to
    // 2 with it.
    const TargetDatabase again = TargetDatabase::Combine({&rest, &alone});
    ASSERT_EQ(again.size(), 3);
    EXPECT_EQ(again.target(2).name, "poster");
    EXPECT_EQ(again.descriptors().size(), all.descriptors().size());
    for (int i = 0; i < again.size(); ++i) {
        const int before = all.Find(again.target(i).name);
        const auto& owners = again.featureTargets().narrow();
        const auto& allOwners = all.featureTargets().narrow();
        // Only how many features each target owns is compared, matched up by name, so neither the
        // order of the features nor the target's number needs to be the same as before.
        EXPECT_EQ(std::count(owners.begin(), owners.end(), i),
                  std::count(allOwners.begin(), allOwners.end(), before))
            << again.target(i).name;
    }
    EXPECT_THROW(TargetDatabase::Combine({&all, &alone}), TargetDatabaseError) << "two posters";
    std::vector<uint8_t> cut = alone.ToBytes();
    cut.resize(cut.size() / 2);
    EXPECT_THROW(TargetDatabase::FromBytes(cut, "cut"), TargetDatabaseError);
}

TEST_F(TargetDatabaseTest, FirstUseBuildsTheFileAndLaterUsesReadIt) {
    // The database goes to a folder of its own, apart from the pictures it is built from.
    TempDir cache;
    const std::string file = (cache.path() / "targets.db").string();
    // Both calls return three targets, so the log is what tells a build from a load. It is cleared
    // before each call so that an earlier message cannot answer for a later one.
    Debug::ClearHistory();
    EXPECT_EQ(TargetDatabase::LoadOrBuild(dir.str(), file).size(), 3);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(Debug::HistoryContains("built from 3 pictures"));

    Debug::ClearHistory();
    EXPECT_EQ(TargetDatabase::LoadOrBuild(dir.str(), file).size(), 3);
    EXPECT_FALSE(Debug::HistoryContains("built from"));

    // A new picture makes the kept file out of date. The result has four targets, and loading the
    // file directly shows that it was replaced as well, not just bypassed.
    WritePicture(dir.path() / "extra.png", 4);
    EXPECT_EQ(TargetDatabase::LoadOrBuild(dir.str(), file).size(), 4);
    EXPECT_EQ(TargetDatabase::Load(file).size(), 4);

    // A damaged file is rebuilt rather than trusted.
    WriteText(file, "garbage");
    EXPECT_EQ(TargetDatabase::LoadOrBuild(dir.str(), file).size(), 4);
    EXPECT_EQ(TargetDatabase::Load(file).size(), 4);
}

// A file the targets tool wrote before owners could take four bytes: two pictures, one with a
// button, 150 features each.
TEST(TargetDatabaseFormatTest, AFileOfTheTwoByteFormatLoadsAndIsWrittenBackTheSame) {
    const std::string file = std::string(LUMORA_VISION_TEST_DATA) + "/two-targets-v2.db";
    const std::vector<uint8_t> bytes = ReadBytes(file);
    // Guards the read of the version byte below: a missing data file would give an empty vector.
    ASSERT_GT(bytes.size(), kPayloadAt);
    EXPECT_EQ(bytes[kVersionAt], 2);
    const TargetDatabase db = TargetDatabase::Load(file);
    ASSERT_EQ(db.size(), 2);
    EXPECT_EQ(db.target(0).name, "card");
    EXPECT_EQ(db.target(1).name, "poster");
    EXPECT_DOUBLE_EQ(db.target(1).widthMetres, 0.3);
    ASSERT_EQ(db.target(1).buttons.size(), 1u);
    EXPECT_EQ(db.target(1).buttons[0].name, "Play");
    EXPECT_EQ(db.target(0).featureCount, 150u);
    EXPECT_EQ(db.DecodeReference(1).size(), cv::Size(320, 240));
    EXPECT_FALSE(db.featureTargets().wide());
    EXPECT_EQ(db.formatVersion(), 2u);
    // Writing keeps to version 2 when the owners fit in two bytes, so an old file comes back byte
    // for byte.
    EXPECT_EQ(db.ToBytes(), bytes);
}

// A database of more targets than two bytes number keeps every feature's target in four, and
// its file says so (version 3); a part of it small enough is numbered in two bytes again. The
// targets are tiny (two features each, found elsewhere) so that the index is quick to build;
// three real pictures come last, past 65,535, where the recogniser must still find them.
TEST(TargetDatabaseFormatTest, MoreTargetsThanTwoBytesNumberRoundTripAndAreRecognised) {
    // Two bytes reach 65,535. The last tiny target is number 69,999, which cut to two bytes would
    // read 69,999 - 65,536 = 4,463, another valid target; such a mix-up would not show as an
    // out-of-range number.
    constexpr int kTargets = 70000;
    std::vector<TargetRecord> records(kTargets);
    std::vector<Descriptor> descriptors;
    std::vector<FeaturePosition> positions;
    std::vector<uint32_t> owners;
    cv::RNG rng(17);
    for (int i = 0; i < kTargets; ++i) {
        records[i].name = "tiny" + std::to_string(i);
        records[i].imageSize = {40, 30};
        for (int f = 0; f < 2; ++f) {
            Descriptor d;
            for (auto& w : d.bits) {
                w = (uint64_t(rng.next()) << 32) | rng.next();
            }
            // The three arrays run in parallel and must grow together: entry k of each describes
            // the same feature, which belongs to target k / 2.
            descriptors.push_back(d);
            positions.push_back(FeaturePosition::Of(0.25f + 0.5f * f, 0.5f));
            owners.push_back(static_cast<uint32_t>(i));
        }
    }
    // Copied out now because the descriptors are moved into the database by the next statement.
    // Its index is 2 x 69,999 = 139,998.
    const Descriptor lastFirst = descriptors[2 * (kTargets - 1)];
    const TargetDatabase tiny = TargetDatabase::FromFeatures(
        std::move(records), std::move(descriptors), std::move(positions), owners);
    std::vector<TargetSource> pictures(3);
    for (int i = 0; i < 3; ++i) {
        pictures[i].name = "picture" + std::to_string(i);
        pictures[i].image = PictureGenerator::Picture(600 + i, {480, 360});
    }
    const TargetDatabase real = TargetDatabase::Build(pictures);
    const TargetDatabase db = TargetDatabase::Combine({&tiny, &real});
    ASSERT_EQ(db.size(), kTargets + 3);
    EXPECT_TRUE(db.featureTargets().wide());

    const std::vector<uint8_t> bytes = db.ToBytes();
    EXPECT_EQ(bytes[kVersionAt], 3);
    const TargetDatabase loaded = TargetDatabase::FromBytes(bytes, "the large database");
    ASSERT_EQ(loaded.size(), kTargets + 3);
    EXPECT_TRUE(loaded.featureTargets() == db.featureTargets());
    // The last tiny target's features are its own, not those of the target its number would be
    // cut to in two bytes.
    int lastOwned = 0;
    bool lastFound = false;
    for (size_t f = 0; f < loaded.featureTargets().size(); ++f) {
        if (loaded.featureTargets()[f] == kTargets - 1) {
            ++lastOwned;
            // The whole table is searched and the descriptor looked for among the target's
            // features, so nothing is assumed about where building and loading put them.
            lastFound = lastFound || Hamming(loaded.descriptors()[f], lastFirst) == 0;
        }
    }
    EXPECT_EQ(lastOwned, 2);
    EXPECT_TRUE(lastFound);

    SyntheticCameraOptions options;
    options.seed = 4;
    SyntheticCamera camera(options);
    // The camera knows just this one picture, so it is number 0 there while the database has it as
    // 70,002. The two numberings must not be mixed up.
    camera.AddPicture(pictures[2].name, pictures[2].image, 0.2);
    ViewPlacement placement;
    placement.scale = 0.6;
    camera.ShowAt(0, placement);
    CameraFrame frame;
    camera.Read(frame, PixelFormat::Gray8);
    TargetRecognizer recognizer(loaded, std::make_shared<ReferenceCache>(loaded, AlignerParams{}));
    const auto found = recognizer.Recognize(frame.pixels);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].target, kTargets + 2);
    EXPECT_EQ(loaded.target(found[0].target).name, "picture2");

    // A few targets taken out: two bytes an owner, version 2.
    const TargetDatabase few = loaded.Subset({kTargets + 2, kTargets - 1});
    EXPECT_FALSE(few.featureTargets().wide());
    EXPECT_EQ(few.ToBytes()[kVersionAt], 2);
    EXPECT_EQ(few.target(1).name, "tiny" + std::to_string(kTargets - 1));
    EXPECT_EQ(few.target(1).featureCount, 2u);

    // Owners past the targets, in four bytes, are refused by number, the largest included.
    for (const uint32_t owner : {uint32_t(kTargets + 3), 0xffffffffu}) {
        std::vector<uint8_t> spoilt = bytes;
        Poke<uint32_t>(spoilt, FirstOwnerAt(spoilt, db.descriptors().size()), owner);
        try {
            TargetDatabase::FromBytes(spoilt, "spoilt");
            ADD_FAILURE() << owner << " accepted";
        } catch (const TargetDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("belongs to target " + std::to_string(owner) +
                                                 " of " + std::to_string(kTargets + 3)),
                      std::string::npos)
                << e.what();
        }
    }
}

// Two prints of one picture (one a little grainier) would be taken for each other: each is rated
// 0 naming the other, while a picture of its own is not.
TEST(TargetRatingTest, APictureSharingMostOfItsFeaturesIsRatedZeroNamingTheOther) {
    std::vector<TargetSource> sources(3);
    sources[0].name = "poster";
    sources[0].image = PictureGenerator::Picture(31, {480, 360});
    sources[1].name = "reprint";
    // The grain has negative values as well, so it is added in signed 16-bit numbers; the
    // conversion back to 8 bits then clamps to 0 to 255 instead of wrapping round.
    cv::Mat noise(sources[0].image.size(), CV_16SC3);
    cv::RNG(2).fill(noise, cv::RNG::NORMAL, 0, 4);
    cv::Mat wide;
    sources[0].image.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(sources[1].image, CV_8UC3);
    sources[2].name = "other";
    sources[2].image = PictureGenerator::Picture(32, {480, 360});
    const auto ratings = RateTargets(TargetDatabase::Build(sources));
    ASSERT_EQ(ratings.size(), 3u);
    // Checked both ways round: neither print counts as the original, and each must name the other.
    for (const auto& [rating, other] : {std::pair{ratings[0], "reprint"}, {ratings[1], "poster"}}) {
        EXPECT_EQ(rating.rating, 0) << rating.name << ": " << rating.reason;
        EXPECT_EQ(rating.closest, other);
        EXPECT_NE(rating.reason.find("are also on " + std::string(other)), std::string::npos)
            << rating.reason;
    }
    EXPECT_GT(ratings[2].rating, 0) << ratings[2].reason;
    EXPECT_GT(ratings[2].distinctness, 0.9);
}

// Returns the tool's exit code, with its normal and error output joined in `output`. If the tool
// was ended by a signal, or the pipe could not be opened, the result is -1, which no exit code can
// be.
int RunTool(const std::string& arguments, std::string& output) {
    const std::string command = std::string(LUMORA_TARGETS_TOOL) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    output.clear();
    // Reads up to 511 characters at a time; a longer line arrives in pieces and is joined again
    // here.
    while (pipe && fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
    }
    // Closing waits for the tool to end and gives its status, so it comes after all output has
    // been read.
    const int status = pipe ? pclose(pipe) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TargetDatabaseTest, TargetsToolBuildsAndListsADatabase) {
    const std::string file = (dir.path() / "out.db").string();
    std::string output;
    ASSERT_EQ(RunTool("build " + dir.str() + " -o " + file, output), 0) << output;
    EXPECT_NE(output.find("3 targets"), std::string::npos) << output;
    // The tool's file is opened through the library as well, so the two must agree on the format
    // and not only on the printed text.
    EXPECT_EQ(TargetDatabase::Load(file).size(), 3);
    ASSERT_EQ(RunTool("info " + file, output), 0) << output;
    EXPECT_NE(output.find("button Play"), std::string::npos) << output;

    // A mistake by the user must end in exit code 1 with a readable reason. A crash would come
    // back as -1 and fail here.
    EXPECT_EQ(RunTool("build " + (dir.path() / "nowhere").string() + " -o " + file, output), 1);
    EXPECT_NE(output.find("does not exist"), std::string::npos) << output;
    WriteText(file, "garbage");
    EXPECT_EQ(RunTool("info " + file, output), 1);
    EXPECT_NE(output.find("not a Lumora target database"), std::string::npos) << output;
}

} // namespace
} // namespace lumora::test
