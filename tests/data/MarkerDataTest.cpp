/*
 * Builds marker records from backend answers written as JSON text and checks what becomes of each
 * key. RecordFrom wraps a small marker_data object into an answer, and tables of cases pair such
 * objects with the expected field; Describe turns a record into text where two records are
 * compared. The same rule runs through the tests: a missing or null key gives a default, a value
 * of the right kind is converted, and a wrong kind makes the constructor throw
 * ObjectParseException instead of leaving a partly filled record. The last test lets that
 * exception escape from a coroutine.
 */
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "EngineFixture.h"
#include "data/MarkerData.h"
#include "data/ObjectParser.h"
#include "platform/engine/Application.h"
#include "platform/engine/Component.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Task.h"

namespace lumora::test {
namespace {

// A complete answer as the backend sends it for a model-with-video marker.
const char* const kFullAnswer = R"({
  "msg": "success",
  "marker_data": {
    "id": 17, "marker_name": "Castle", "type": "3dmodel_video", "target_id": "t-17",
    "video_name": "intro", "td_name": "castle_model", "folder_name": "castle_folder",
    "mode": "online", "offline_code": "OFF17",
    "virtual_face": "no", "is_camfeed": "yes", "randomize": "yes", "lock_screen": "notlock",
    "camfeed_type": "portrait_lanscape", "camfeed_start": "back_to_front",
    "camfeed_move": "yes", "camfeed_zoom": "no",
    "position_x": 0.1, "position_y": 0.2, "position_z": 0.3,
    "rotation_x": 90, "rotation_y": 180, "rotation_z": 270,
    "scale_x": 1.5, "scale_y": 2.5, "scale_z": 3.5,
    "lock_position_x": -1, "lock_position_y": -2, "lock_position_z": -3,
    "lock_rotation_x": 10, "lock_rotation_y": 20, "lock_rotation_z": 30,
    "lock_scale_x": 4, "lock_scale_y": 5, "lock_scale_z": 6,
    "touch_scale": "yes", "touch_scale_min_x": 0.5, "touch_scale_min_y": 0.6,
    "touch_scale_min_z": 0.7, "touch_scale_max_x": 2, "touch_scale_max_y": 3, "touch_scale_max_z": 4,
    "touch_roll": "yes", "touch_roll_free": "yes", "touch_roll_min_x": -30, "touch_roll_max_x": 30,
    "touch_roll_min_y": -45, "touch_roll_max_y": 45,
    "get_image_marker_thumbnail": [
      {"image_url": "http://cdn.test/t1.jpg", "image_name": "first"},
      {"image_name": "no address"},
      {"image_url": "", "image_name": "empty address"},
      {"image_url": "http://cdn.test/t2.jpg"}
    ],
    "marker_video_playlist": [
      {"id": 3, "name": "main", "use_random": "yes", "video_item": [
        {"id": 31, "marker_video_playlist_id": 3, "weight": 1, "video_loop": "yes",
         "get_video_url": "http://cdn.test/a.mp4"},
        {"id": 32, "marker_video_playlist_id": 3, "weight": 2.5, "get_video_url": "",
         "absolute_url": "http://cdn.test/b.mp4"},
        {"id": 33, "marker_video_playlist_id": 3, "weight": 4}
      ]},
      {"id": 4, "name": "no usable video", "video_item": [{"id": 41, "get_video_url": ""}]},
      {"id": 5, "name": "no videos"},
      {"id": 6, "name": "second", "video_item": [{"id": 61, "get_video_url": "http://cdn.test/c.mp4"}]}
    ],
    "virtual_button_item_list": [
      {"button_id": 7, "button_type": "click_to_web",
       "virtual_button_item_position_x": 0.25, "virtual_button_item_position_y": -0.25,
       "virtual_button_item_scale_x": 0.1, "virtual_button_item_scale_y": 0.2},
      {"button_id": 8, "button_type": "Click_To_Web"},
      {"button_type": "click_to_random_video"}
    ],
    "get_td_url_ios": "http://cdn.test/bundles/castle_iOS.lmb",
    "get_td_url_android": "http://cdn.test/bundles/castle_Android.lmb"
  }
})";

