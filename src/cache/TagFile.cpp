/*
 * Turns a marker record into JSON text and back again. Write streams the record through a
 * JsonWriter in a fixed member order, handing nested parts to one helper per type. Read parses the
 * text into a dictionary, then fills a default-constructed record through Members, so a member
 * that is missing or of the wrong kind costs only that field. The two directions are tied together
 * by nothing but the key strings: a new or renamed field has to change in both halves, or it reads
 * back as its default. No state is kept between calls.
 */
#include "cache/TagFile.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/json/JsonWriter.h"

namespace lumora {
namespace {

// ---- writing ----

void Vec(JsonWriter& w, std::string_view key, const glm::vec2& v) {
    // Writes the key as well as the value, so it fits only inside an open object. The glm
    // overloads of Members::Get look for the same component names.
    w.Key(key).BeginObject().Member("x", v.x).Member("y", v.y).EndObject();
}

void Vec(JsonWriter& w, std::string_view key, const glm::vec3& v) {
    w.Key(key).BeginObject().Member("x", v.x).Member("y", v.y).Member("z", v.z).EndObject();
}

// Writes the value alone; the caller has already written the key. WriteZoom, WriteTransform,
// WriteVideo, WriteCamfeed and WriteButton work the same way, which lets some of them serve as
// array elements too.
void WriteRotate(JsonWriter& w, const RotateMarkerData& r) {
    w.BeginObject().Member("limited", r.limited);
    Vec(w, "RotationXLimit", r.RotationXLimit);
    Vec(w, "RotationYLimit", r.RotationYLimit);
    w.EndObject();
}

void WriteZoom(JsonWriter& w, const ZoomMarkerData& z) {
    w.BeginObject();
    Vec(w, "ZoomMin", z.ZoomMin);
    Vec(w, "ZoomMax", z.ZoomMax);
    w.EndObject();
}

// The single-number members and the vectors further down are stored independently and nothing here
// derives one from the other, so a record in which they disagree comes back with the same
// disagreement.
void WriteTransform(JsonWriter& w, const MarkerTransformData& t) {
    w.BeginObject()
        .Member("position_x", t.position_x)
        .Member("position_y", t.position_y)
        .Member("position_z", t.position_z)
        .Member("rotation_x", t.rotation_x)
        .Member("rotation_y", t.rotation_y)
        .Member("rotation_z", t.rotation_z)
        .Member("scale_x", t.scale_x)
        .Member("scale_y", t.scale_y)
        .Member("scale_z", t.scale_z)
        .Member("lock_position_x", t.lock_position_x)
        .Member("lock_position_y", t.lock_position_y)
        .Member("lock_position_z", t.lock_position_z)
        .Member("lock_rotation_x", t.lock_rotation_x)
        .Member("lock_rotation_y", t.lock_rotation_y)
        .Member("lock_rotation_z", t.lock_rotation_z)
        .Member("lock_scale_x", t.lock_scale_x)
        .Member("lock_scale_y", t.lock_scale_y)
        .Member("Lock_scale_z", t.Lock_scale_z)
        .Member("IsRotatable", t.IsRotatable);
    // The key is written even when there is nothing to store. Members::Object treats null like a
    // missing key, so an unset pointer stays unset on reading and is not confused with an object
    // full of defaults.
    w.Key("RotateMarkerData");
    if (t.RotateMarkerData) {
        WriteRotate(w, *t.RotateMarkerData);
    } else {
        w.Null();
    }
    w.Member("IsZoomable", t.IsZoomable);
    w.Key("ZoomMarkerData");
    if (t.ZoomMarkerData) {
        WriteZoom(w, *t.ZoomMarkerData);
    } else {
        w.Null();
    }
    Vec(w, "Position", t.Position);
    Vec(w, "Rotation", t.Rotation);
    Vec(w, "Scale", t.Scale);
    Vec(w, "LockPos", t.LockPos);
    Vec(w, "LockRot", t.LockRot);
    Vec(w, "LockScale", t.LockScale);
    w.EndObject();
}

// Serves both the VideoDatas list and the pairs. ReadVideoSet matches the two copies by their
// members, so both have to be written in the same form.
void WriteVideo(JsonWriter& w, const MarkerVideoData& v) {
    w.BeginObject()
        .Member("ID", v.ID)
        .Member("ListID", v.ListID)
        .Member("Weight", v.Weight)
        .Member("Loop", v.Loop)
        .Member("Get_video_url", v.Get_video_url)
        .Member("VideoPath", v.VideoPath)
        .EndObject();
}

void WriteVideoSet(JsonWriter& w, const MarkerVideoSetData& set) {
    w.BeginObject()
        .Member("ID", set.ID)
        .Member("Name", set.Name)
        .Member("Randomize", set.Randomize);
    w.Key("VideoDatas").BeginArray();
    for (const auto& video : set.VideoDatas) {
        // A null entry holds its place in the text, but Members::Objects skips it on reading: A,
        // null, B comes back as A, B, and the index of B moves from 2 to 1.
        if (video) {
            WriteVideo(w, *video);
        } else {
            w.Null();
        }
    }
    w.EndArray();
    w.Key("VideoURLPairs").BeginArray();
    // The video of a pair is written out in full a second time, because JSON cannot say that two
    // places share one object. ReadVideoSet restores the sharing.
    for (const auto& pair : set.VideoURLPairs) {
        w.BeginObject().Key("VideoData");
        // A pair without a video is still written, so its weight and its place in the list
        // survive.
        if (pair.VideoData) {
            WriteVideo(w, *pair.VideoData);
        } else {
            w.Null();
        }
        w.Member("Weight", pair.Weight).EndObject();
    }
    w.EndArray();
    w.EndObject();
}

void WriteCamfeed(JsonWriter& w, const CamfeedMarkerData& c) {
    // camString is the raw option text the record was built from, not part of the record.
    w.BeginObject()
        .Member("IsLandScapeContent", c.IsLandScapeContent)
        .Member("IsPortraitContent", c.IsPortraitContent)
        .Member("IsBothRotContent", c.IsBothRotContent)
        .Member("IsFrontCamOnly", c.IsFrontCamOnly)
        .Member("IsBackCamOnly", c.IsBackCamOnly)
        .Member("IsBothCam", c.IsBothCam)
        .Member("InitFrontCam", c.InitFrontCam)
        .Member("InitBackCam", c.InitBackCam)
        .Member("InitPortrait", c.InitPortrait)
        .Member("InitLandscape", c.InitLandscape)
        .Member("IsMovable", c.IsMovable)
        .Member("IsZoomable", c.IsZoomable)
        .EndObject();
}

// The type is stored as its number, so renumbering or reordering the enumerators would change what
// files already stored mean.
void WriteButton(JsonWriter& w, const VirtualButtonData& b) {
    w.BeginObject()
        .Member("Name", b.Name)
        .Member("ID", b.ID)
        .Member("Type", static_cast<std::int64_t>(b.Type));
    Vec(w, "Position", b.Position);
    Vec(w, "Scale", b.Scale);
    w.EndObject();
}

// ---- reading ----

// Typed lookups that never throw: anything but the expected kind leaves the field as it is.
class Members {
public:
    explicit Members(const JsonDictionary& dict) : dict_(dict) {}

