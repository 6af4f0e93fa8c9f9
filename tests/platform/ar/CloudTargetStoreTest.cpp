/*
 * Puts a store of cloud targets through keeping, dropping, replacing, refusing and reloading, with
 * its files in a folder of the fixture's directory. The tests feed it the bytes of freshly built
 * databases and look at both the targets in memory and the files on disk. Reloading means building
 * a second store on the same folder, which can know only what the first one wrote. Times are plain
 * numbers passed in, so the order of dropping is exact.
 */
#include <filesystem>
#include <fstream>

#include "EngineFixture.h"
#include "platform/ar/cloud/CloudTargetStore.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/engine/Debug.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

// The bytes the service serves for one target.
std::vector<uint8_t> TargetBytes(const std::string& name, uint64_t seed) {
    TargetSource source;
    source.name = name;
    source.image = PictureGenerator::Picture(seed, {240, 180});
    return TargetDatabase::Build({source}).ToBytes();
}

class CloudTargetStoreTest : public EngineTest {
protected:
    std::string Folder() const { return (dir.path() / "CloudTargets").string(); }
    bool FileFor(const std::string& name) const {
        return fs::exists(fs::path(Folder()) / CloudTargetStore::FileNameFor(name));
    }
};

TEST_F(CloudTargetStoreTest, KeepsAFewAndDropsTheLeastRecentlySeen) {
    {
        CloudTargetStore store(Folder(), 2);
        // Last seen at 10 and 20, then billboard again at 30. When flyer arrives at 40 the limit
        // of 2 is passed, and menu with its 20 goes, although billboard was kept first.
        EXPECT_TRUE(store.Keep("billboard", "v1", TargetBytes("billboard", 1), 10).empty());
        EXPECT_TRUE(store.Keep("menu", "v1", TargetBytes("menu", 2), 20).empty());
        store.Seen("billboard", 30);
        const auto dropped = store.Keep("flyer", "v1", TargetBytes("flyer", 3), 40);
        EXPECT_EQ(dropped, std::vector<std::string>{"menu"});
        EXPECT_FALSE(FileFor("menu"));
    }
    // Across runs: the same targets, most recently seen first.
    CloudTargetStore again(Folder(), 2);
    ASSERT_EQ(again.targets().size(), 2u);
    EXPECT_EQ(again.targets()[0].name, "flyer");
    EXPECT_EQ(again.targets()[1].name, "billboard");
    // 30 is the time given to Seen, not the 10 given to Keep, so Seen must reach the index on disk
    // too.
    EXPECT_DOUBLE_EQ(again.targets()[1].lastSeen, 30);
    EXPECT_EQ(again.Databases()[1]->target(0).name, "billboard");
}

TEST_F(CloudTargetStoreTest, ANewCopyOfATargetReplacesTheOld) {
    CloudTargetStore store(Folder(), 4);
    store.Keep("billboard", "old", TargetBytes("billboard", 1), 10);
    const auto before = store.Find("billboard")->database->target(0).referenceImage;
    // The store has room for four, so the single entry checked next comes from matching names and
    // not from the limit.
    store.Keep("billboard", "new", TargetBytes("billboard", 9), 20);
    ASSERT_EQ(store.targets().size(), 1u);
    EXPECT_EQ(store.Find("billboard")->version, "new");
    EXPECT_NE(store.Find("billboard")->database->target(0).referenceImage, before);
    EXPECT_EQ(CloudTargetStore(Folder(), 4).Find("billboard")->version, "new");
}

TEST_F(CloudTargetStoreTest, BytesThatAreNotThatOneTargetChangeNothing) {
    CloudTargetStore store(Folder(), 4);
    store.Keep("billboard", "v1", TargetBytes("billboard", 1), 10);
    std::vector<uint8_t> cut = TargetBytes("menu", 2);
    cut.resize(cut.size() - 10);
    TargetSource a{"a", PictureGenerator::Picture(4, {200, 150}), 0.2, {}};
    TargetSource b{"b", PictureGenerator::Picture(5, {200, 150}), 0.2, {}};
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> bad = {
        {"menu", TargetBytes("billboard", 3)}, // another target's name inside
        {"menu", cut},
        {"a", TargetDatabase::Build({a, b}).ToBytes()},
        {"menu", {'n', 'o', 'p', 'e'}},
    };
    for (const auto& [name, bytes] : bad) {
        EXPECT_THROW(store.Keep(name, "v1", bytes, 20), TargetDatabaseError) << name;
    }
    ASSERT_EQ(store.targets().size(), 1u);
    EXPECT_EQ(store.targets()[0].name, "billboard");
    // A refused target must not leave a file behind either.
    EXPECT_FALSE(FileFor("menu"));
}

TEST_F(CloudTargetStoreTest, WhatCannotBeReadBackIsDroppedNotTrusted) {
    {
        CloudTargetStore store(Folder(), 4);
        store.Keep("billboard", "v1", TargetBytes("billboard", 1), 10);
        store.Keep("menu", "v1", TargetBytes("menu", 2), 20);
    }
    // One file damaged, one index entry naming a target without a file.
    std::ofstream(fs::path(Folder()) / CloudTargetStore::FileNameFor("menu"), std::ios::binary)
        << "damaged";
    std::ifstream in(fs::path(Folder()) / CloudTargetStore::kIndexFile);
    std::string index((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Inserting before the last character puts the two entries inside the JSON array, which works
    // only while the index ends with its closing bracket. The second entry has a number where the
    // name belongs.
    index.insert(index.size() - 1,
                 R"(,{"name":"../../etc/passwd","version":"x","last_seen":5},{"name":3})");
    std::ofstream(fs::path(Folder()) / CloudTargetStore::kIndexFile) << index;

    CloudTargetStore store(Folder(), 4);
    ASSERT_EQ(store.targets().size(), 1u);
    EXPECT_EQ(store.targets()[0].name, "billboard");
    EXPECT_FALSE(FileFor("menu")) << "the damaged file is removed";
    EXPECT_TRUE(Debug::HistoryContains("Kept cloud targets: dropped"));

    // An index that cannot be parsed gives an empty store, not an exception from the constructor.
    std::ofstream(fs::path(Folder()) / CloudTargetStore::kIndexFile) << "{not json";
    EXPECT_TRUE(CloudTargetStore(Folder(), 4).targets().empty());
}

} // namespace
} // namespace lumora::test