// Every field of a record as text, so that two records compare as a whole.
std::string Describe(const MarkerData& r) {
    // Separators keep neighbouring texts apart, since ab and c would otherwise read the same as a
    // and bc. Floats appear with the stream's default of six significant digits.
    std::ostringstream out;
    auto v3 = [&out](const glm::vec3& v) { out << v.x << ',' << v.y << ',' << v.z << ' '; };
    out << r.Msg << '|' << r.BackendMarkerID << '|' << r.MarkerID << '|' << r.OfflineCode << '|'
        << r.MarkerMode << '|' << r.MarkerName << '|' << r.TargetID << '|' << r.VideoName << '|'
        << r.BundleFileName << '|' << r.FolderName << '|' << r.MarkerType << '|' << r.FileName
        << '|' << r.MarkerFolderPath << '|' << r.BundleFolderPath << '|' << r.BundleFilePath << '|'
        << r.VideoFolderPath << '|' << r.ThumbnailPath << '|' << r.GetAssetURL << '|'
        << r.Get_td_url_ios << '|' << r.Get_td_url_android << '|' << r.RandomizeVid << r.LockScreen
        << r.IsARHeadContent << r.IsCamfeedContent << '\n';
    // A part that is absent writes nothing, while one filled with zeros writes its zeros, so the
    // two cases never compare as equal.
    if (const auto& t = r.MarkerTransformData) {
        for (const glm::vec3& v :
             {t->Position, t->Rotation, t->Scale, t->LockPos, t->LockRot, t->LockScale}) {
            v3(v);
        }
        out << t->IsRotatable << t->IsZoomable;
        if (t->RotateMarkerData) {
            const auto& rot = *t->RotateMarkerData;
            out << " rot " << rot.limited << rot.RotationXLimit.x << ',' << rot.RotationXLimit.y
                << ',' << rot.RotationYLimit.x << ',' << rot.RotationYLimit.y;
        }
        if (t->ZoomMarkerData) {
            out << " zoom ";
            v3(t->ZoomMarkerData->ZoomMin);
            v3(t->ZoomMarkerData->ZoomMax);
        }
        out << '\n';
    }
    for (const auto& image : r.get_image_marker_thumbnail) {
        out << "image " << image.image_url << '|' << image.image_name << '\n';
    }
    for (const auto& set : r.MarkerVideoSetDataList) {
        out << "set " << set.ID << '|' << set.Name << '|' << set.Randomize << '\n';
        for (const auto& video : set.VideoDatas) {
            // Writes what the pointer leads to, not the pointer, because two records built apart
            // hold different video objects.
            out << "  video " << video->ID << '|' << video->ListID << '|' << video->Weight << '|'
                << video->Loop << '|' << video->Get_video_url << '|' << video->VideoPath << '\n';
        }
        for (const auto& pair : set.VideoURLPairs) {
            out << "  pair " << pair.VideoData->ID << '|' << pair.Weight << '\n';
        }
    }
    if (const auto& c = r.CamfeedMarkerData) {
        out << "camfeed " << c->IsLandScapeContent << c->IsPortraitContent << c->IsBothRotContent
            << c->IsFrontCamOnly << c->IsBackCamOnly << c->IsBothCam << c->InitFrontCam
            << c->InitBackCam << c->InitPortrait << c->InitLandscape << c->IsMovable
            << c->IsZoomable << '\n';
    }
    for (const auto& button : r.VirtualButtonDatas) {
        out << "button " << button.Name << '|' << button.ID << '|' << static_cast<int>(button.Type)
            << '|' << button.Position.x << ',' << button.Position.y << '|' << button.Scale.x << ','
            << button.Scale.y << '\n';
    }
    return out.str();
}

// Each test starts from a fresh run: the platform is the development host again.
class MarkerDataTest : public EngineTest {
protected:
    // Numbers sent as text are read in the current regional format, so it is pinned here for the
    // whole test. As a member it is put back when the fixture ends.
    CultureScope culture{Culture::Invariant()};
};

