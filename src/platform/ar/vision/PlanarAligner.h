#pragma once

#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar/vision/CameraFrame.h"
#include "platform/ar/vision/TargetDatabase.h"

namespace lumora {

struct AlignerParams {
    int window = 11;        // optical-flow window, pixels of the reference level
    int pyramidLevels = 2;  // levels searched when tracking from a prediction
    int workingWidth = 160; // the picture is rectified at about this width, or its own if smaller
    int minPoints = 12;     // fewer usable points and the alignment fails
    double ransacThreshold = 1.0; // pixels of the rectified picture
};

// One scale of a target's reference picture with what optical flow needs of it.
struct ReferenceLevel {
    cv::Mat image;
    cv::Mat detail;                  // `image` less its local mean: what flow compares
    std::vector<cv::Mat> pyramid;    // optical-flow pyramid of `detail` with derivatives
    std::vector<cv::Point2f> points; // well-textured points spread over the picture
    cv::Matx33d toNormalised;        // level pixels -> normalised picture coordinates
    double mean = 0;
    double deviation = 1;
};

// The reference picture of a target at three scales (its longest side 320, 160, 80 pixels). What
// optical flow needs of a scale is worked out the first time that scale is asked for: finding a
// target in a frame uses one scale of it, and most candidates are never followed.
class TargetReference {
public:
    TargetReference(const cv::Mat& gray, const TargetRecord& record, const AlignerParams& params);
    TargetReference(const TargetReference&) = delete;
    TargetReference& operator=(const TargetReference&) = delete;
    // Safe from several threads at once.
    const ReferenceLevel& level(int i) const;
    int levelCount() const { return static_cast<int>(levels_.size()); }
    // The level to rectify a picture that appears `apparentWidth` pixels wide into.
    int LevelFor(double apparentWidth, int workingWidth) const;

private:
    static constexpr int kLevels = 3;
    int window_;
    std::array<std::vector<FeaturePosition>, kLevels> points_;
    mutable std::vector<ReferenceLevel> levels_;
    mutable std::array<std::once_flag, kLevels> prepared_;
};

// The image less its local mean (plus mid-grey), so that light falling unevenly across a print
// does not read as motion.
cv::Mat DetailOf(const cv::Mat& gray);

// Decoded references shared by the recognition thread and the frame loop; bounded, least
// recently used out.
class ReferenceCache {
public:
    ReferenceCache(const TargetDatabase& db, AlignerParams params, size_t capacity = 16);
    std::shared_ptr<const TargetReference> Get(int target);

private:
    const TargetDatabase& db_;
    AlignerParams params_;
    size_t capacity_;
    std::mutex mutex_;
    std::list<std::pair<int, std::shared_ptr<const TargetReference>>> entries_;
};

// A grey frame at full, half and quarter size; the aligner samples from the size nearest to the
// rectified one so that shrinking never aliases.
struct FramePyramid {
    std::array<cv::Mat, 3> levels;
    static FramePyramid Of(const cv::Mat& gray);
    const cv::Mat& full() const { return levels[0]; }
};

struct AlignmentResult {
    bool ok = false;
    cv::Matx33d homography = cv::Matx33d::eye(); // normalised picture -> frame pixels
    int points = 0;                              // reference points that fell inside the frame
    int inliers = 0;
    double ncc = 0;    // normalised correlation with the reference over the visible part
    double motion = 0; // median correction of the last step, level pixels
    int level = 0;
    cv::Mat rectified; // the frame seen in reference coordinates, light-matched
    cv::Mat visible;   // 255 where `rectified` comes from inside the frame; empty: all
};

// Refines a target's homography on a frame by rectifying the frame into the reference picture's
// coordinates and measuring the remaining optical flow against the reference. Drift-free: each
// frame is compared with the reference, never only with the frame before.
AlignmentResult AlignToReference(const FramePyramid& frame, const TargetReference& reference,
                                 const cv::Matx33d& initial, const AlignerParams& params,
                                 int iterations, int pyramidLevels);

// True for a homography that could be a printed picture in view: in front of the camera,
// convex, not vanishingly small and not absurdly stretched.
bool PlausibleHomography(const cv::Matx33d& homography, cv::Size frame, double aspect);

double QuadVisibleFraction(const Quad& quad, cv::Size frame);

} // namespace lumora