    // Returns null only when the key is missing. A key stored as null yields a pointer to a null
    // value, which is how the string overload of Get tells the two apart.
    const JsonValue* Find(const char* key) const {
        const auto it = dict_.find(key);
        return it == dict_.end() ? nullptr : &it->second;
    }
    // A missing key keeps the current text, a null empties it, and another kind, such as the
    // number 5, changes nothing.
    void Get(const char* key, std::string& out) const {
        if (const auto* v = Find(key)) {
            if (v->is_string()) {
                out = v->get<std::string>();
            } else if (v->is_null()) {
                out.clear(); // an unset string may be stored as null
            }
        }
    }
    // Only true and false count; a 1 or the text "true" leaves the field alone.
    void Get(const char* key, bool& out) const {
        if (const auto* v = Find(key); v && v->is_boolean()) {
            out = v->get<bool>();
        }
    }
    // Takes integers and also numbers with a fraction part that is zero: 3 and 3.0 both give 3,
    // while 3.5 leaves the field as it was.
    void Get(const char* key, std::int32_t& out) const {
        const auto* v = Find(key);
        if (!v || !v->is_number()) {
            return;
        }
        const double d = v->get<double>();
        if (v->is_number_integer()) {
            const auto i = v->get<std::int64_t>();
            // The range is checked in 64 bits before narrowing. Without it 3000000000 would be
            // stored as -1294967296; with it the field keeps its earlier value.
            if (i >= std::numeric_limits<std::int32_t>::min() &&
                i <= std::numeric_limits<std::int32_t>::max()) {
                out = static_cast<std::int32_t>(i);
            }
        } else if (std::isfinite(d) && d == std::floor(d) &&
                   d >= std::numeric_limits<std::int32_t>::min() &&
                   d <= std::numeric_limits<std::int32_t>::max()) {
            // The value is whole and within range at this point, so the cast is exact. Converting
            // a double outside the target range would be undefined behaviour.
            out = static_cast<std::int32_t>(d);
        }
    }
    // Integers are accepted as well, so a coordinate stored as 2 reads as 2.0.
    void Get(const char* key, float& out) const {
        if (const auto* v = Find(key); v && v->is_number()) {
            out = static_cast<float>(v->get<double>());
        }
    }
    // Each component is looked up by itself: an object holding only x changes x and keeps the y
    // already there. The vec3 overload does likewise.
    void Get(const char* key, glm::vec2& out) const {
        if (const auto* v = Find(key); v && v->is_object()) {
            const Members m(v->get_ref<const JsonDictionary&>());
            m.Get("x", out.x);
            m.Get("y", out.y);
        }
    }
    void Get(const char* key, glm::vec3& out) const {
        if (const auto* v = Find(key); v && v->is_object()) {
            const Members m(v->get_ref<const JsonDictionary&>());
            m.Get("x", out.x);
            m.Get("y", out.y);
            m.Get("z", out.z);
        }
    }
    // Missing, null and wrong-kind members all give null, so callers need a single test before
    // building the nested record.
    const JsonDictionary* Object(const char* key) const {
        const auto* v = Find(key);
        return v && v->is_object() ? &v->get_ref<const JsonDictionary&>() : nullptr;
    }
    // The elements of an array member that are objects.
    std::vector<const JsonDictionary*> Objects(const char* key) const {
        std::vector<const JsonDictionary*> out;
        const auto* v = Find(key);
        if (v && v->is_array()) {
            for (const auto& item : v->get_ref<const JsonArray&>()) {
                if (item.is_object()) {
                    // Points into the parsed dictionary instead of copying the element, so the
                    // result is usable only while that dictionary lives.
                    out.push_back(&item.get_ref<const JsonDictionary&>());
                }
            }
        }
        // Empty when the key is missing or is not an array, so callers can loop over the result
        // without a test.
        return out;
    }

private:
    // A reference, not a copy. The dictionary parsed in Read has to outlive each Members built on
    // it or on an object nested inside it.
    const JsonDictionary& dict_;
};

MarkerVideoData ReadVideo(const Members& m) {
    MarkerVideoData v;
    m.Get("ID", v.ID);
    m.Get("ListID", v.ListID);
    m.Get("Weight", v.Weight);
    m.Get("Loop", v.Loop);
    m.Get("Get_video_url", v.Get_video_url);
    m.Get("VideoPath", v.VideoPath);
    return v;
}

// Compares the six members ReadVideo fills. Exact equality works because both sides were read by
// that same function from copies written by WriteVideo. A member added to ReadVideo belongs here
// too, or videos differing only in it would be taken for equal.
bool SameVideo(const MarkerVideoData& a, const MarkerVideoData& b) {
    return a.ID == b.ID && a.ListID == b.ListID && a.Weight == b.Weight && a.Loop == b.Loop &&
           a.Get_video_url == b.Get_video_url && a.VideoPath == b.VideoPath;
}

// VideoDatas has to be filled before the pairs are read, since the pairs search it for their
// videos.
MarkerVideoSetData ReadVideoSet(const Members& m) {
    MarkerVideoSetData set;
    m.Get("ID", set.ID);
    m.Get("Name", set.Name);
    m.Get("Randomize", set.Randomize);
    for (const auto* item : m.Objects("VideoDatas")) {
        // Each entry made here is non-null, which the matching loop below relies on when it
        // dereferences them.
        set.VideoDatas.push_back(std::make_shared<MarkerVideoData>(ReadVideo(Members(*item))));
    }
    // In memory a pair shares its video with VideoDatas, so a path filled in later reaches
    // both; the file holds copies, so each pair takes back the first unclaimed equal video.
    std::vector<bool> claimed(set.VideoDatas.size(), false);
    for (const auto* item : m.Objects("VideoURLPairs")) {
        const Members pair(*item);
        VideoURLPair out;
        pair.Get("Weight", out.Weight);
        if (const auto* video = pair.Object("VideoData")) {
            const MarkerVideoData read = ReadVideo(Members(*video));
            // Stops at the first match. With two equal videos at 0 and 1 and another at 2, pairs
            // naming them in that order claim 0, then 1, then 2; without the claims both equal
            // pairs would share entry 0 and entry 1 would belong to none.
            for (std::size_t i = 0; i < set.VideoDatas.size() && !out.VideoData; ++i) {
                if (!claimed[i] && SameVideo(*set.VideoDatas[i], read)) {
                    claimed[i] = true;
                    out.VideoData = set.VideoDatas[i];
                }
            }
            if (!out.VideoData) {
                // No unclaimed equal video is left, for example when three equal pairs face two
                // equal videos. The pair then owns a separate object, and a path set later on an
                // entry of VideoDatas does not reach it.
                out.VideoData = std::make_shared<MarkerVideoData>(read);
            }
        }
        // Added even when no video was read, so the weight is kept; users of the pair have to
        // expect a null VideoData.
        set.VideoURLPairs.push_back(std::move(out));
    }
    return set;
}

std::shared_ptr<MarkerTransformData> ReadTransform(const Members& m) {
    auto t = std::make_shared<MarkerTransformData>();
    m.Get("position_x", t->position_x);
    m.Get("position_y", t->position_y);
    m.Get("position_z", t->position_z);
    m.Get("rotation_x", t->rotation_x);
    m.Get("rotation_y", t->rotation_y);
    m.Get("rotation_z", t->rotation_z);
    m.Get("scale_x", t->scale_x);
    m.Get("scale_y", t->scale_y);
    m.Get("scale_z", t->scale_z);
    m.Get("lock_position_x", t->lock_position_x);
    m.Get("lock_position_y", t->lock_position_y);
    m.Get("lock_position_z", t->lock_position_z);
    m.Get("lock_rotation_x", t->lock_rotation_x);
    m.Get("lock_rotation_y", t->lock_rotation_y);
    m.Get("lock_rotation_z", t->lock_rotation_z);
    m.Get("lock_scale_x", t->lock_scale_x);
    m.Get("lock_scale_y", t->lock_scale_y);
    // The key has a capital L, unlike its neighbours, exactly as WriteTransform spells it.
    // Changing it on one side only would lose the stored value.
    m.Get("Lock_scale_z", t->Lock_scale_z);
    m.Get("IsRotatable", t->IsRotatable);
    if (const auto* r = m.Object("RotateMarkerData")) {
        const Members rm(*r);
        // Created as soon as the key holds an object, even an empty one, whose fields then keep
        // their defaults.
        t->RotateMarkerData = std::make_shared<RotateMarkerData>();
        rm.Get("limited", t->RotateMarkerData->limited);
        rm.Get("RotationXLimit", t->RotateMarkerData->RotationXLimit);
        rm.Get("RotationYLimit", t->RotateMarkerData->RotationYLimit);
    }
    m.Get("IsZoomable", t->IsZoomable);
    if (const auto* z = m.Object("ZoomMarkerData")) {
        const Members zm(*z);
        t->ZoomMarkerData = std::make_shared<ZoomMarkerData>();
        zm.Get("ZoomMin", t->ZoomMarkerData->ZoomMin);
        zm.Get("ZoomMax", t->ZoomMarkerData->ZoomMax);
    }
    m.Get("Position", t->Position);
    m.Get("Rotation", t->Rotation);
    m.Get("Scale", t->Scale);
    m.Get("LockPos", t->LockPos);
    m.Get("LockRot", t->LockRot);
    m.Get("LockScale", t->LockScale);
    return t;
}

// camString is not restored, so it holds its default after reading. The flags are taken one by
// one, and nothing here checks that they agree with each other.
std::shared_ptr<CamfeedMarkerData> ReadCamfeed(const Members& m) {
    auto c = std::make_shared<CamfeedMarkerData>();
    m.Get("IsLandScapeContent", c->IsLandScapeContent);
    m.Get("IsPortraitContent", c->IsPortraitContent);
    m.Get("IsBothRotContent", c->IsBothRotContent);
    m.Get("IsFrontCamOnly", c->IsFrontCamOnly);
    m.Get("IsBackCamOnly", c->IsBackCamOnly);
    m.Get("IsBothCam", c->IsBothCam);
    m.Get("InitFrontCam", c->InitFrontCam);
    m.Get("InitBackCam", c->InitBackCam);
    m.Get("InitPortrait", c->InitPortrait);
    m.Get("InitLandscape", c->InitLandscape);
    m.Get("IsMovable", c->IsMovable);
    m.Get("IsZoomable", c->IsZoomable);
    return c;
}

VirtualButtonData ReadButton(const Members& m) {
    VirtualButtonData b;
    m.Get("Name", b.Name);
    m.Get("ID", b.ID);
    // Starts from the default type, so a missing or unusable number goes through the range check
    // below without changing the button.
    std::int32_t type = static_cast<std::int32_t>(b.Type);
    m.Get("Type", type);
    // Only the values the enumeration names; anything else reads as a missing member.
    if (type >= static_cast<std::int32_t>(VirtualButtonType::ClickToChangeAnim) &&
        type <= static_cast<std::int32_t>(VirtualButtonType::ClickToWeb)) {
        // The check tests only the two ends, so it depends on ClickToChangeAnim being the lowest
        // value, ClickToWeb the highest, and no gaps between. An enumerator added after ClickToWeb
        // is ignored on reading until the upper bound moves.
        b.Type = static_cast<VirtualButtonType>(type);
    }
    m.Get("Position", b.Position);
    m.Get("Scale", b.Scale);
    return b;
}

} // namespace

// Builds the text in memory and leaves storing it to the caller. Members appear in the order of
// the calls, while Read looks them up by key and does not depend on that order.
std::string TagFile::Write(const MarkerData& d) {
    JsonWriter w;
    w.BeginObject()
        .Member("Msg", d.Msg)
        .Member("BackendMarkerID", d.BackendMarkerID)
        .Member("MarkerID", d.MarkerID)
        .Member("OfflineCode", d.OfflineCode)
        .Member("MarkerMode", d.MarkerMode)
        .Member("MarkerName", d.MarkerName)
        .Member("TargetID", d.TargetID)
        .Member("VideoName", d.VideoName)
        .Member("BundleFileName", d.BundleFileName)
        .Member("FolderName", d.FolderName)
        .Member("MarkerType", d.MarkerType)
        .Member("FileName", d.FileName)
        .Member("MarkerFolderPath", d.MarkerFolderPath)
        .Member("BundleFolderPath", d.BundleFolderPath)
        .Member("BundleFilePath", d.BundleFilePath)
        .Member("VideoFolderPath", d.VideoFolderPath)
        .Member("ThumbnailPath", d.ThumbnailPath)
        .Member("GetAssetURL", d.GetAssetURL)
        .Member("Get_td_url_ios", d.Get_td_url_ios)
        .Member("Get_td_url_android", d.Get_td_url_android);
    w.Key("MarkerTransformData");
    if (d.MarkerTransformData) {
        WriteTransform(w, *d.MarkerTransformData);
    } else {
        w.Null();
    }
    w.Key("get_image_marker_thumbnail").BeginArray();
    for (const auto& image : d.get_image_marker_thumbnail) {
        w.BeginObject()
            .Member("image_url", image.image_url)
            .Member("image_name", image.image_name)
            .EndObject();
    }
    w.EndArray();
    w.Key("MarkerVideoSetDataList").BeginArray();
    for (const auto& set : d.MarkerVideoSetDataList) {
        WriteVideoSet(w, set);
    }
    w.EndArray();
    w.Member("RandomizeVid", d.RandomizeVid)
        .Member("LockScreen", d.LockScreen)
        .Member("IsARHeadContent", d.IsARHeadContent)
        .Member("IsCamfeedContent", d.IsCamfeedContent);
    w.Key("CamfeedMarkerData");
    if (d.CamfeedMarkerData) {
        WriteCamfeed(w, *d.CamfeedMarkerData);
    } else {
        w.Null();
    }
    w.Key("VirtualButtonDatas").BeginArray();
    for (const auto& button : d.VirtualButtonDatas) {
        WriteButton(w, button);
    }
    w.EndArray();
    if (!d.ModelAnimation.empty()) {
        // Only when the record chose one, so records without it are stored as they always were.
        w.Member("ModelAnimation", d.ModelAnimation);
    }
    w.EndObject();
    return w.str();
}

// Keys it does not know are ignored, and absent ones keep the defaults of MarkerData. An exception
// thrown by the parser would pass through to the caller, as nothing is caught here.
MarkerData TagFile::Read(std::string_view text) {
    // Kept as a named local until the return, because the Members objects and dictionary pointers
    // below refer into it. The record itself receives copies and does not depend on it afterwards.
    const JsonDictionary dict = Json::ParseObject(text);
    const Members m(dict);
    MarkerData d;
    m.Get("Msg", d.Msg);
    m.Get("BackendMarkerID", d.BackendMarkerID);
    m.Get("MarkerID", d.MarkerID);
    m.Get("OfflineCode", d.OfflineCode);
    m.Get("MarkerMode", d.MarkerMode);
    m.Get("MarkerName", d.MarkerName);
    m.Get("TargetID", d.TargetID);
    m.Get("VideoName", d.VideoName);
    m.Get("BundleFileName", d.BundleFileName);
    m.Get("FolderName", d.FolderName);
    m.Get("MarkerType", d.MarkerType);
    m.Get("FileName", d.FileName);
    m.Get("MarkerFolderPath", d.MarkerFolderPath);
    m.Get("BundleFolderPath", d.BundleFolderPath);
    m.Get("BundleFilePath", d.BundleFilePath);
    m.Get("VideoFolderPath", d.VideoFolderPath);
    m.Get("ThumbnailPath", d.ThumbnailPath);
    m.Get("GetAssetURL", d.GetAssetURL);
    m.Get("Get_td_url_ios", d.Get_td_url_ios);
    m.Get("Get_td_url_android", d.Get_td_url_android);
    if (const auto* t = m.Object("MarkerTransformData")) {
        d.MarkerTransformData = ReadTransform(Members(*t));
    }
    for (const auto* item : m.Objects("get_image_marker_thumbnail")) {
        const Members im(*item);
        ImageData image;
        im.Get("image_url", image.image_url);
        im.Get("image_name", image.image_name);
        d.get_image_marker_thumbnail.push_back(std::move(image));
    }
    for (const auto* item : m.Objects("MarkerVideoSetDataList")) {
        // The temporary Members refers to the dictionary element, not to the loop variable, and is
        // needed only during the call.
        d.MarkerVideoSetDataList.push_back(ReadVideoSet(Members(*item)));
    }
    m.Get("RandomizeVid", d.RandomizeVid);
    m.Get("LockScreen", d.LockScreen);
    m.Get("IsARHeadContent", d.IsARHeadContent);
    m.Get("IsCamfeedContent", d.IsCamfeedContent);
    if (const auto* c = m.Object("CamfeedMarkerData")) {
        d.CamfeedMarkerData = ReadCamfeed(Members(*c));
    }
    for (const auto* item : m.Objects("VirtualButtonDatas")) {
        d.VirtualButtonDatas.push_back(ReadButton(Members(*item)));
    }
    // Write leaves this member out when it is empty, so its absence is an ordinary case and the
    // field keeps its default.
    m.Get("ModelAnimation", d.ModelAnimation);
    return d;
}

} // namespace lumora
