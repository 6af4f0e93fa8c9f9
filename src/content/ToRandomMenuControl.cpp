/*
 * Picks an opening video from the current marker, hands it to the player control, and swaps two
 * menus on a tap; the choice tries the configured set name and id first and falls back to the
 * first video of the first set.
 */
#include "content/ToRandomMenuControl.h"

#include "content/VideoPlayerControl.h"
#include "context/UserData.h"
#include "data/MarkerData.h"
#include "platform/engine/Trace.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

std::shared_ptr<MarkerVideoData> FirstVideo(const MarkerData& marker) {
    if (marker.MarkerVideoSetDataList.empty() ||
        marker.MarkerVideoSetDataList.front().VideoDatas.empty()) {
        return nullptr;
    }
    return marker.MarkerVideoSetDataList.front().VideoDatas.front();
}

// Searches only the first set with this name: if that set lacks the id, a later set of the same
// name is not tried, and Start falls back to FirstVideo.
std::shared_ptr<MarkerVideoData> NamedVideo(const MarkerData& marker, const std::string& setName,
                                            std::int32_t id) {
    for (const MarkerVideoSetData& set : marker.MarkerVideoSetDataList) {
        if (set.Name != setName) {
            continue;
        }
        for (const auto& video : set.VideoDatas) {
            if (video && video->ID == id) {
                return video;
            }
        }
        return nullptr;
    }
    return nullptr;
}

} // namespace

void ToRandomMenuControl::Start() {
    const auto& marker = UserData::CurrentMarkerData();
    if (!marker) {
        return;
    }
    videoData =
        StartVideoSetName.empty() ? nullptr : NamedVideo(*marker, StartVideoSetName, StartvideoID);
    if (!videoData) {
        videoData = FirstVideo(*marker);
    }
    // videoData may still be null here; PlayVideoViaURL then logs the error itself. The empty text
    // leaves the control's own loadingText in place.
    if (VideoPlayerControl* control = videoPlayerControl.TryGet()) {
        control->PlayVideoViaURL(videoData, GetTypeName() + " Start", Ref<Text>{});
    } else {
        DebugPanelManager::Error(GetTypeName() + " Start has no video player", &gameObject());
    }
}

void ToRandomMenuControl::OnTapped() {
    if (randomMenu) {
        randomMenu->SetActive(true);
    }
    if (baseMenu) {
        baseMenu->SetActive(false);
    }
    Trace::Emit("random_menu_shown", {{"object", gameObject().name()}});
}

} // namespace lumora
