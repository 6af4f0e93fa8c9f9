#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/Json.h"

namespace lumora {

// One video of a playlist.
class MarkerVideoData {
public:
    std::int32_t ID = 0;
    std::int32_t ListID = 0;
    float Weight = 0.0f;
    bool Loop = false;
    std::string Get_video_url; // "get_video_url", else "absolute_url"
    std::string VideoPath;     // the cached copy, filled in by the cache layout

    MarkerVideoData() = default;
    // Builds the video from its object, then hands it to callback.
    MarkerVideoData(const JsonDictionary& dataDict,
                    const std::function<void(const MarkerVideoData&)>& callback);
};

// A video of a playlist with the weight it had when the pair was made; the draw sorts these.
// The video is shared with the playlist's VideoDatas, so copies of a playlist stay consistent.
struct VideoURLPair {
    std::shared_ptr<MarkerVideoData> VideoData;
    float Weight = 0.0f;

    VideoURLPair() = default;
    VideoURLPair(std::shared_ptr<MarkerVideoData> videoData, float weight)
        : VideoData(std::move(videoData)), Weight(weight) {}
};

// One video playlist of a marker. Randomize is stored only: whether content draws at random is
// the marker's RandomizeVid.
class MarkerVideoSetData {
public:
    using Callback = std::function<void(const MarkerVideoSetData&)>;

    std::int32_t ID = 0;
    std::string Name;
    bool Randomize = false;
    std::vector<std::shared_ptr<MarkerVideoData>> VideoDatas;
    std::vector<VideoURLPair> VideoURLPairs;

    MarkerVideoSetData() = default;
    // Builds the playlist; callback hears of it only when it holds at least one video.
    MarkerVideoSetData(const JsonDictionary& dataDict, const Callback& callback);

    // Appends one pair per video without clearing first; callback (if any) hears after the
    // last pair. With no videos nothing happens.
    void SetupVideoPair(const Callback& callback = {});
    std::vector<VideoURLPair>& GetVideoURLPairs() { return VideoURLPairs; }

private:
    void AddVideoToList(const MarkerVideoData& video);
};

} // namespace lumora
