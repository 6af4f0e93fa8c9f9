#include "platform/ar/vision/TargetRating.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include <opencv2/imgproc.hpp>

#include "platform/ar/vision/TargetRecognizer.h"

namespace lumora {
namespace {

constexpr int kGrid = 4;
// Below these the recogniser finds no homography (it needs 9 inliers among a few dozen
// matches) or the aligner has too few points to agree on.
constexpr int kMinFeatures = 80;
constexpr int kMinTrackingPoints = 30;
// ORB descriptors this close count as the same feature; past it matches are noise.
constexpr int kSameFeatureDistance = 48;
// A picture most of whose features are another target's is recognised as either.
constexpr double kMinDistinctness = 0.25;
// Index cells searched for a feature's nearest on another target, as the recogniser searches.
constexpr int kLeavesSearched = RecognitionParams{}.leavesPerFeature;

std::string Percent(double share) {
    return std::to_string(static_cast<int>(std::lround(share * 100.0))) + " %";
}

} // namespace

std::vector<TargetRating> RateTargets(const TargetDatabase& db) {
    const int count = db.size();
    std::vector<TargetRating> ratings(count);
    std::vector<std::vector<int>> cells(count, std::vector<int>(kGrid * kGrid, 0));
    // Features shared with each other target, per target: few others each, so kept sparse (a
    // table of every pair would outgrow memory at tens of thousands of targets).
    std::vector<std::map<int, int>> shared(count);
    const auto& descriptors = db.descriptors();
    const auto& positions = db.positions();
    const auto& owners = db.featureTargets();
    std::vector<int> leaves;
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const int t = owners[i];
        const int cx = std::clamp(static_cast<int>(positions[i].u() * kGrid), 0, kGrid - 1);
        const int cy = std::clamp(static_cast<int>(positions[i].v() * kGrid), 0, kGrid - 1);
        ++cells[t][cy * kGrid + cx];
        if (count < 2) {
            continue;
        }
        // Looked for where the recogniser looks: the index cells nearest the feature, so that
        // the cost grows with the features rather than with their square.
        db.vocabulary().Leaves(descriptors[i], kLeavesSearched, leaves);
        int best = kSameFeatureDistance + 1;
        int bestOwner = -1;
        for (const int leaf : leaves) {
            for (uint32_t j = db.LeafBegin(leaf); j < db.LeafEnd(leaf); ++j) {
                if (owners[j] == t) {
                    continue;
                }
                const int d = Hamming(descriptors[i], descriptors[j]);
                if (d < best) {
                    best = d;
                    bestOwner = owners[j];
                }
            }
        }
        if (bestOwner >= 0) {
            ++shared[t][bestOwner];
        }
    }

    for (int t = 0; t < count; ++t) {
        const TargetRecord& record = db.target(t);
        TargetRating& r = ratings[t];
        r.name = record.name;
        r.features = static_cast<int>(record.featureCount);
        r.trackingPoints = static_cast<int>(record.trackingPoints[0].size());
        // A cell counts when it holds a fair part of an even spread, so a few stray corners in
        // a plain area do not make it covered.
        const int needed = std::max(2, r.features / (kGrid * kGrid * 4));
        const auto covered =
            std::count_if(cells[t].begin(), cells[t].end(), [&](int n) { return n >= needed; });
        r.coverage = static_cast<double>(covered) / (kGrid * kGrid);
        int sharedTotal = 0;
        int closestShared = 0;
        for (const auto& [o, n] : shared[t]) {
            sharedTotal += n;
            if (n > closestShared) {
                closestShared = n;
                r.closest = db.target(o).name;
            }
        }
        r.distinctness = r.features > 0 ? 1.0 - static_cast<double>(sharedTotal) / r.features : 0;

        if (r.features < kMinFeatures) {
            r.rating = 0;
            r.reason = "only " + std::to_string(r.features) + " features (at least " +
                       std::to_string(kMinFeatures) +
                       " needed): the picture is too plain to be recognised";
            continue;
        }
        if (r.trackingPoints < kMinTrackingPoints) {
            r.rating = 0;
            r.reason = "only " + std::to_string(r.trackingPoints) +
                       " textured points to follow: the picture is too plain to be tracked";
            continue;
        }
        if (r.distinctness < kMinDistinctness) {
            r.rating = 0;
            r.reason = Percent(1.0 - r.distinctness) + " of its features are also on " + r.closest +
                       ": the two would be taken for each other";
            continue;
        }
        const double plenty = std::min(1.0, r.features / 450.0);
        const double score = 0.3 * plenty + 0.35 * r.coverage + 0.35 * r.distinctness;
        r.rating = std::clamp(static_cast<int>(std::lround(score * 5.0)), 1, 5);
        if (r.rating < 4) {
            // The weakest of the three says what to change.
            if (r.coverage <= plenty && r.coverage <= r.distinctness) {
                r.reason = "features cover only " + Percent(r.coverage) +
                           " of the picture: plain areas track poorly when the rest is out of "
                           "view";
            } else if (plenty <= r.distinctness) {
                r.reason = "few features (" + std::to_string(r.features) +
                           "): more detail and contrast make it easier to find";
            } else {
                r.reason =
                    Percent(1.0 - r.distinctness) + " of its features are also on " + r.closest;
            }
        }
    }
    return ratings;
}