TEST_F(MarkerDataTest, BuildsEveryFieldOfAFullAnswer) {
    // The marker id comes from the second argument. The answer's own id, 17, goes to
    // BackendMarkerID and its offline_code to OfflineCode.
    const MarkerData r(Json::ParseObject(kFullAnswer), "OFF17-scan");
    EXPECT_EQ(r.Msg, "success");
    EXPECT_EQ(r.BackendMarkerID, 17);
    EXPECT_EQ(r.MarkerID, "OFF17-scan");
    EXPECT_EQ(r.OfflineCode, "OFF17");
    EXPECT_EQ(r.MarkerMode, "online");
    EXPECT_EQ(r.MarkerName, "Castle");
    EXPECT_EQ(r.TargetID, "t-17");
    EXPECT_EQ(r.VideoName, "intro");
    EXPECT_EQ(r.BundleFileName, "castle_model");
    EXPECT_EQ(r.FolderName, "castle_folder");
    EXPECT_EQ(r.MarkerType, "3dmodel_video");
    EXPECT_EQ(r.GetAssetURL, "http://cdn.test/bundles/castle_Android.lmb");
    EXPECT_EQ(r.Get_td_url_ios, "http://cdn.test/bundles/castle_iOS.lmb");
    EXPECT_EQ(r.Get_td_url_android, "http://cdn.test/bundles/castle_Android.lmb");
    for (const auto* path : {&r.FileName, &r.MarkerFolderPath, &r.BundleFolderPath,
                             &r.BundleFilePath, &r.VideoFolderPath, &r.ThumbnailPath}) {
        EXPECT_EQ(*path, "") << "paths belong to the cache layout";
    }
    EXPECT_TRUE(r.RandomizeVid);
    EXPECT_FALSE(r.LockScreen);
    EXPECT_FALSE(r.IsARHeadContent);
    EXPECT_TRUE(r.IsCamfeedContent);
    ASSERT_TRUE(r.CamfeedMarkerData);
    EXPECT_TRUE(r.CamfeedMarkerData->IsBothRotContent);
    EXPECT_TRUE(r.CamfeedMarkerData->InitBackCam);
    EXPECT_TRUE(r.CamfeedMarkerData->IsMovable);
    EXPECT_FALSE(r.CamfeedMarkerData->IsZoomable);
    EXPECT_EQ(r.CamfeedMarkerData->CamString(), "back_to_front");

    ASSERT_TRUE(r.MarkerTransformData);
    const auto& t = *r.MarkerTransformData;
    EXPECT_EQ(t.Position, glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(t.Rotation, glm::vec3(90, 180, 270));
    EXPECT_EQ(t.Scale, glm::vec3(1.5f, 2.5f, 3.5f));
    EXPECT_EQ(t.LockPos, glm::vec3(-1, -2, -3));
    EXPECT_EQ(t.LockRot, glm::vec3(10, 20, 30));
    EXPECT_EQ(t.LockScale, glm::vec3(4, 5, 6));
    EXPECT_EQ(t.Lock_scale_z, 6.0f);
    EXPECT_EQ(t.position_y, 0.2f);
    EXPECT_TRUE(t.IsZoomable);
    ASSERT_TRUE(t.ZoomMarkerData);
    EXPECT_EQ(t.ZoomMarkerData->ZoomMin, glm::vec3(0.5f, 0.6f, 0.7f));
    EXPECT_EQ(t.ZoomMarkerData->ZoomMax, glm::vec3(2, 3, 4));
    EXPECT_TRUE(t.IsRotatable);
    ASSERT_TRUE(t.RotateMarkerData);
    // touch_roll_free with yes is what sets limited; without that key the rotation has no limits.
    EXPECT_TRUE(t.RotateMarkerData->limited);
    EXPECT_EQ(t.RotateMarkerData->RotationXLimit, glm::vec2(-30, 30));
    EXPECT_EQ(t.RotateMarkerData->RotationYLimit, glm::vec2(-45, 45));

    // Thumbnails without an address are skipped; the rest keep their order.
    ASSERT_EQ(r.get_image_marker_thumbnail.size(), 2u);
    EXPECT_EQ(r.get_image_marker_thumbnail[0].image_url, "http://cdn.test/t1.jpg");
    EXPECT_EQ(r.get_image_marker_thumbnail[0].image_name, "first");
    // This was the fourth image sent; the two before it had no address. It lacks only a name,
    // which gives empty text and does not drop it.
    EXPECT_EQ(r.get_image_marker_thumbnail[1].image_url, "http://cdn.test/t2.jpg");
    EXPECT_EQ(r.get_image_marker_thumbnail[1].image_name, "");

    // Playlists without a usable video are left out; videos without an address are dropped.
    ASSERT_EQ(r.MarkerVideoSetDataList.size(), 2u);
    const auto& main = r.MarkerVideoSetDataList[0];
    EXPECT_EQ(main.ID, 3);
    EXPECT_EQ(main.Name, "main");
    EXPECT_TRUE(main.Randomize);
    ASSERT_EQ(main.VideoDatas.size(), 2u);
    EXPECT_EQ(main.VideoDatas[0]->ID, 31);
    EXPECT_EQ(main.VideoDatas[0]->ListID, 3);
    EXPECT_EQ(main.VideoDatas[0]->Weight, 1.0f);
    EXPECT_TRUE(main.VideoDatas[0]->Loop);
    EXPECT_EQ(main.VideoDatas[0]->Get_video_url, "http://cdn.test/a.mp4");
    // Video 32 came with an empty get_video_url, so absolute_url is used. Video 33 has neither
    // address and is the one missing from the list.
    EXPECT_EQ(main.VideoDatas[1]->Get_video_url, "http://cdn.test/b.mp4") << "absolute_url";
    EXPECT_FALSE(main.VideoDatas[1]->Loop);
    ASSERT_EQ(main.VideoURLPairs.size(), 2u);
    EXPECT_EQ(main.VideoURLPairs[0].VideoData, main.VideoDatas[0]);
    EXPECT_EQ(main.VideoURLPairs[1].VideoData, main.VideoDatas[1]);
    EXPECT_EQ(main.VideoURLPairs[1].Weight, 2.5f);
    // Playlist 4 has only a video with an empty address and 5 has no video list, so the one with
    // id 6 moves up to index 1.
    EXPECT_EQ(r.MarkerVideoSetDataList[1].Name, "second");

    ASSERT_EQ(r.VirtualButtonDatas.size(), 3u);
    const auto& web = r.VirtualButtonDatas[0];
    // The name is put together from the type and the id, ClickToWeb and 7; the answer sends no
    // name.
    EXPECT_EQ(web.Name, "ClickToWeb_7");
    EXPECT_EQ(web.ID, 7);
    EXPECT_EQ(web.Type, VirtualButtonType::ClickToWeb);
    EXPECT_EQ(web.Position, glm::vec2(0.25f, -0.25f));
    EXPECT_EQ(web.Scale, glm::vec2(0.1f, 0.2f));
    EXPECT_EQ(r.VirtualButtonDatas[1].Name, "ClickToChangeAnim_8") << "texts are case-sensitive";
    EXPECT_EQ(r.VirtualButtonDatas[2].Name, "ClickToRandomVideo_0");
}

TEST_F(MarkerDataTest, NestedValuesSentAsTextGiveTheSameRecord) {
    JsonValue answer = Json::Parse(kFullAnswer);
    JsonValue& data = answer["marker_data"];
    // Goes from the inside out: first each video, then its list, the playlist, the three lists and
    // last marker_data, so a video ends up five texts deep. The other way round would not work,
    // since a value already turned into text has nothing left to walk.
    for (auto& playlist : data["marker_video_playlist"]) {
        if (playlist.contains("video_item")) {
            for (auto& video : playlist["video_item"]) {
                video = Json::Write(video);
            }
            playlist["video_item"] = Json::Write(playlist["video_item"]);
        }
        playlist = Json::Write(playlist);
    }
    for (const char* list :
         {"marker_video_playlist", "get_image_marker_thumbnail", "virtual_button_item_list"}) {
        data[list] = Json::Write(data[list]);
    }
    data = Json::Write(data);
    // Guards the test itself: data refers into answer, and had the rewriting not reached it, both
    // records would match trivially.
    ASSERT_TRUE(answer["marker_data"].is_string());

    const MarkerData direct(Json::ParseObject(kFullAnswer), "m");
    const MarkerData asText(Json::ParseObject(Json::Write(answer)), "m");
    EXPECT_EQ(Describe(asText), Describe(direct));
}

TEST_F(MarkerDataTest, AnswerWithoutMarkerDataCarriesOnlyMsgAndId) {
    for (const char* text :
         {R"({"msg":"not found","marker_data":null})", R"({"msg":"not found"})"}) {
        const MarkerData r(Json::ParseObject(text), "code-9");
        // A default record with two fields set stands for the expected result, so the comparison
        // also shows that the other described fields were not filled.
        MarkerData expected;
        expected.Msg = "not found";
        expected.MarkerID = "code-9";
        EXPECT_EQ(Describe(r), Describe(expected)) << text;
        EXPECT_FALSE(r.MarkerTransformData);
        EXPECT_FALSE(r.CamfeedMarkerData);
        EXPECT_FALSE(r.LockScreen);
    }
    const MarkerData empty(JsonDictionary{}, "x");
    EXPECT_EQ(empty.Msg, "");
}

TEST_F(MarkerDataTest, EmptyMarkerDataGivesEveryDefault) {
    const MarkerData r = RecordFrom("{}");
    MarkerData expected;
    expected.Msg = "ok";
    expected.MarkerID = "marker-1";
    // An object that is present but empty is still read key by key. That is where the lock and the
    // zero transform come from; without marker_data neither is set.
    expected.LockScreen = true;
    expected.MarkerTransformData = std::make_shared<MarkerTransformData>();
    EXPECT_EQ(Describe(r), Describe(expected));
    ASSERT_TRUE(r.MarkerTransformData);
    EXPECT_EQ(r.MarkerTransformData->Scale, glm::vec3(0)) << "a missing scale is 0, not 1";
    EXPECT_EQ(r.MarkerTransformData->LockScale, glm::vec3(0));
}

// "model_animation" is optional: a name or "none" as sent; missing or null leaves it empty
// (the bundle's choice).
TEST_F(MarkerDataTest, ModelAnimationIsOptional) {
    const std::pair<const char*, const char*> cases[] = {
        {"{}", ""},
        {R"({"model_animation":null})", ""},
        {R"({"model_animation":"Walk"})", "Walk"},
        {R"({"model_animation":"none"})", "none"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(RecordFrom(text).ModelAnimation, expected) << text;
    }
}

// One row of the flag table. The json text goes into the record as it stands, so a string brings
// its own quotes: "yes" in quotes is a string, a bare true is a boolean.
struct FlagCase {
    const char* key;
    const char* json;             // nullptr: key missing
    std::optional<bool> expected; // nullopt: the record is aborted
};

// Reads the field that a key fills. A key without a branch of its own ends at LockScreen, so a new
// flag in the table needs a branch here or it is checked against the lock.
bool FlagOf(const MarkerData& r, const std::string& key) {
    if (key == "virtual_face") {
        return r.IsARHeadContent;
    }
    if (key == "is_camfeed") {
        return r.IsCamfeedContent;
    }
    if (key == "randomize") {
        return r.RandomizeVid;
    }
    return r.LockScreen;
}

TEST_F(MarkerDataTest, FlagsAreTheExactStringYes) {
    // YES, Yes and the empty string are strings and merely count as not yes. A boolean or a number
    // is the wrong kind and aborts the record. The word null in a row is a JSON null and reads
    // like a missing key, which is what nullptr stands for.
    const FlagCase cases[] = {
        {"virtual_face", nullptr, false},
        {"virtual_face", R"("yes")", true},
        {"virtual_face", R"("YES")", false},
        {"virtual_face", R"("")", false},
        {"virtual_face", "true", std::nullopt},
        {"is_camfeed", R"("yes")", true},
        {"is_camfeed", R"("no")", false},
        {"is_camfeed", "1", std::nullopt},
        {"randomize", nullptr, false},
        {"randomize", R"("yes")", true},
        {"randomize", R"("Yes")", false},
        {"randomize", "true", std::nullopt},
        {"randomize", "null", false},
        // Only "notlock" unlocks; anything else, or nothing, keeps the lock.
        {"lock_screen", nullptr, true},
        {"lock_screen", R"("")", true},
        {"lock_screen", R"("lock")", true},
        {"lock_screen", R"("NotLock")", true},
        {"lock_screen", "null", true},
        {"lock_screen", R"("notlock")", false},
        {"lock_screen", "false", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string data =
            c.json ? std::string("{\"") + c.key + "\":" + c.json + "}" : std::string("{}");
        // The optional is tested for having a value, not for being true: an expected false goes
        // into the first branch too.
        if (c.expected) {
            EXPECT_EQ(FlagOf(RecordFrom(data), c.key), *c.expected) << data;
        } else {
            EXPECT_THROW(RecordFrom(data), ObjectParseException) << data;
        }
    }
}

TEST_F(MarkerDataTest, BackendIdConvertsToInt32) {
    // Halves go to the even neighbour, so 41.5 and 42.5 both give 42. 3e9 lies above 2147483647,
    // the largest int32, and throws instead of wrapping; null reads as 0.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {R"("123")", 123},     {"41.5", 42},
        {"42.5", 42},          {"-7", -7},
        {"null", 0},           {R"("abc")", std::nullopt},
        {"3e9", std::nullopt}, {"[17]", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        const std::string data = std::string(R"({"id":)") + json + "}";
        if (expected) {
            EXPECT_EQ(RecordFrom(data).BackendMarkerID, *expected) << json;
        } else {
            EXPECT_THROW(RecordFrom(data), ObjectParseException) << json;
        }
    }
}

// One row of the camera-feed table: the texts sent and the flags they must set. The flags are
// compared by index, so the column order has to match the arrays built in the test.
struct CamfeedCase {
    const char* type;  // "camfeed_type", nullptr: missing
    const char* start; // "camfeed_start", nullptr: missing
    // IsBothRot, IsLandScape, IsPortrait, InitPortrait, InitLandscape
    bool orientation[5];
    // IsBothCam, IsFrontCamOnly, IsBackCamOnly, InitFrontCam, InitBackCam
    bool camera[5];
};

TEST_F(MarkerDataTest, CamfeedTables) {
    // The spelling lanscape is the one matched; landscape is treated like Portrait or a missing
    // key, with no orientation flag and a start in portrait. An unknown or missing start text sets
    // no camera flag and begins with the back camera. portrait_lanscape also starts in portrait,
    // and front_to_back with the front camera.
    const CamfeedCase cases[] = {
        {"portrait_lanscape", "front_to_back", {1, 0, 0, 1, 0}, {1, 0, 0, 1, 0}},
        {"lanscape", "back_to_front", {0, 1, 0, 0, 1}, {1, 0, 0, 0, 1}},
        {"portrait", "front", {0, 0, 1, 1, 0}, {0, 1, 0, 1, 0}},
        {"landscape", "back", {0, 0, 0, 1, 0}, {0, 0, 1, 0, 1}},
        {"Portrait", "Front", {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}},
        {nullptr, nullptr, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        std::string data = R"({"is_camfeed":"yes")";
        if (c.type) {
            data += std::string(R"(,"camfeed_type":")") + c.type + "\"";
        }
        if (c.start) {
            data += std::string(R"(,"camfeed_start":")") + c.start + "\"";
        }
        data += "}";
        const MarkerData r = RecordFrom(data);
        ASSERT_TRUE(r.CamfeedMarkerData) << data;
        const auto& cam = *r.CamfeedMarkerData;
        const bool orientation[5] = {cam.IsBothRotContent, cam.IsLandScapeContent,
                                     cam.IsPortraitContent, cam.InitPortrait, cam.InitLandscape};
        const bool camera[5] = {cam.IsBothCam, cam.IsFrontCamOnly, cam.IsBackCamOnly,
                                cam.InitFrontCam, cam.InitBackCam};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(orientation[i], c.orientation[i]) << data << " orientation column " << i;
            EXPECT_EQ(camera[i], c.camera[i]) << data << " camera column " << i;
        }
        EXPECT_FALSE(cam.IsMovable);
        EXPECT_FALSE(cam.IsZoomable);
    }

    const MarkerData movable =
        RecordFrom(R"({"is_camfeed":"yes","camfeed_move":"yes","camfeed_zoom":"yes"})");
    EXPECT_TRUE(movable.CamfeedMarkerData->IsMovable);
    EXPECT_TRUE(movable.CamfeedMarkerData->IsZoomable);

    // Camera-feed keys are read only for camera-feed content.
    const MarkerData notCamfeed = RecordFrom(
        R"({"is_camfeed":"no","camfeed_type":"lanscape","camfeed_start":"front","camfeed_move":true})");
    // camfeed_move is the boolean true here, a wrong kind. It passes only because the key is not
    // read; with is_camfeed set to yes the same value throws, as the last check shows.
    EXPECT_FALSE(notCamfeed.IsCamfeedContent);
    EXPECT_FALSE(notCamfeed.CamfeedMarkerData);
    EXPECT_THROW(RecordFrom(R"({"is_camfeed":"yes","camfeed_move":true})"), ObjectParseException);
}

// One row of the bundle table. In the inputs a null pointer leaves the key out, while an empty
// string is sent as empty. A null assetUrl means the address is not checked for that row, which
// differs from expecting an empty one.
struct BundleCase {
    DevicePlatform platform;
    const char* tdName;
    const char* folderName;
    const char* iosUrl;
    const char* androidUrl;
    const char* assetUrl;
    const char* bundleFileName;
};

// The name is taken from td_name, then folder_name, then the last part of the address chosen for
// the platform. An empty name is passed over like a missing one.
TEST_F(MarkerDataTest, BundleNameFallBacks) {
    const auto host = DevicePlatform::DevelopmentHost;
    const auto android = DevicePlatform::Android;
    const auto ios = DevicePlatform::IOS;
    const char* aUrl = "http://cdn.test/b/castle_Android.lmb";
    const char* iUrl = "http://cdn.test/b/castle_iOS.lmb";
    // The platform's suffix is cut wherever it occurs, not just at the end:
    // a_Android.lmb_Android.lmbb_Android.lmb loses it three times and leaves ab. An address ending
    // in a slash gives an empty name. The development host uses the Android address. When the
    // address for the platform is missing, the asset address stays empty; the other one is not
    // used in its place.
    const BundleCase cases[] = {
        {host, "model", "folder", iUrl, aUrl, aUrl, "model"},
        {host, "", "folder", iUrl, aUrl, aUrl, "folder"},
        {host, nullptr, nullptr, iUrl, aUrl, aUrl, "castle"},
        {android, "", "", iUrl, aUrl, aUrl, "castle"},
        {ios, "", "", iUrl, aUrl, iUrl, "castle"},
        // The other platform's suffix is not removed.
        {ios, "", "", aUrl, iUrl, aUrl, "castle_Android.lmb"},
        {host, "", "", nullptr, "castle_Android.lmb", "castle_Android.lmb", "castle"},
        {host, "", "", nullptr, "http://cdn.test/a_Android.lmb_Android.lmbb_Android.lmb", nullptr,
         "ab"},
        {host, "", "", nullptr, "http://cdn.test/castle_Android.bundle", nullptr,
         "castle_Android.bundle"},
        {host, "", "", nullptr, "http://cdn.test/b/", nullptr, ""},
        {host, "", "", iUrl, nullptr, "", ""},
        {ios, nullptr, nullptr, nullptr, aUrl, "", ""},
    };
    for (const auto& c : cases) {
        // Set before the record is built, because the constructor picks the address for the
        // platform in force at that moment.
        Application::SetPlatform(c.platform);
        JsonDictionary data;
        auto put = [&data](const char* key, const char* value) {
            if (value) {
                data[key] = value;
            }
        };
        put("td_name", c.tdName);
        put("folder_name", c.folderName);
        put("get_td_url_ios", c.iosUrl);
        put("get_td_url_android", c.androidUrl);
        const MarkerData r(JsonDictionary{{"marker_data", data}}, "m");
        const std::string label = Json::Write(JsonValue(data)) + " on platform " +
                                  std::to_string(static_cast<int>(c.platform));
        EXPECT_EQ(r.BundleFileName, c.bundleFileName) << label;
        if (c.assetUrl) {
            EXPECT_EQ(r.GetAssetURL, c.assetUrl) << label;
        }
    }
}

TEST_F(MarkerDataTest, TransformWithAndWithoutTouchKeys) {
    {
        // "touch_scale" other than "yes" still brings its limits.
        const auto t =
            RecordFrom(R"({"touch_scale":"no","touch_scale_min_x":1,"touch_scale_min_y":2,
            "touch_scale_min_z":3,"touch_scale_max_x":4,"touch_scale_max_y":5,"touch_scale_max_z":6})")
                .MarkerTransformData;
        // The presence of touch_scale brings the limits; its value decides only whether zooming is
        // on.
        EXPECT_FALSE(t->IsZoomable);
        ASSERT_TRUE(t->ZoomMarkerData);
        EXPECT_EQ(t->ZoomMarkerData->ZoomMin, glm::vec3(1, 2, 3));
        EXPECT_EQ(t->ZoomMarkerData->ZoomMax, glm::vec3(4, 5, 6));
        EXPECT_FALSE(t->RotateMarkerData);
        EXPECT_FALSE(t->IsRotatable);
    }
    {
        // Rotation without "touch_roll_free" turns freely; missing limits read as 0.
        const auto t = RecordFrom(R"({"touch_roll":"yes"})").MarkerTransformData;
        EXPECT_TRUE(t->IsRotatable);
        // The data exists although no limit was sent, since touch_roll itself is present; with
        // limited false, the zero ranges are defaults and not real limits.
        ASSERT_TRUE(t->RotateMarkerData);
        EXPECT_FALSE(t->RotateMarkerData->limited);
        EXPECT_EQ(t->RotateMarkerData->RotationXLimit, glm::vec2(0));
        EXPECT_EQ(t->RotateMarkerData->RotationYLimit, glm::vec2(0));
        EXPECT_FALSE(t->ZoomMarkerData);
    }
    {
        // "touch_roll_free" alone builds nothing.
        const auto t =
            RecordFrom(R"({"touch_roll_free":"yes","touch_roll_min_x":5,"touch_scale":null})")
                .MarkerTransformData;
        EXPECT_FALSE(t->IsRotatable);
        EXPECT_FALSE(t->RotateMarkerData);
        EXPECT_FALSE(t->ZoomMarkerData);
    }
    {
        // Limits are stored as sent, a minimum above its maximum included.
        const auto t = RecordFrom(R"({"touch_roll":"no","touch_roll_free":"yes",
            "touch_roll_min_x":40,"touch_roll_max_x":-40,"touch_roll_min_y":1,"touch_roll_max_y":2,
            "scale_x":-1})")
                           .MarkerTransformData;
        EXPECT_FALSE(t->IsRotatable);
        // touch_roll is no, but the key is there, so the data is built and only IsRotatable stays
        // false.
        ASSERT_TRUE(t->RotateMarkerData);
        EXPECT_TRUE(t->RotateMarkerData->limited);
        // Minimum first, then maximum, kept at 40 and -40; whoever uses the range must not expect
        // it to be ordered.
        EXPECT_EQ(t->RotateMarkerData->RotationXLimit, glm::vec2(40, -40));
        EXPECT_EQ(t->RotateMarkerData->RotationYLimit, glm::vec2(1, 2));
        EXPECT_EQ(t->Scale, glm::vec3(-1, 0, 0));
    }
    {
        // Within this block a text is read with a decimal comma, so 1,5 gives 1.5, while the JSON
        // number 0.5 does not depend on the format. Leaving the block restores the invariant
        // format.
        CultureScope comma(CommaDecimalCulture());
        const auto t =
            RecordFrom(R"({"scale_x":"1,5","scale_y":"2","scale_z":0.5,"lock_scale_z":"0,25"})")
                .MarkerTransformData;
        EXPECT_EQ(t->Scale, glm::vec3(1.5f, 2.0f, 0.5f));
        EXPECT_EQ(t->Lock_scale_z, 0.25f);
        EXPECT_EQ(t->LockScale, glm::vec3(0, 0, 0.25f));
    }
    EXPECT_THROW(RecordFrom(R"({"scale_x":"big"})"), ObjectParseException);
    EXPECT_THROW(RecordFrom(R"({"touch_scale":true})"), ObjectParseException);
}

TEST_F(MarkerDataTest, VirtualButtonTypesAndNames) {
    // The match is exact. Wrong case, empty and unknown texts all become ClickToChangeAnim, and
    // none of them throws.
    const std::pair<const char*, VirtualButtonType> cases[] = {
        {"click_to_change_animation", VirtualButtonType::ClickToChangeAnim},
        {"click_to_disable", VirtualButtonType::ClickToDisable},
        {"click_to_enable", VirtualButtonType::ClickToEnable},
        {"click_to_play_video", VirtualButtonType::ClickToPlayVideo},
        {"click_to_random_video", VirtualButtonType::ClickToRandomVideo},
        {"click_to_web", VirtualButtonType::ClickToWeb},
        {"Click_To_Web", VirtualButtonType::ClickToChangeAnim},
        {"", VirtualButtonType::ClickToChangeAnim},
        {"click_to_fly", VirtualButtonType::ClickToChangeAnim},
    };
    for (const auto& [text, type] : cases) {
        EXPECT_EQ(VirtualButtonData::GetVirtualButtonType(text), type) << text;
    }

    const MarkerData r = RecordFrom(R"({"virtual_button_item_list":[
        {"button_id":3,"button_type":"click_to_disable"}, {}, "{\"button_id\":\"12\"}"]})");
    // The third entry is an object sent as text, and its id is text as well, so 12 is reached
    // through two conversions.
    ASSERT_EQ(r.VirtualButtonDatas.size(), 3u);
    EXPECT_EQ(r.VirtualButtonDatas[0].Name, "ClickToDisable_3");
    // An empty object still makes a button, with id 0 at position 0; no entry is dropped here,
    // unlike playlists without a video.
    EXPECT_EQ(r.VirtualButtonDatas[1].Name, "ClickToChangeAnim_0");
    EXPECT_EQ(r.VirtualButtonDatas[1].Position, glm::vec2(0));
    EXPECT_EQ(r.VirtualButtonDatas[2].Name, "ClickToChangeAnim_12");
}

