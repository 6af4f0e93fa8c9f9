/*
 * Builds a playlist and its videos from JSON, each object passing itself to a callback at the end
 * of its own construction. Videos with an address are stored as shared objects, then paired with
 * their weights, and only then is the playlist handed to its owner.
 */
#include "data/MarkerVideoSetData.h"

#include "data/ObjectParser.h"

namespace lumora {

MarkerVideoData::MarkerVideoData(const JsonDictionary& dataDict,
                                 const std::function<void(const MarkerVideoData&)>& callback) {
    ID = ObjectParser::ParseObjFromDictToInt(dataDict, "id");
    ListID = ObjectParser::ParseObjFromDictToInt(dataDict, "marker_video_playlist_id");
    Weight = ObjectParser::ParseObjFromDictToFloat(dataDict, "weight");
    Get_video_url = ObjectParser::ParseObjFromDictToString(dataDict, "get_video_url");
    Loop = ObjectParser::CompareParsedStringTOKey(dataDict, "video_loop", "yes");
    // The second key is looked up only when the first is missing or empty.
    if (Get_video_url.empty()) {
        Get_video_url = ObjectParser::ParseObjFromDictToString(dataDict, "absolute_url");
    }
    // Must stay last, since the receiver copies the object as it is now.
    if (callback) {
        callback(*this);
    }
}

MarkerVideoSetData::MarkerVideoSetData(const JsonDictionary& dataDict, const Callback& callback) {
    ID = ObjectParser::ParseObjFromDictToInt(dataDict, "id");
    Name = ObjectParser::ParseObjFromDictToString(dataDict, "name");
    Randomize = ObjectParser::CompareParsedStringTOKey(dataDict, "use_random", "yes");
    if (ObjectParser::HasValue(dataDict, "video_item")) {
        const JsonArray items =
            ObjectParser::ParseObjToArray(dataDict.at("video_item"), "video_item");
        for (const JsonValue& item : items) {
            const JsonDictionary videoDict =
                ObjectParser::ParseObjToDict(item, "video_item element");
            // The local video ends with each round; what lasts is the copy that AddVideoToList
            // makes.
            const MarkerVideoData video(
                videoDict, [this](const MarkerVideoData& built) { AddVideoToList(built); });
        }
    }
    VideoURLPairs.clear();
    SetupVideoPair(callback);
}

void MarkerVideoSetData::AddVideoToList(const MarkerVideoData& video) {
    // A video without an address cannot play; it is dropped.
    if (!video.Get_video_url.empty()) {
        VideoDatas.push_back(std::make_shared<MarkerVideoData>(video));
    }
}

void MarkerVideoSetData::SetupVideoPair(const Callback& callback) {
    for (std::size_t i = 0; i < VideoDatas.size(); ++i) {
        VideoURLPairs.emplace_back(VideoDatas[i], VideoDatas[i]->Weight);
        // With three videos the callback runs once, at i = 2, when all three pairs exist. Calling
        // the method again on that playlist would leave six pairs.
        if (i + 1 == VideoDatas.size() && callback) {
            callback(*this);
        }
    }
}

} // namespace lumora
