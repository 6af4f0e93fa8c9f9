#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar/vision/TargetDatabase.h"

namespace lumora {

// How well a target picture will track, 0 to 5, from what the database found on it: how many
// features, how evenly they cover the picture, how many of them also match another target, and
// how many textured points the tracker can follow. 0 means the recogniser cannot work with it.
struct TargetRating {
    std::string name;
    int rating = 0;
    std::string reason; // why a rating is below 4; empty otherwise
    int features = 0;
    double coverage = 0.0;     // share of the picture's grid cells that hold features
    double distinctness = 1.0; // share of features that match no other target
    std::string closest;       // the other target sharing most features, if any
    int trackingPoints = 0;    // at the finest reference scale
};

// One rating per target of the database, in its order.
std::vector<TargetRating> RateTargets(const TargetDatabase& db);

// The picture with the target's features drawn on it, its grid's empty cells shaded and its
// rating written along the top.
cv::Mat FeaturePreview(const TargetDatabase& db, int index, const TargetRating& rating,
                       const cv::Mat& picture);
// Where a picture's feature preview goes: beside it, as NAME.features.png.
std::string FeaturePreviewPath(const std::string& picturePath);

} // namespace lumora