TEST_F(MarkerDataTest, MissingButtonListIsEmptyWithATrace) {
    // Lets the panel lines reach the history searched below. Without it the first checks would
    // fail and the last would pass without showing anything.
    PanelLinesToEngineLog routed;
    for (const char* data : {"{}", R"({"virtual_button_item_list":null})"}) {
        // Cleared for each case, or the line from the first would also satisfy the second.
        Debug::ClearHistory();
        EXPECT_TRUE(RecordFrom(data).VirtualButtonDatas.empty());
        EXPECT_TRUE(
            Debug::HistoryContains("GetMarkerVirtualButtonListData null virtual_button_item_list"))
            << data;
    }
    Debug::ClearHistory();
    // An empty list is a valid answer, so unlike a missing or null one it leaves no trace.
    EXPECT_TRUE(RecordFrom(R"({"virtual_button_item_list":[]})").VirtualButtonDatas.empty());
    EXPECT_FALSE(Debug::HistoryContains("GetMarkerVirtualButtonListData"));
}

TEST_F(MarkerDataTest, PlaylistsNeedAVideoWithAnAddress) {
    const MarkerData r = RecordFrom(R"({"marker_video_playlist":[
        {"id":1,"video_item":[{"get_video_url":"","absolute_url":""},{"id":2}]},
        {"id":2,"video_item":null},
        {"id":3,"video_item":[]},
        {"id":4,"video_item":[{"id":9,"absolute_url":"http://cdn.test/x.mp4","weight":"1.5"}]}
    ]})");
    // Playlist 1 has two videos but no address, 2 has a null list and 3 an empty one, so only 4 is
    // left.
    ASSERT_EQ(r.MarkerVideoSetDataList.size(), 1u);
    const auto& set = r.MarkerVideoSetDataList[0];
    EXPECT_EQ(set.ID, 4);
    EXPECT_FALSE(set.Randomize);
    ASSERT_EQ(set.VideoDatas.size(), 1u);
    EXPECT_EQ(set.VideoDatas[0]->Get_video_url, "http://cdn.test/x.mp4");
    EXPECT_EQ(set.VideoDatas[0]->Weight, 1.5f);
    ASSERT_EQ(set.VideoURLPairs.size(), 1u);
    EXPECT_EQ(set.VideoURLPairs[0].Weight, 1.5f);
}

