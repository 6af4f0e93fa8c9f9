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
    int frameFastThreshold = 20; // corner contrast, grey levels
    // A frame where nothing is found is looked at once more, for up to `retryFeatures` more
    // features (0: no second look) over `retryLevels` scales from `retryFirstLevel` on (0: the
    // finest), at a corner contrast of `retryFastThreshold`; the first look's matches stand and
    // the search adds the new features' votes. By default the second look takes the four
    // coarser scales the first look leaves out: a print far away or blurred has too few of its
    // own fine corners, and what it has at the coarse scales both finds some and says where a
    // print too small to find is.
    int retryFeatures = 0;
    int retryLevels = 4;
    int retryFirstLevel = 4;
    int retryFastThreshold = 20;
    // Index cells visited per frame feature. Beyond `largeIndexFeatures` features (about 1,000
    // targets) more targets share each cell's neighbourhood and a print's own match lies in a
    // further cell more often, so the cells visited grow by the 0.3th power of the excess
    // (twice as many at ten times the features).
    int leavesPerFeature = 3;
    int largeIndexFeatures = 600000;
    int maxDistance = 64; // Hamming bits for a match
    // With one target a feature (`targetsPerFeature` 1), a frame feature votes when its best
    // match is closer than this share of the best match on any other target; a stricter share
    // throws away the matches of prints seen small or blurred among many targets.
    float ratio = 1.0f;
    // Where a picture that is not found nearly lies is fitted only on the matches that also beat
    // every other target's best by this share: the loose nearest-target matches of a print too
    // small to find are mostly chance and put it anywhere.
    float nearMissRatio = 0.8f;
    // Among many targets a print's own match is often only about as near as some other target's
    // chance one (and a picture stored twice ties every feature): a frame feature votes for its
    // nearest target and for each of its next nearest, up to `targetsPerFeature` in all (at most
    // 4), whose best match is within `voteMargin` bits of the nearest. The votes and the
    // geometry sort out the rest.
    int targetsPerFeature = 2;
    int voteMargin = 2;
    int minVotes = 7;      // matches a target needs to be checked at all
    int maxCandidates = 5; // targets checked per frame, most votes first
    // Consistent matches under the picture's homography. Few for a print seen small or blurred;
    // the alignment's photometric check below still rules out chance fits.
    int minInliers = 7;
    double ransacThreshold = 5.0;
    double minCorrelation = 0.5;  // light-matched picture vs reference after refinement
    double minAlignedShare = 0.5; // share of the reference points that agree after refinement
    // When nothing passes the checks above, the most voted target may still be a print seen
    // small, blurred and noisy: few of its corners survive, so it has only a few votes and
    // consistent matches. It is checked once more with as few as `weakVotes` votes and
    // `weakInliers` consistent matches (0: never), and counts only when the refined picture
    // agrees far more strongly than a chance fit on the clutter does.
    // When the homography fitted on a candidate's matches puts the picture nowhere a picture
    // can be seen, an affine fit on the same matches is aligned instead.
    bool affineFallback = true;
    bool affineRetry = true;
    int weakVotes = 4;
    int weakInliers = 4;
    double weakCorrelation = 0.75;
    double weakAlignedShare = 0.7;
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
    int topVotes = 0;         // of the most voted target (the first look's, when looked twice)
    bool lookedTwice = false; // the frame was looked at a second time
    bool weakChecked = false; // the most voted target was checked on its few matches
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
    // The second look's features (RecognitionParams::retryFeatures); none when it is off.
    void ExtractRetry(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints,
                      cv::Mat& descriptors);

private:
    cv::Ptr<cv::ORB> orb_;
    cv::Ptr<cv::ORB> retry_;
    int retryFirstLevel_ = 0;
    cv::Mat shrunk_;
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
    // Votes of every target in the last search, by target index.
    const std::vector<int>& votes() const { return votes_; }
    const RecognitionParams& params() const { return params_; }

private:
    // A frame feature's match on a target; `clear` when it beats every other target's best by
    // the near-miss ratio.
    struct FeatureMatch {
        int frameFeature;
        uint32_t dbFeature;
        int target;
        bool clear;
    };
    // Looks up the features from `from` on, adding to the matches and votes so far, and checks
    // the candidates.
    std::vector<Detection> Find(const cv::Mat& gray, const std::vector<cv::KeyPoint>& keypoints,
                                const cv::Mat& descriptors, const std::vector<int>& exclude,
                                int maxResults, int from);

    // The most voted target, when nothing was found, on its few matches and a stricter
    // photometric check (RecognitionParams::weakVotes).
    // An affine fit of a target's matches, as a homography from normalised picture coordinates.
    std::optional<cv::Matx33d> FitAffine(const std::vector<cv::Point2f>& from,
                                         const std::vector<cv::Point2f>& to,
                                         const cv::Matx33d& fromNominal, int& inliers) const;
    void CheckWeak(const cv::Mat& gray, const std::vector<cv::KeyPoint>& keypoints,
                   const std::vector<int>& exclude, const std::vector<int>& alignedTargets,
                   FramePyramid& pyramid, std::vector<Detection>& found);

    const TargetDatabase& db_;
    std::shared_ptr<ReferenceCache> references_;
    RecognitionParams params_;
    AlignerParams aligner_;
    FrameFeatureExtractor extractor_;
    RecognitionStats stats_;
    std::vector<int> votes_;
    std::vector<FeatureMatch> matches_;
    std::vector<int> leaves_;
    std::vector<int> nextLeaves_;
    int leavesPerFeature_ = 3; // for this database's size
    std::vector<int> distances_;
};

} // namespace lumora
