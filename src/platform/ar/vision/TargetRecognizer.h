#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "platform/ar/vision/PlanarAligner.h"
#include "platform/ar/vision/TargetDatabase.h"

namespace lumora {

struct RecognitionParams {
    // Frame features, over `frameLevels` scales 1.2 apart. The database holds every target's
    // features at eight scales, so four scales of the frame already meet a print at any size it
    // is found at (a third to the whole of the frame), for two thirds of the cost of eight; the
    // count is what eight scales would find on the four finest, where small prints show.
    int frameFeatures = 675;
    int frameLevels = 4;
    int leavesPerFeature = 3; // index cells visited per frame feature
    int maxDistance = 70;     // Hamming bits for a match
    // A frame feature votes when its best match is closer than this share of the best match on
    // any other target. Only the nearest target is asked for: the votes and the geometry sort
    // out the rest, and a stricter share throws away the matches of prints seen small or blurred
    // among many targets.
    float ratio = 1.0f;
    // Where a picture that is not found nearly lies is fitted only on the matches that also beat
    // every other target's best by this share: the loose nearest-target matches of a print too
    // small to find are mostly chance and put it anywhere.
    float nearMissRatio = 0.8f;
    int minVotes = 7;      // matches a target needs to be checked at all
    int maxCandidates = 3; // targets checked per frame, most votes first
    // Consistent matches under the picture's homography. Few for a print seen small or blurred;
    // the alignment's photometric check below still rules out chance fits.
    int minInliers = 7;
    double ransacThreshold = 5.0;
    double minCorrelation = 0.5;  // light-matched picture vs reference after refinement
    double minAlignedShare = 0.5; // share of the reference points that agree after refinement
};

struct Detection {
    int target = -1;
    cv::Matx33d homography = cv::Matx33d::eye(); // normalised picture -> frame pixels
    int votes = 0;
    int inliers = 0;
    double correlation = 0;
};

// A picture the last search nearly found: enough of its features agree on where it lies, but
// too few, or they did not pass the checks that make a detection.
struct NearMiss {
    int target = -1;
    std::string name; // the target's, filled by the tracker
    int inliers = 0;
    double areaShare = 0; // of the frame, covered by the picture's outline where they put it
};

// Counters of the last Recognize call, for benches and diagnosis.
struct RecognitionStats {
    std::optional<NearMiss> nearMiss; // only when nothing was found
    int features = 0;
    int matches = 0;
    int candidatesChecked = 0;
    double extractSeconds = 0;
    double searchSeconds = 0;
    double verifySeconds = 0;
    double alignSeconds = 0;     // part of verifySeconds
    double referenceSeconds = 0; // part of verifySeconds: reference pictures fetched or decoded
};

// A frame's features as the recogniser looks them up, so a front may find them once and hand
// them to several recognisers (one per index shard). Not thread-safe.
class FrameFeatureExtractor {
public:
    explicit FrameFeatureExtractor(const RecognitionParams& params = {});
    void Extract(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors);

private:
    cv::Ptr<cv::ORB> orb_;
};

// Finds which targets of the database are in a frame: frame features are looked up in the one
// index over all targets' features, votes pick the candidates, and a candidate counts only when a
// homography explains its matches and the refined picture agrees with its reference.
// Not thread-safe; each thread keeps its own recogniser.
class TargetRecognizer {
public:
    TargetRecognizer(const TargetDatabase& db, std::shared_ptr<ReferenceCache> references,
                     RecognitionParams params = {}, AlignerParams aligner = {});

    // Targets in `gray`, best first, at most `maxResults`, none of `exclude`.
    std::vector<Detection> Recognize(const cv::Mat& gray, const std::vector<int>& exclude = {},
                                     int maxResults = 1);
    // The same on features found already in `gray` (by a FrameFeatureExtractor of the same
    // parameters): one descriptor row per key point.
    std::vector<Detection> RecognizeFeatures(const cv::Mat& gray,
                                             const std::vector<cv::KeyPoint>& keypoints,
                                             const cv::Mat& descriptors,
                                             const std::vector<int>& exclude = {},
                                             int maxResults = 1);
    const RecognitionStats& stats() const { return stats_; }
    const RecognitionParams& params() const { return params_; }

private:
    const TargetDatabase& db_;
    std::shared_ptr<ReferenceCache> references_;
    RecognitionParams params_;
    AlignerParams aligner_;
    FrameFeatureExtractor extractor_;
    RecognitionStats stats_;
    std::vector<int> votes_;
    std::vector<int> leaves_;
    std::vector<int> distances_;
};

} // namespace lumora