TEST_F(MarkerDataTest, SetupVideoPairAppendsAndCallsBackAfterTheLastPair) {
    // Copied out, because the record is a temporary that ends with this statement. Its constructor
    // has already paired the two videos.
    MarkerVideoSetData set = RecordFrom(R"({"marker_video_playlist":[{"video_item":[
        {"id":1,"weight":1,"get_video_url":"a"},{"id":2,"weight":2,"get_video_url":"b"}]}]})")
                                 .MarkerVideoSetDataList.at(0);
    int calls = 0;
    std::size_t pairsAtCall = 0;
    set.SetupVideoPair([&](const MarkerVideoSetData& built) {
        ++calls;
        pairsAtCall = built.VideoURLPairs.size();
    });
    EXPECT_EQ(calls, 1);
    // Two pairs from building the record and two more from this call. The count is taken inside
    // the callback, so it also shows that the callback comes after the last pair.
    EXPECT_EQ(pairsAtCall, 4u) << "the list is not cleared first";
    EXPECT_EQ(set.GetVideoURLPairs()[2].VideoData, set.VideoDatas[0]);

    // With no videos there is no last pair, so the callback is not called and calls stays at 1.
    MarkerVideoSetData none;
    none.SetupVideoPair([&](const MarkerVideoSetData&) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(none.VideoURLPairs.empty());
}

