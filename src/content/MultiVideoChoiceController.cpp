/*
 * Resolves the configured set name and video ID against the current marker's video sets. A match
 * returns that video; an empty name or a miss falls back to the first video of the first set, and
 * only the miss is logged as an error.
 */
#include "content/MultiVideoChoiceController.h"

#include "context/UserData.h"
#include "data/MarkerData.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// The marker must have at least one video set, as front() on an empty list is undefined; the
// caller checks this first. An empty first set gives null.
std::shared_ptr<MarkerVideoData> FirstVideo(const MarkerData& marker) {
    const auto& videos = marker.MarkerVideoSetDataList.front().VideoDatas;
    return videos.empty() ? nullptr : videos.front();
}

} // namespace

std::shared_ptr<MarkerVideoData> MultiVideoChoiceController::GetTargetBaseVideo() const {
    const auto& marker = UserData::CurrentMarkerData();
    if (!marker || marker->MarkerVideoSetDataList.empty()) {
        return nullptr;
    }
    if (startVideoSetName.empty()) {
        DebugPanelManager::Debug(GetTypeName() + " InitiateMultiChoice don't have video set name "
                                                 "> getting video data from index 0");
        return FirstVideo(*marker);
    }
    for (const MarkerVideoSetData& set : marker->MarkerVideoSetDataList) {
        if (set.Name != startVideoSetName) {
            continue;
        }
        for (const auto& video : set.VideoDatas) {
            if (video && video->ID == startVideoID) {
                DebugPanelManager::Debug(
                    GetTypeName() +
                    " InitiateMultiChoice get videoData from id : " + std::to_string(startVideoID));
                return video;
            }
        }
        // Only the first set with the name is searched.
        break;
    }
    // Reached when the set or the ID is missing. With sets A (IDs 1, 2) and B (ID 3), asking for
    // ID 7 in B returns video 1 of A, not video 3.
    DebugPanelManager::Error(GetTypeName() +
                                 " InitiateMultiChoice can't find target video from id : " +
                                 std::to_string(startVideoID) + " reset to video index 0",
                             &gameObject());
    return FirstVideo(*marker);
}

} // namespace lumora
