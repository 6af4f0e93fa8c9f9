/*
 * Draws one video of a playlist at random, in proportion to the weights. The draw sorts the
 * caller's list, sums the weights, picks a point between zero and that sum and walks the list
 * until the point falls inside a pair's share. An empty list gives null, and a sum that is not
 * positive falls back to an even draw.
 */
#include "data/VideoRandomizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/engine/Culture.h"
#include "platform/engine/Random.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// A trace number in the device's regional format.
std::string RegionalNumber(float value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text = error == std::errc{} ? std::string(buffer, end) : std::string("?");
    const std::string& separator = Culture::Current().decimalSeparator;
    // A value such as 2.5 is logged as "2,5" where the region's separator is a comma; a whole
    // number has no dot and stays as it is.
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        text.replace(dot, 1, separator);
    }
    return text;
}

} // namespace

float VideoRandomizer::CalculateMaxWeight(const std::vector<VideoURLPair>& VideoUrlPairs) {
    float total = 0.0f;
    for (const VideoURLPair& pair : VideoUrlPairs) {
        total += pair.Weight;
    }
    return total;
}

std::shared_ptr<MarkerVideoData>
VideoRandomizer::GetOneRandomizedVideoURL(std::vector<VideoURLPair>& VideoUrlPairs) {
    if (VideoUrlPairs.empty()) {
        return nullptr;
    }
    // NaN ordered first keeps the comparison a strict weak order whatever the weights hold.
    std::sort(VideoUrlPairs.begin(), VideoUrlPairs.end(),
              [](const VideoURLPair& a, const VideoURLPair& b) {
                  if (std::isnan(a.Weight) || std::isnan(b.Weight)) {
                      return std::isnan(a.Weight) && !std::isnan(b.Weight);
                  }
                  return a.Weight < b.Weight;
              });
    const float total = CalculateMaxWeight(VideoUrlPairs);
    // Written as a negation so that a NaN sum also lands here; `total <= 0.0f` would be false for
    // NaN and let it through to the weighted draw.
    if (!(total > 0.0f)) {
        const int index = Random::Range(0, static_cast<int>(VideoUrlPairs.size()));
        return VideoUrlPairs[static_cast<std::size_t>(index)].VideoData;
    }
    float r = Random::Range(0.0f, total);
    DebugPanelManager::Debug("GetoneRandomizedVidURL result random maxweight : " +
                             RegionalNumber(r));
    // With weights 1, 3 and 6 the total is 10; r = 3.5 is not below 1, becomes 2.5, and 2.5 is
    // below 3, so the second pair wins. A pair of weight 0 cannot win here, because r never drops
    // below zero.
    for (const VideoURLPair& pair : VideoUrlPairs) {
        if (r < pair.Weight) {
            return pair.VideoData;
        }
        r -= pair.Weight;
    }
    // r was the total itself, or rounding left a remainder: the heaviest pair.
    return VideoUrlPairs.back().VideoData;
}

} // namespace lumora
