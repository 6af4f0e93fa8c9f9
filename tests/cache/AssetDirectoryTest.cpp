/*
 * Checks where a marker's files go on disk, that names taken from server data stay below the
 * content root, how the tag file stores and restores a record, and what removal leaves behind. A
 * test builds a record from JSON, lets SetupPathData fill in its paths, create the folders and
 * write the tag file, and then compares the record with the directory tree. Setup must come before
 * content is written or removed, because those steps use the record's paths. The tracking paths
 * are static and describe the latest record set up, so they have to be read before the next setup.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CacheTestSupport.h"
#include "EngineFixture.h"
#include "PanelTrace.h"
#include "cache/AssetDirectory.h"
#include "cache/MarkerLoader.h"
#include "cache/TagFile.h"
#include "context/UserData.h"
#include "data/DataTestSupport.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

class AssetDirectoryTest : public EngineTest {
protected:
    // Asked anew on each call, so the root is never kept from an earlier data folder.
    std::string Root() const { return AssetDirectory::GetDownloadContentPath(); }

    CultureScope culture{Culture::Invariant()};
    PanelTrace trace;
};

// A model with videos: two playlists, two addresses ending in the same file name, one address
// with a query part, and a thumbnail.
const char* const kModelWithVideos = R"({
  "id": 17, "marker_name": "Castle", "type": "3dmodel_video", "td_name": "castle",
  "get_image_marker_thumbnail": [{"image_url": "http://cdn.test/t/castle.png", "image_name": "c"}],
  "marker_video_playlist": [
    {"id": 1, "name": "main", "video_item": [
      {"id": 11, "weight": 1, "get_video_url": "http://cdn.test/a/intro.mp4"},
      {"id": 12, "weight": 2, "get_video_url": "http://cdn.test/clip.mp4?sig=1"}]},
    {"id": 2, "name": "second", "video_item": [
      {"id": 21, "weight": 1, "get_video_url": "http://cdn.test/b/intro.mp4"}]}],
  "get_td_url_ios": "http://cdn.test/bundles/castle_iOS.lmb",
  "get_td_url_android": "http://cdn.test/bundles/castle_Android.lmb"
})";

TEST_F(AssetDirectoryTest, SetsUpPathsFoldersAndTagFileOfAModelWithVideos) {
    auto record = Record(kModelWithVideos);
    AssetDirectory::SetupPathData(*record);

    // The folder is named after td_name, "castle", and not after marker_name, "Castle".
    const std::string folder = Root() + "/castle";
    EXPECT_EQ(Root(), Application::persistentDataPath() + "/DownloadContent");
    EXPECT_EQ(record->MarkerFolderPath, folder);
    // The record carries an address for each platform; the Android one is used, and its last part
    // becomes the file name.
    EXPECT_EQ(record->FileName, "castle_Android.lmb");
    EXPECT_EQ(record->BundleFolderPath, folder + "/Bundle/");
    EXPECT_EQ(record->BundleFilePath, folder + "/Bundle/castle_Android.lmb");
    EXPECT_EQ(record->VideoFolderPath, folder + "/Videos/");
    // The thumbnail gets a fixed name, although its address ends in castle.png.
    EXPECT_EQ(record->ThumbnailPath, folder + "/thumbnail.jpg");
    const auto& sets = record->MarkerVideoSetDataList;
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].VideoDatas[0]->VideoPath, folder + "/Videos/intro.mp4");
    // The query part stays in the file name, so the same clip with another query would be another
    // cached file.
    EXPECT_EQ(sets[0].VideoDatas[1]->VideoPath, folder + "/Videos/clip.mp4?sig=1");
    EXPECT_EQ(sets[1].VideoDatas[0]->VideoPath, folder + "/Videos/intro.mp4")
        << "same file name, same cached file";
    EXPECT_EQ(sets[0].VideoURLPairs[0].VideoData->VideoPath, folder + "/Videos/intro.mp4")
        << "the pairs share the playlist's videos";

    EXPECT_TRUE(fs::is_directory(folder + "/Bundle"));
    EXPECT_TRUE(fs::is_directory(folder + "/Videos"));
    EXPECT_EQ(AssetDirectory::trackingContentPath.get(), folder + "/Tag_[DoNotRemove]_");
    EXPECT_EQ(AssetDirectory::trackingFilePath.get(), folder + "/Tag_[DoNotRemove]_.txt");
    // The file equals the finished record written out now, so setup must write it only after all
    // the paths are filled in.
    EXPECT_EQ(ReadFile(folder + "/Tag_[DoNotRemove]_.txt"), TagFile::Write(*record));
    // Setup creates folders and the tag file only; bundle, videos and thumbnail are paths without
    // files until something is downloaded.
    EXPECT_EQ(FilesUnder(folder),
              (std::vector<std::string>{"Bundle/", "Tag_[DoNotRemove]_.txt", "Videos/"}));
    EXPECT_TRUE(trace.Has("SetupVidPaths with video count : 2"));
    EXPECT_TRUE(trace.Has("create video directory at : " + folder + "/Videos/"));
}

TEST_F(AssetDirectoryTest, VideoMarkerWithoutBundleOrThumbnailIsNamedAfterTheMarker) {
    auto record = Record(R"({"marker_name": "Mascot", "type": "video_mp4",
        "marker_video_playlist": [{"id": 1, "video_item": [
            {"id": 1, "get_video_url": "http://cdn.test/wave.mp4"}]}]})");
    // The case depends on this: with a bundle name set, the folder would not be named after the
    // marker.
    ASSERT_TRUE(record->BundleFileName.empty());
    AssetDirectory::SetupPathData(*record);

    EXPECT_EQ(record->MarkerFolderPath, Root() + "/Mascot");
    EXPECT_EQ(record->FileName, "");
    // No bundle address means no bundle folder: both paths stay empty and the listing below has no
    // Bundle entry.
    EXPECT_EQ(record->BundleFolderPath, "");
    EXPECT_EQ(record->BundleFilePath, "");
    EXPECT_EQ(record->ThumbnailPath, "");
    EXPECT_EQ(
        FilesUnder(Root()),
        (std::vector<std::string>{"Mascot/", "Mascot/Tag_[DoNotRemove]_.txt", "Mascot/Videos/"}));
}

TEST_F(AssetDirectoryTest, StoredPathsAreKeptAndNothingIsWrittenOutsideTheContentRoot) {
    // A record read back from a tag file of an earlier install, whose data folder was elsewhere.
    const std::string elsewhere =
        (dir.path() / "old-install" / "DownloadContent" / "castle").string();
    auto record = Record(kModelWithVideos);
    // Set before SetupPathData, which fills in only the paths that are still empty.
    record->MarkerFolderPath = elsewhere;
    record->BundleFolderPath = elsewhere + "/Bundle/";
    record->MarkerVideoSetDataList[0].VideoDatas[0]->VideoPath = elsewhere + "/Videos/intro.mp4";
    AssetDirectory::SetupPathData(*record);

    EXPECT_EQ(record->MarkerFolderPath, elsewhere);
    EXPECT_EQ(record->BundleFilePath, elsewhere + "/Bundle/castle_Android.lmb");
    // This path was not stored. It is derived from the stored marker folder, and the video of the
    // second playlist follows it, so derived paths land outside the root as well and only the
    // check before writing stops the tag file.
    EXPECT_EQ(record->VideoFolderPath, elsewhere + "/Videos/");
    EXPECT_EQ(record->MarkerVideoSetDataList[0].VideoDatas[0]->VideoPath,
              elsewhere + "/Videos/intro.mp4");
    EXPECT_EQ(record->MarkerVideoSetDataList[1].VideoDatas[0]->VideoPath,
              elsewhere + "/Videos/intro.mp4");
    EXPECT_FALSE(fs::exists(dir.path() / "old-install"));
    EXPECT_TRUE(trace.HasError("Refused to write the tag file outside the content root: '" +
                               elsewhere + "/Tag_[DoNotRemove]_.txt'"));

    AssetDirectory::DeleteAssetDirectory(*record);
    EXPECT_FALSE(fs::exists(dir.path() / "old-install"));
}

// ---- names from server data ----

struct NameCase {
    std::string name;
    std::string markerData; // JSON text of "marker_data"
    std::string folder;     // expected folder name under the content root
    std::string fileName;   // expected FileName
    std::string videoFile;  // expected file name of the first video, if any
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class HostileNameTest : public AssetDirectoryTest,
                        public ::testing::WithParamInterface<NameCase> {};

// Judges the text of a path alone, without the disk. The slash after the root matters: with root
// /d the path /dx/a is refused. A "." or ".." part is refused even where it would stay inside, so
// /d/a/../b fails here although it resolves to /d/b. The zero byte is looked for first, because
// file calls that take C strings would stop there and see a shorter path.
bool LexicallyInside(const std::string& path, const std::string& root) {
    if (path.find('\0') != std::string::npos || path.rfind(root + "/", 0) != 0) {
        return false;
    }
    const fs::path rest = fs::path(path.substr(root.size() + 1));
    return !rest.empty() && std::none_of(rest.begin(), rest.end(), [](const fs::path& part) {
        return part == ".." || part == ".";
    });
}

TEST_P(HostileNameTest, EveryPathStaysInsideTheContentRoot) {
    const auto& c = GetParam();
    // A neighbour whose files must survive whatever the hostile record does.
    WriteFile(Root() + "/neighbour/keep.txt", "keep");
    WriteFile(dir.path() / "data" / "outside.txt", "outside");
    // Taken after both bystander files are written and before the record is set up, so the
    // comparison at the end shows any other file that was added, changed in name or lost.
    const auto before = FilesUnder(dir.path());

    auto record = Record(c.markerData);
    AssetDirectory::SetupPathData(*record);

    EXPECT_EQ(record->MarkerFolderPath, Root() + "/" + c.folder);
    EXPECT_EQ(record->FileName, c.fileName);
    std::vector<std::string> paths = {record->MarkerFolderPath, record->VideoFolderPath,
                                      AssetDirectory::trackingFilePath.get()};
    // These three may rightly be empty when the record has no bundle or thumbnail, and an empty
    // path is not inside the root. The marker folder, the video folder and the tag file are set
    // for each row, so they are checked without this exception.
    for (const std::string* p :
         {&record->BundleFolderPath, &record->BundleFilePath, &record->ThumbnailPath}) {
        if (!p->empty()) {
            paths.push_back(*p);
        }
    }
    for (const auto& set : record->MarkerVideoSetDataList) {
        for (const auto& video : set.VideoDatas) {
            paths.push_back(video->VideoPath);
        }
    }
    if (!c.videoFile.empty()) {
        ASSERT_FALSE(record->MarkerVideoSetDataList.empty());
        EXPECT_EQ(record->MarkerVideoSetDataList[0].VideoDatas[0]->VideoPath,
                  record->VideoFolderPath + c.videoFile);
    }
    // The first check looks at the text only, the second is the one the code itself relies on; a
    // path has to pass both.
    for (const auto& p : paths) {
        EXPECT_TRUE(LexicallyInside(p, Root())) << p;
        EXPECT_TRUE(AssetDirectory::IsInsideContentRoot(p)) << p;
    }

    // The second removal finds the folder gone and gets no table entry for the kind, and must cope
    // with both.
    AssetDirectory::DeleteAssetDirectory(*record);
    AssetDirectory::AutoDeleteAssetDirectory(record, nullptr);
    EXPECT_EQ(FilesUnder(dir.path()), before) << "only the record's own folder came and went";
}

// Rows that add this expect the file name castle_Android.lmb, whatever their folder name turns
// into.
const std::string kBundle = R"("get_td_url_android": "http://cdn.test/b/castle_Android.lmb")";

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(
        NameCase{"td_name_parent", R"({"td_name": "..", )" + kBundle + "}", "_..",
                 "castle_Android.lmb", ""},
        NameCase{"td_name_climbing", R"({"td_name": "../../outside", )" + kBundle + "}",
                 ".._.._outside", "castle_Android.lmb", ""},
        NameCase{"td_name_absolute", R"({"td_name": "/etc", )" + kBundle + "}", "_etc",
                 "castle_Android.lmb", ""},
        NameCase{"td_name_backslashes", R"({"td_name": "a\\..\\..\\b"})", "a_.._.._b", "", ""},
        NameCase{"td_name_nul", R"({"td_name": "a\u0000b"})", "a_b", "", ""},
        NameCase{"td_name_blank", R"({"td_name": "   "})", "_   ", "", ""},
        NameCase{"td_name_dot", R"({"td_name": "."})", "_.", "", ""},
        NameCase{"folder_name_parent", R"({"td_name": "", "folder_name": ".."})", "_..", "", ""},
        NameCase{"folder_name_climbing", R"({"folder_name": "x/../../.."})", "x_.._.._..", "", ""},
        NameCase{"marker_name_parent", R"({"marker_name": ".."})", "_..", "", ""},
        NameCase{"marker_name_climbing", R"({"marker_name": "../x"})", ".._x", "", ""},
        NameCase{"all_names_empty", R"({"marker_name": ""})", "_", "", ""},
        NameCase{"bundle_address_ends_in_parent",
                 R"({"get_td_url_android": "http://cdn.test/b/.."})", "_..", "_..", ""},
        NameCase{"bundle_address_ends_in_slash",
                 R"({"td_name": "castle", "get_td_url_android": "http://cdn.test/b/"})", "castle",
                 "_", ""},
        NameCase{"bundle_address_backslashes",
                 R"({"td_name": "castle", "get_td_url_android": "http://cdn.test/..\\..\\x"})",
                 "castle", ".._.._x", ""},
        NameCase{"video_address_ends_in_parent", R"({"marker_name": "m",
            "marker_video_playlist": [{"id": 1, "video_item": [
                {"id": 1, "get_video_url": "http://cdn.test/v/.."}]}]})",
                 "m", "", "_.."},
        NameCase{"video_address_ends_in_slash", R"({"marker_name": "m",
            "marker_video_playlist": [{"id": 1, "video_item": [
                {"id": 1, "get_video_url": "http://cdn.test/v/"}]}]})",
                 "m", "", "_"},
        NameCase{"video_address_nul", R"({"marker_name": "m",
            "marker_video_playlist": [{"id": 1, "video_item": [
                {"id": 1, "get_video_url": "http://cdn.test/v/..\u0000"}]}]})",
                 "m", "", ".._"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AssetDirectoryTest, OrdinaryNamesStayExactlyAsGiven) {
    // Thai letters, blanks around a name and dots that are not exactly "." or ".." are legal in a
    // folder name, so the name must come back byte for byte. A rule that replaced more than needed
    // would fail here.
    for (const std::string name :
         {"castle", "Castle Model (v2)", "ปราสาท", " padded ", "...", "a..b", "_"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AssetDirectory::SafeName(name), name);
        MarkerData record;
        record.BundleFileName = name;
        // The address ends in the same name, so one loop checks the folder name and the file name
        // alike.
        record.GetAssetURL = "http://cdn.test/b/" + name;
        AssetDirectory::SetupPathData(record);
        EXPECT_EQ(record.MarkerFolderPath, Root() + "/" + name);
        EXPECT_EQ(record.FileName, name);
        EXPECT_TRUE(fs::is_directory(Root() + "/" + name + "/Bundle"));
    }
}

TEST_F(AssetDirectoryTest, LongNamesAreShortenedAndStayApart) {
    std::string thai;
    // The word takes 18 bytes in UTF-8, so the loop stops after 17 rounds at 306 bytes. With three
    // bytes to a character, a cut at a fixed byte count could fall inside one.
    while (thai.size() < 300) {
        thai += "ปราสาท";
    }
    const std::string latin(300, 'n');
    // The first two names share their first 299 bytes, so cutting alone would give both the same
    // folder; only the digest keeps them apart.
    const std::string names[] = {latin, latin.substr(0, 299) + "x", thai};
    std::vector<std::string> folders;
    for (const std::string& name : names) {
        MarkerData record;
        record.BundleFileName = name;
        // The suffix makes the file names too long as well, and it must survive the shortening:
        // the checks below want .lmb and .mp4 at the end.
        record.GetAssetURL = "http://cdn.test/b/" + name + "_Android.lmb";
        MarkerVideoSetData playlist;
        auto video = std::make_shared<MarkerVideoData>();
        video->Get_video_url = "http://cdn.test/v/" + name + ".mp4";
        playlist.VideoDatas.push_back(video);
        record.MarkerVideoSetDataList.push_back(playlist);
        AssetDirectory::SetupPathData(record);

        const std::string folder = fs::path(record.MarkerFolderPath).filename().string();
        SCOPED_TRACE(folder);
        EXPECT_LE(folder.size(), AssetDirectory::kMaxNameBytes);
        // The start of the name in whole characters, then '~' and the digest.
        const auto mark = folder.rfind('~');
        // Has to stop the test, because the position is used as an index and a length below.
        ASSERT_NE(mark, std::string::npos);
        // The bytes of the folder name before the mark must equal the same number of bytes at the
        // start of the full name.
        EXPECT_EQ(name.compare(0, mark, folder, 0, mark), 0);
        // This is the first byte that was cut off. In UTF-8 a byte of the form 10xxxxxx continues
        // a character, so finding one here would mean a character was split. The first Thai letter
        // is E0 B8 9B: a cut before E0 passes, one before B8 fails.
        EXPECT_NE(static_cast<unsigned char>(name[mark]) & 0xC0, 0x80);
        EXPECT_TRUE(fs::is_directory(record.MarkerFolderPath + "/Bundle"));
        EXPECT_TRUE(fs::exists(record.MarkerFolderPath + "/Tag_[DoNotRemove]_.txt"));
        EXPECT_TRUE(record.FileName.ends_with(".lmb")) << record.FileName;
        EXPECT_TRUE(video->VideoPath.ends_with(".mp4")) << video->VideoPath;
        EXPECT_TRUE(AssetDirectory::IsInsideContentRoot(video->VideoPath));
        // The digest depends on the name alone. If it changed between calls, content already
        // downloaded would not be found again.
        EXPECT_EQ(AssetDirectory::SafeName(name), folder) << "the same name, the same folder";
        folders.push_back(folder);
    }
    EXPECT_NE(folders[0], folders[1]) << "names that differ only at their end stay apart";
    EXPECT_FALSE(trace.HasError("Refused"));
}

TEST_F(AssetDirectoryTest, APathThatCannotBeResolvedIsRefusedWithTheReason) {
    // A path stored in an old tag file is kept as it is; one too long to resolve touches
    // nothing, and the refusal says why.
    fs::create_directories(Root());
    // A single part of 300 bytes is longer than the 255 that common file systems allow, so
    // resolving the path fails with an error instead of giving an answer.
    const std::string stored = Root() + "/" + std::string(300, 'n') + "/Videos/a.mp4";
    Debug::ClearHistory();
    // A path that cannot be resolved counts as not inside: the check returns false and does not
    // throw.
    EXPECT_FALSE(AssetDirectory::CheckInsideContentRoot(stored, "write a video"));
    EXPECT_TRUE(Debug::HistoryContains("Refused to write a video: '" + stored +
                                       "' cannot be resolved: File name too long"));
}

TEST_F(AssetDirectoryTest, TheContentRootItselfAndPathsBesideItAreNotInside) {
    fs::create_directories(Root());
    // The first five resolve to the root itself or to the folder above it. The sixth only shares
    // the root's text and is a folder beside it, and the last two are not absolute paths.
    for (const std::string& path :
         {Root(), Root() + "/", Root() + "/.", Root() + "/x/../..", Root() + "/../DownloadContent",
          Root() + "Other/x", std::string("relative/x"), std::string()}) {
        EXPECT_FALSE(AssetDirectory::IsInsideContentRoot(path)) << path;
    }
    // Resolved before it is judged: x/.. cancels out and leaves y below the root, though x does
    // not exist.
    EXPECT_TRUE(AssetDirectory::IsInsideContentRoot(Root() + "/x/../y"));

    // A link planted inside the root that leads out of it does not count as inside.
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", Root() + "/link");
    EXPECT_FALSE(AssetDirectory::IsInsideContentRoot(Root() + "/link/file"));
}

// ---- tag file ----

TEST_F(AssetDirectoryTest, TagFileReadsBackEverySeedRecord) {
    int seeds = 0;
    // Each file in the corpus folder holds one JSON record; all of them go through setup, writing
    // and reading.
    for (const auto& entry : fs::directory_iterator(LUMORA_MARKER_DATA_CORPUS)) {
        SCOPED_TRACE(entry.path().filename().string());
        MarkerData record(Json::ParseObject(ReadFile(entry.path())), "seed");
        AssetDirectory::SetupPathData(record);
        // The static path still points at the tag file of the record set up just above; the next
        // round moves it on.
        const auto read = AssetDirectory::ReadTrackingMarkerFile(AssetDirectory::trackingFilePath);
        ASSERT_TRUE(read);
        // Compares the two as written text, which covers each member the writer puts out without
        // listing them here.
        EXPECT_EQ(TagFile::Write(*read), TagFile::Write(record));
        for (const auto& set : read->MarkerVideoSetDataList) {
            for (const auto& pair : set.VideoURLPairs) {
                // Compares pointers, not contents. The file holds a video both in the list and in
                // its pair, and reading must join the two again, or a path set on one would not
                // show on the other.
                EXPECT_NE(std::find(set.VideoDatas.begin(), set.VideoDatas.end(), pair.VideoData),
                          set.VideoDatas.end())
                    << "a pair read back shares its playlist's video";
            }
        }
        ++seeds;
    }
    // An empty or wrong folder would let the loop pass without checking anything.
    EXPECT_GT(seeds, 3);
}

TEST_F(AssetDirectoryTest, TagFileHoldsTheWholeRecordInDeclarationOrder) {
    auto record = Record(R"({"id": 5, "marker_name": "Cam", "type": "video_alpha",
        "is_camfeed": "yes", "camfeed_start": "front_to_back", "scale_x": 1.5,
        "touch_scale": "yes", "touch_scale_max_z": 3,
        "virtual_button_item_list": [{"button_id": 7, "button_type": "click_to_web",
            "virtual_button_item_position_x": 0.25}]})");
    AssetDirectory::SetupPathData(*record);
    const std::string text = ReadFile(AssetDirectory::trackingFilePath.get());

    // Each search starts where the previous key was found, so a key that comes too early in the
    // file is not found and fails.
    std::size_t at = 0;
    for (const char* key : {"Msg",
                            "BackendMarkerID",
                            "MarkerID",
                            "OfflineCode",
                            "MarkerMode",
                            "MarkerName",
                            "TargetID",
                            "VideoName",
                            "BundleFileName",
                            "FolderName",
                            "MarkerType",
                            "FileName",
                            "MarkerFolderPath",
                            "BundleFolderPath",
                            "BundleFilePath",
                            "VideoFolderPath",
                            "ThumbnailPath",
                            "GetAssetURL",
                            "Get_td_url_ios",
                            "Get_td_url_android",
                            "MarkerTransformData",
                            "get_image_marker_thumbnail",
                            "MarkerVideoSetDataList",
                            "RandomizeVid",
                            "LockScreen",
                            "IsARHeadContent",
                            "IsCamfeedContent",
                            "CamfeedMarkerData",
                            "VirtualButtonDatas"}) {
        // The opening quote is part of the search text, so looking for MarkerID does not stop
        // inside BackendMarkerID.
        const auto found = text.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " in order";
        at = found;
    }
    EXPECT_EQ(text.find("camString"), std::string::npos);

    const JsonDictionary dict = Json::ParseObject(text);
    // Matches the 29 keys listed above, so a member added to the file has to be added to that list
    // and to this number.
    EXPECT_EQ(dict.size(), 29u) << "nothing else is in the file";
    EXPECT_EQ(dict.at("BackendMarkerID"), 5);
    EXPECT_EQ(dict.at("MarkerFolderPath"), Root() + "/Cam");
    const auto& transform = dict.at("MarkerTransformData");
    // Only scale_x was given; the axes that are missing are written as 0 rather than left out.
    EXPECT_EQ(transform.at("Scale"), (JsonValue{{"x", 1.5}, {"y", 0.0}, {"z", 0.0}}));
    // The record says nothing about rotation, and such a part is written as null.
    EXPECT_TRUE(transform.at("RotateMarkerData").is_null());
    EXPECT_EQ(transform.at("ZoomMarkerData").at("ZoomMax").at("z"), 3.0);
    // The camera setting "front_to_back" starts with the front camera, which is what this flag
    // stores.
    EXPECT_TRUE(dict.at("CamfeedMarkerData").at("InitFrontCam").get<bool>());
    const auto& button = dict.at("VirtualButtonDatas").at(0);
    EXPECT_EQ(button.at("Type"), 5) << "the button type as its integer";
    EXPECT_EQ(button.at("Position"), (JsonValue{{"x", 0.25}, {"y", 0.0}}));

    // A part that is absent must still appear in the file with the value null; at() would throw if
    // its key were missing.
    record->CamfeedMarkerData.reset();
    record->MarkerTransformData.reset();
    const JsonDictionary absent = Json::ParseObject(TagFile::Write(*record));
    EXPECT_TRUE(absent.at("CamfeedMarkerData").is_null());
    EXPECT_TRUE(absent.at("MarkerTransformData").is_null());
}

TEST_F(AssetDirectoryTest, ReadingMapsMembersByNameAndIgnoresTheRest) {
    const fs::path file = dir.path() / "Tag_[DoNotRemove]_.txt";
    // Mixes what a tag file may hold: a member nobody knows, a null, values of the wrong kind and
    // objects with members missing. None of this may stop the rest from being read.
    WriteFile(file, R"({"Future": {"a": 1}, "MarkerType": "3dmodel", "MarkerName": null,
        "BackendMarkerID": "seven", "LockScreen": true, "VideoFolderPath": 12,
        "MarkerVideoSetDataList": [{"Name": "p", "VideoDatas": [{"ID": 3, "Weight": 2}],
            "VideoURLPairs": [{"VideoData": {"ID": 3, "Weight": 2}, "Weight": 2}]}],
        "MarkerTransformData": {"Position": {"x": 1, "z": 2}, "IsRotatable": 1},
        "VirtualButtonDatas": [{"Type": 99, "ID": 4}, {"Type": 3}]})");

    const auto read = AssetDirectory::ReadTrackingMarkerFile(file.string());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->MarkerType, "3dmodel");
    EXPECT_EQ(read->MarkerName, "");
    EXPECT_EQ(read->BackendMarkerID, 0) << "a member of another kind reads as missing";
    EXPECT_EQ(read->VideoFolderPath, "");
    EXPECT_TRUE(read->LockScreen);
    EXPECT_FALSE(read->RandomizeVid);
    EXPECT_FALSE(read->CamfeedMarkerData);
    ASSERT_TRUE(read->MarkerTransformData);
    // The position in the file has no y, which reads as 0.
    EXPECT_EQ(read->MarkerTransformData->Position, glm::vec3(1, 0, 2));
    // The file holds the number 1, which is not a boolean, so the member counts as missing and
    // stays false.
    EXPECT_FALSE(read->MarkerTransformData->IsRotatable);
    ASSERT_EQ(read->MarkerVideoSetDataList.size(), 1u);
    const auto& set = read->MarkerVideoSetDataList[0];
    ASSERT_EQ(set.VideoURLPairs.size(), 1u);
    // The pair in the file carries its own copy of video 3, yet after reading it points at the
    // object in the list.
    EXPECT_EQ(set.VideoURLPairs[0].VideoData, set.VideoDatas[0]);
    ASSERT_EQ(read->VirtualButtonDatas.size(), 2u);
    // A type number of 99 is not kept as it is but falls back to ClickToChangeAnim, while 3 keeps
    // its meaning.
    EXPECT_EQ(read->VirtualButtonDatas[0].Type, VirtualButtonType::ClickToChangeAnim);
    EXPECT_EQ(read->VirtualButtonDatas[0].ID, 4);
    EXPECT_EQ(read->VirtualButtonDatas[1].Type, VirtualButtonType::ClickToPlayVideo);

    const std::string missing = (dir.path() / "none" / "Tag_[DoNotRemove]_.txt").string();
    // A file that does not exist gives no record and a plain trace line.
    EXPECT_FALSE(AssetDirectory::ReadTrackingMarkerFile(missing));
    EXPECT_TRUE(trace.Has("There's no tag file at : " + missing));

    // The text breaks off inside a string, so it cannot be parsed. That again gives no record, but
    // with a different message from the missing file.
    WriteFile(file, R"({"MarkerName": "cut off)");
    EXPECT_FALSE(AssetDirectory::ReadTrackingMarkerFile(file.string()));
    EXPECT_TRUE(Debug::HistoryContains("holds no record"));
}

// ---- removal ----

struct RemovalCase {
    std::string type;
    std::optional<ContentFiles::Removal> removal; // what the kind's table entry says
    bool cacheContent;
    bool cacheVideo;
    // These three say what must still be on disk afterwards: the bundle file, the video file and
    // the marker folder with its thumbnail.
    bool bundleKept;
    bool videosKept;
    bool folderKept;
    friend void PrintTo(const RemovalCase& c, std::ostream* os) {
        *os << c.type << " content=" << c.cacheContent << " video=" << c.cacheVideo;
    }
};

class AutoDeleteTest : public AssetDirectoryTest,
                       public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(AutoDeleteTest, RemovesWhatTheCacheSettingsDoNotKeep) {
    const auto& c = GetParam();
    auto settings = std::make_shared<AppSettings>();
    settings->CacheContent = c.cacheContent;
    settings->CacheVideoContent = c.cacheVideo;
    UserData::UserSettings = settings;

    auto record = Record(kModelWithVideos);
    // Overrides the type from the JSON, so all rows start from the same files and differ only in
    // kind and settings.
    record->MarkerType = c.type;
    AssetDirectory::SetupPathData(*record);
    // Setup made only folders and the tag file, so the content that removal should find is written
    // by hand.
    WriteFile(record->BundleFilePath, "bundle");
    WriteFile(record->VideoFolderPath + "intro.mp4", "video");
    WriteFile(record->ThumbnailPath, "picture");

    ContentFiles files;
    if (c.removal) {
        files.removal = *c.removal;
    }
    // A null table entry stands for a kind the app does not know.
    AssetDirectory::AutoDeleteAssetDirectory(record, c.removal ? &files : nullptr);
    EXPECT_EQ(fs::exists(record->BundleFilePath), c.bundleKept);
    EXPECT_EQ(fs::exists(record->VideoFolderPath + "intro.mp4"), c.videosKept);
    EXPECT_EQ(fs::exists(record->MarkerFolderPath), c.folderKept);
    // The thumbnail has no removal of its own; it lives and goes with the marker folder.
    EXPECT_EQ(fs::exists(record->ThumbnailPath), c.folderKept);
    EXPECT_TRUE(fs::is_directory(Root()));
}

// The marker folder goes only when bundle and videos are both gone: a 3dmodel loses its bundle,
// but its videos keep the folder. For BundleAndVideos the content setting decides both parts, so
// content off deletes the videos even with video caching on, and content on keeps them with video
// caching off. The unknown kind loses nothing although neither setting keeps anything.
INSTANTIATE_TEST_SUITE_P(
    Types, AutoDeleteTest,
    ::testing::Values(
        RemovalCase{"3dmodel", ContentFiles::Removal::Bundle, false, false, false, true, true},
        RemovalCase{"3dmodel", ContentFiles::Removal::Bundle, true, false, true, true, true},
        RemovalCase{"video_mp4", ContentFiles::Removal::Videos, false, false, true, false, true},
        RemovalCase{"video_alpha", ContentFiles::Removal::Videos, true, true, true, true, true},
        RemovalCase{"3dmodel_video", ContentFiles::Removal::BundleAndVideos, false, true, false,
                    false, false},
        RemovalCase{"3dmodel_video", ContentFiles::Removal::BundleAndVideos, true, false, true,
                    true, true},
        RemovalCase{"hologram", std::nullopt, false, false, true, true, true}));

TEST_F(AssetDirectoryTest, AVideoMarkerWithoutBundleLosesItsWholeFolderWithItsVideos) {
    // Default settings have to leave the videos uncached, or nothing below would be removed.
    UserData::UserSettings = std::make_shared<AppSettings>();
    auto record = Record(R"({"marker_name": "Mascot", "type": "video_alpha",
        "marker_video_playlist": [{"id": 1, "video_item": [
            {"id": 1, "get_video_url": "http://cdn.test/wave.mp4"}]}]})");
    AssetDirectory::SetupPathData(*record);
    WriteFile(record->MarkerVideoSetDataList[0].VideoDatas[0]->VideoPath, "video");

    ContentFiles videos;
    videos.removal = ContentFiles::Removal::Videos;
    AssetDirectory::AutoDeleteAssetDirectory(record, &videos);
    // Only videos were to be removed, but this marker never had a bundle folder, so nothing holds
    // the marker folder back and the tag file goes with it.
    EXPECT_FALSE(fs::exists(record->MarkerFolderPath));
    EXPECT_TRUE(trace.Has("Mascot delete : wave.mp4"));
    EXPECT_TRUE(trace.Has("Deleted Mascot video folder path"));
    EXPECT_TRUE(trace.Has("Mascot delete : Tag_[DoNotRemove]_.txt"));
    EXPECT_TRUE(trace.Has("Mascot folder path"));

    // A missing record is accepted and does nothing.
    AssetDirectory::AutoDeleteAssetDirectory(nullptr, &videos);
    AssetDirectory::DeleteAssetDirectory(*record); // nothing left: nothing happens
}

TEST_F(AssetDirectoryTest, DeleteAssetDirectoryRemovesTheMarkersFolderOnly) {
    WriteFile(Root() + "/neighbour/keep.txt", "keep");
    auto record = Record(kModelWithVideos);
    AssetDirectory::SetupPathData(*record);
    WriteFile(record->BundleFilePath, "bundle");
    WriteFile(record->ThumbnailPath, "picture");

    AssetDirectory::DeleteContentVideo(*record);
    // Asks for the marker folder while the bundle folder is still there. The call must leave it
    // alone, though the videos are already gone.
    AssetDirectory::DeleteMarkerFolder(*record);
    EXPECT_TRUE(fs::exists(record->BundleFilePath)) << "kept while the bundle folder exists";

    AssetDirectory::DeleteAssetDirectory(*record);
    // The full listing shows two things at once: nothing of the marker is left, and the neighbour
    // under the same root was not touched.
    EXPECT_EQ(FilesUnder(Root()), (std::vector<std::string>{"neighbour/", "neighbour/keep.txt"}));
    EXPECT_TRUE(trace.Has("Deleted Castle bundle folder path"));
}

} // namespace
} // namespace lumora::test
