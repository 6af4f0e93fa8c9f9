#pragma once

#include <memory>
#include <string>

#include "platform/engine/Ref.h"

namespace lumora {

class ContentMediaControl;
class MarkerData;
class MarkerVideoData;
class VideoPlayerControl;

// What the two video kinds share.
class VideoContent {
public:
    // The video to play from the marker: a weighted random pick from the first set's pairs
    // when the marker asks for random videos, otherwise the first set's first video. None
    // (with an error line) when the marker has no video set or the set has no video.
    static std::shared_ptr<MarkerVideoData> ChooseVideo(MarkerData& marker);

    // Configures every video player control of the registry without video data and returns
    // the first, the content's main player (none when the registry holds no control). All of
    // them are configured alike so that the surfaces of one content loop alike.
    static Ref<VideoPlayerControl> ConfigurePlayers(ContentMediaControl* media,
                                                    const std::string& location);
};

} // namespace lumora
