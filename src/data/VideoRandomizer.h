#pragma once

#include <memory>
#include <vector>

#include "data/MarkerVideoSetData.h"

namespace lumora {

// The weighted draw of one video of a playlist, on the engine's shared generator.
class VideoRandomizer {
public:
    // Sorts the pairs by ascending weight in place (equal weights in no set order; the order
    // stays in the playlist) and draws one video with a chance proportional to its weight. When
    // the weights sum to nothing positive every video has the same chance. Empty list: no video.
    static std::shared_ptr<MarkerVideoData>
    GetOneRandomizedVideoURL(std::vector<VideoURLPair>& VideoUrlPairs);
    // The sum of the weights, in list order.
    static float CalculateMaxWeight(const std::vector<VideoURLPair>& VideoUrlPairs);
};

} // namespace lumora
