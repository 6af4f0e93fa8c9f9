/*
 * Decides which of a marker's videos a content plays and sets up its player controls; the choice
 * looks only at the first video set, and the controls are configured without being given a video.
 */
#include "content/VideoContent.h"

#include "content/ContentMediaControl.h"
#include "content/VideoPlayerControl.h"
#include "data/MarkerData.h"
#include "data/VideoRandomizer.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

std::shared_ptr<MarkerVideoData> VideoContent::ChooseVideo(MarkerData& marker) {
    if (marker.MarkerVideoSetDataList.empty()) {
        DebugPanelManager::Error("VideoContent marker " + marker.MarkerName + " has no video set");
        return nullptr;
    }
    MarkerVideoSetData& set = marker.MarkerVideoSetDataList.front();
    if (marker.RandomizeVid) {
        // A random pick that comes back empty goes on to the error below; it does not fall back to
        // the set's first video.
        if (auto video = VideoRandomizer::GetOneRandomizedVideoURL(set.VideoURLPairs)) {
            DebugPanelManager::Debug("Got randomized vid : " + video->Get_video_url);
            return video;
        }
    } else if (!set.VideoDatas.empty() && set.VideoDatas.front()) {
        return set.VideoDatas.front();
    }
    DebugPanelManager::Error("VideoContent marker " + marker.MarkerName +
                             " has no video in its first set");
    return nullptr;
}

Ref<VideoPlayerControl> VideoContent::ConfigurePlayers(ContentMediaControl* media,
                                                       const std::string& location) {
    if (!media) {
        return {};
    }
    Ref<VideoPlayerControl> main;
    for (const Ref<VideoPlayerControl>& control : media->videoPlayerControls) {
        if (!control) {
            continue;
        }
        // Empty entries are skipped, so for a list of empty, A, B the main player is A, while A
        // and B are both configured.
        if (!main) {
            main = control;
        }
        control->Initialized(location);
    }
    return main;
}

} // namespace lumora
