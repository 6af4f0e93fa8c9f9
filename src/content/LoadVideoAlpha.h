#pragma once

#include <memory>
#include <string>
#include <vector>

#include "content/BaseLoadedAsset.h"
#include "data/MarkerVideoSetData.h"

namespace lumora {

class VideoPlayerControl;

// Content of "video_alpha" markers: a video with transparency (colour left, alpha right) on
// a plane placed by the marker's transform record. It plays the chosen video on every player
// of the content and counts as shown once its main player shows the video (the loading image
// covers the plane until then); a video that cannot play fails the activation.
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

private:
    void ShowActivated(const Callback& onActivated);
};

} // namespace lumora
