#pragma once

#include <memory>
#include <string>

#include "content/BaseLoadedAsset.h"

namespace lumora {

class MarkerVideoData;
class VideoPlayerControl;

// Content of "video_mp4" markers: the marker's video on the template's plane. Activation
// completes only when the player first reports the video ready; until then the loading image
// shows.
class LoadVideo : public BaseLoadedAsset {
public:
    Ref<VideoPlayerControl> mainVideoPlayer;
    std::shared_ptr<MarkerVideoData> videoData;
    bool setUpRandomized = false;

    const Ref<VideoPlayerControl>& MainVideoPlayer() const { return mainVideoPlayer; }

    std::string GetTypeName() const override { return "LoadVideo"; }

protected:
    void OnInit(Callback callback) override;
    void OnActivate(Callback onActivated) override;
};

} // namespace lumora
