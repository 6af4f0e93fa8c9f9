#pragma once

#include <memory>
#include <string>
#include <vector>

#include "content/BaseLoadedAsset.h"
#include "data/MarkerVideoSetData.h"

namespace lumora {

class VideoPlayerControl;

// Content of "video_alpha" markers: a video with transparency (colour left, alpha right) on
// a plane placed by the marker's transform record. It activates at once, without waiting for
// the video, and plays the chosen video on every player of the content.
class LoadVideoAlpha : public BaseLoadedAsset {
public:
    Ref<VideoPlayerControl> mainVideoPlayer;
    std::vector<VideoURLPair> videoUrlPairs;
    std::shared_ptr<MarkerVideoData> videoData;
    bool setUpRandomized = false;

    const Ref<VideoPlayerControl>& MainVideoPlayer() const { return mainVideoPlayer; }
    // Chooses the video from the current marker into videoData.
    void GetVideoData();

    std::string GetTypeName() const override { return "LoadVideoAlpha"; }

protected:
    void OnInit(Callback callback) override;
    void OnActivate(Callback onActivated) override;
};

} // namespace lumora
