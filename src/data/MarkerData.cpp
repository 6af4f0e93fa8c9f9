/*
 * Turns the backend's answer to a marker lookup into a MarkerData record. The constructor reads
 * the fields through ObjectParser, where a missing key gives a default and a value of the wrong
 * kind throws, and passes the same dictionary on to the camera-feed and transform parts. Playlists
 * and buttons come back through callbacks that append them to the record. The bundle's address and
 * name are settled last, since the name may have to be taken from the address.
 */
#include "data/MarkerData.h"

#include "data/ObjectParser.h"
#include "platform/engine/Application.h"
#include "platform/engine/ContentBundle.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Text without a slash comes back whole; text that ends in one gives an empty string.
std::string LastPathSegment(const std::string& address) {
    const auto slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(slash + 1);
}

std::string RemoveAll(const std::string& text, const std::string& piece) {
    // An empty piece would match at every position without moving from forward, so the loop would
    // never end.
    if (piece.empty()) {
        return text;
    }
    std::string out;
    std::size_t from = 0;
    // Copies the stretches between matches. Removing "ab" from "abcabd" skips to 2, copies "c",
    // skips to 5, and the append after the loop adds "d", giving "cd".
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, from)) {
        out.append(text, from, at - from);
        from = at + piece.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

} // namespace

ImageData::ImageData(const JsonDictionary& dataDict) {
    image_url = ObjectParser::ParseObjFromDictToString(dataDict, "image_url");
    image_name = ObjectParser::ParseObjFromDictToString(dataDict, "image_name");
}

std::string MarkerData::PlatformBundleSuffix() {
    return std::string(Application::UsesAndroidBranch() ? "_Android" : "_iOS") +
           kContentBundleExtension;
}

void MarkerData::AddVideoSetToList(const MarkerVideoSetData& videoSet) {
    MarkerVideoSetDataList.push_back(videoSet);
}

void MarkerData::AddVirtualButtonToList(const VirtualButtonData& button) {
    VirtualButtonDatas.push_back(button);
}

MarkerData::MarkerData(const JsonDictionary& markerData, const std::string& markerID) {
    MarkerID = markerID;
    Msg = ObjectParser::ParseObjFromDictToString(markerData, "msg");
    // An answer without marker_data gives a record with only MarkerID and Msg filled. The rest
    // keeps its member defaults, so LockScreen is false on this path.
    if (!ObjectParser::HasValue(markerData, "marker_data")) {
        return;
    }
    const JsonDictionary dict =
        ObjectParser::ParseObjToDict(markerData.at("marker_data"), "marker_data");

    BackendMarkerID = ObjectParser::ParseObjFromDictToInt(dict, "id");
    MarkerName = ObjectParser::ParseObjFromDictToString(dict, "marker_name");
    MarkerType = ObjectParser::ParseObjFromDictToString(dict, "type");
    TargetID = ObjectParser::ParseObjFromDictToString(dict, "target_id");
    VideoName = ObjectParser::ParseObjFromDictToString(dict, "video_name");
    BundleFileName = ObjectParser::ParseObjFromDictToString(dict, "td_name");
    FolderName = ObjectParser::ParseObjFromDictToString(dict, "folder_name");
    MarkerMode = ObjectParser::ParseObjFromDictToString(dict, "mode");
    OfflineCode = ObjectParser::ParseObjFromDictToString(dict, "offline_code");

    IsARHeadContent = ObjectParser::CompareParsedStringTOKey(dict, "virtual_face", "yes");
    IsCamfeedContent = ObjectParser::CompareParsedStringTOKey(dict, "is_camfeed", "yes");
    if (IsCamfeedContent) {
        // The lumora:: prefix is needed because inside the class the plain name means the member,
        // not the type.
        CamfeedMarkerData = std::make_shared<lumora::CamfeedMarkerData>(dict);
    }

    RandomizeVid = ObjectParser::CompareParsedStringTOKey(dict, "randomize", "yes");
    // Locked unless the value is exactly "notlock": a missing key compares as false and so gives
    // true.
    LockScreen = !ObjectParser::CompareParsedStringTOKey(dict, "lock_screen", "notlock");

    MarkerTransformData = std::make_shared<lumora::MarkerTransformData>(dict);

    if (ObjectParser::HasValue(dict, "get_image_marker_thumbnail")) {
        const JsonArray thumbnails = ObjectParser::ParseObjToArray(
            dict.at("get_image_marker_thumbnail"), "get_image_marker_thumbnail");
        for (const JsonValue& item : thumbnails) {
            ImageData image(
                ObjectParser::ParseObjToDict(item, "get_image_marker_thumbnail element"));
            // Pictures without an address are dropped, so the first entry, if there is one, has an
            // address.
            if (!image.image_url.empty()) {
                get_image_marker_thumbnail.push_back(std::move(image));
            }
        }
    }

    if (ObjectParser::HasValue(dict, "marker_video_playlist")) {
        const JsonArray playlists = ObjectParser::ParseObjToArray(dict.at("marker_video_playlist"),
                                                                  "marker_video_playlist");
        for (const JsonValue& item : playlists) {
            // The local videoSet is discarded and the record keeps what the callback appends. A
            // playlist without videos never reaches the callback and so leaves no entry.
            const MarkerVideoSetData videoSet(
                ObjectParser::ParseObjToDict(item, "marker_video_playlist element"),
                [this](const MarkerVideoSetData& built) { AddVideoSetToList(built); });
        }
    }

    if (ObjectParser::HasValue(dict, "virtual_button_item_list")) {
        const JsonArray buttons = ObjectParser::ParseObjToArray(dict.at("virtual_button_item_list"),
                                                                "virtual_button_item_list");
        for (const JsonValue& item : buttons) {
            const VirtualButtonData button(
                ObjectParser::ParseObjToDict(item, "virtual_button_item_list element"),
                [this](const VirtualButtonData& built) { AddVirtualButtonToList(built); });
        }
    } else {
        DebugPanelManager::Debug("GetMarkerVirtualButtonListData null virtual_button_item_list");
    }

    // Optional: most records leave the animation to the bundle, so a missing key is not logged.
    if (ObjectParser::HasValue(dict, "model_animation")) {
        ModelAnimation = ObjectParser::ParseObjFromDictToString(dict, "model_animation");
    }

    Get_td_url_ios = ObjectParser::ParseObjFromDictToString(dict, "get_td_url_ios");
    Get_td_url_android = ObjectParser::ParseObjFromDictToString(dict, "get_td_url_android");
    GetAssetURL = Application::UsesAndroidBranch() ? Get_td_url_android : Get_td_url_ios;

    if (BundleFileName.empty()) {
        BundleFileName = FolderName;
    }
    // Last resort when both td_name and folder_name are empty. On the Android branch an address
    // ending in "/robot_Android" plus the bundle extension gives "robot". GetAssetURL must be set
    // by now, and if it is empty too, the name stays empty.
    if (BundleFileName.empty()) {
        BundleFileName = RemoveAll(LastPathSegment(GetAssetURL), PlatformBundleSuffix());
    }
}

} // namespace lumora