TEST_F(MarkerDataTest, WrongKindsAbortTheWholeRecord) {
    // Each text is a valid JSON object with one wrong value somewhere inside: a number for a name,
    // a list for an object, a word for a weight. Text in place of an object or list is allowed,
    // but what it holds must be of the expected kind, so "[]" for marker_data and "{}" for
    // marker_video_playlist still fail. 1e12 does not fit an int32.
    const std::string cases[] = {
        R"({"msg":5})",
        R"({"marker_data":5})",
        R"({"marker_data":[]})",
        R"({"marker_data":"[]"})",
        R"({"marker_data":"not json"})",
        R"({"marker_data":{"marker_name":5}})",
        R"({"marker_data":{"type":{"kind":"video"}}})",
        R"({"marker_data":{"get_td_url_android":1}})",
        R"({"marker_data":{"model_animation":false}})",
        R"({"marker_data":{"get_image_marker_thumbnail":{}}})",
        R"({"marker_data":{"get_image_marker_thumbnail":[1]}})",
        R"({"marker_data":{"get_image_marker_thumbnail":[{"image_url":7}]}})",
        R"({"marker_data":{"marker_video_playlist":"{}"}})",
        R"({"marker_data":{"marker_video_playlist":[{"video_item":{}}]}})",
        R"({"marker_data":{"marker_video_playlist":[{"video_item":[{"weight":"heavy"}]}]}})",
        R"({"marker_data":{"marker_video_playlist":[{"use_random":true}]}})",
        R"({"marker_data":{"virtual_button_item_list":[{"button_type":3}]}})",
        R"({"marker_data":{"virtual_button_item_list":[{"button_id":1e12}]}})",
        // A hostile nesting sent as text ends the same way, without a crash.
        R"({"marker_data":")" + std::string(100000, '[') + R"("})",
        R"({"marker_data":{"marker_video_playlist":")" + std::string(100000, '{') + R"("}})",
    };
    // The outer text parses, so the exception has to come from building the record. The message is
    // cut to 120 characters because two rows are more than 100000 long.
    for (const auto& text : cases) {
        EXPECT_THROW(MarkerData(Json::ParseObject(text), "m"), ObjectParseException)
            << text.substr(0, 120);
    }
}