cv::Mat FeaturePreview(const TargetDatabase& db, int index, const TargetRating& rating,
                       const cv::Mat& picture) {
    cv::Mat out;
    // Brings the longest side to 480 pixels, shrinking or enlarging: 1920 x 1080 becomes 480 x
    // 270.
    const double scale = 480.0 / std::max(picture.cols, picture.rows);
    cv::resize(picture, out, cv::Size(), scale, scale, cv::INTER_AREA);
    // The coloured marks below need three channels.
    if (out.channels() == 1) {
        cv::cvtColor(out, out, cv::COLOR_GRAY2BGR);
    }
    // Dimmed, so that the marks stand out on any picture.
    out = out * 0.6;
    std::vector<int> cells(kGrid * kGrid, 0);
    const auto& positions = db.positions();
    const auto& owners = db.featureTargets();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (owners[i] != index) {
            continue;
        }
        const cv::Point at(static_cast<int>(positions[i].u() * out.cols),
                           static_cast<int>(positions[i].v() * out.rows));
        cv::circle(out, at, 3, cv::Scalar(80, 255, 80), 1, cv::LINE_AA);
        const int cx = std::clamp(static_cast<int>(positions[i].u() * kGrid), 0, kGrid - 1);
        const int cy = std::clamp(static_cast<int>(positions[i].v() * kGrid), 0, kGrid - 1);
        ++cells[cy * kGrid + cx];
    }
    // Must stay the same formula as in RateTargets, or the shaded cells would disagree with the
    // coverage printed above them.
    const int needed = std::max(2, rating.features / (kGrid * kGrid * 4));
    for (int cy = 0; cy < kGrid; ++cy) {
        for (int cx = 0; cx < kGrid; ++cx) {
            const cv::Rect cell(cx * out.cols / kGrid, cy * out.rows / kGrid, out.cols / kGrid,
                                out.rows / kGrid);
            if (cells[cy * kGrid + cx] < needed) {
                // This is a view into the output, not a copy, so blending into it tints the
                // picture itself red.
                cv::Mat area = out(cell);
                cv::addWeighted(area, 0.6, cv::Mat(area.size(), area.type(), cv::Scalar(0, 0, 200)),
                                0.4, 0.0, area);
            }
            cv::rectangle(out, cell, cv::Scalar(200, 200, 200), 1);
        }
    }
    char line[160];
    // A long target name is cut off at the buffer's end, taking the figures after it along.
    std::snprintf(line, sizeof line, "%s: %d/5  %d features  %d%% covered  %d%% distinct",
                  rating.name.c_str(), rating.rating, rating.features,
                  static_cast<int>(std::lround(rating.coverage * 100)),
                  static_cast<int>(std::lround(rating.distinctness * 100)));
    // Drawn last so that no mark or grid line runs through the text.
    cv::rectangle(out, cv::Rect(0, 0, out.cols, 24), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::putText(out, line, cv::Point(6, 17), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
    return out;
}

std::string FeaturePreviewPath(const std::string& picturePath) {
    // Only the last extension is replaced: art/poster.jpg gives art/poster.features.png. The
    // ending has to match what IsFeaturePreview looks for, or previews could be read back as
    // targets.
    std::filesystem::path path(picturePath);
    return (path.parent_path() / (path.stem().string() + ".features.png")).string();
}

} // namespace lumora