// Builds a record from an answer in a task, as the service client does.
class RecordBuilder : public Component {
public:
    // Set after the record is finished and after a further frame; a throw skips both, so they show
    // how far the task got.
    bool built = false;
    bool resumed = false;

    // Takes the text by value, so the coroutine keeps its own copy. The caller's temporary is gone
    // once the starting statement ends, before the first wait is over.
    Task<> Build(std::string answer) {
        co_await NextFrame{};
        const MarkerData record(Json::ParseObject(answer), "m");
        built = true;
        co_await NextFrame{};
        resumed = true;
    }
};

TEST_F(MarkerDataTest, ARecordFailureEndsTheBuildingTaskLikeAnyThrowingTask) {
    // Two objects with a task each, so the failure of one is seen not to stop the other.
    auto& good = GameObject::Create("good").AddComponent<RecordBuilder>();
    auto& bad = GameObject::Create("bad").AddComponent<RecordBuilder>();
    good.StartCoroutine(good.Build(R"({"marker_data":{"randomize":"yes"}})"));
    bad.StartCoroutine(bad.Build(R"({"marker_data":{"randomize":true}})"));
    // More frames than the two waits in Build need, so a false flag afterwards means the task
    // ended, not that it is still waiting.
    RunFrames(5);

    EXPECT_TRUE(good.built);
    EXPECT_TRUE(good.resumed);
    EXPECT_FALSE(bad.built);
    EXPECT_FALSE(bad.resumed);
    EXPECT_EQ(runtime->exceptionCount(), 1);
    // The logged text names the key and the kind of value found, so a bad answer can be traced to
    // its field.
    EXPECT_TRUE(Debug::HistoryContains("compare string to key : randomize holds a boolean"));
}

} // namespace
} // namespace lumora::test
