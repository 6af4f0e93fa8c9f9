/*
 * Lines up a frame with a target's reference picture and judges whether a homography is
 * believable. ReferenceCache hands out a TargetReference, which builds its images at once and the
 * flow data of each scale on first use. AlignToReference takes that and a FramePyramid, then
 * repeats one pass: pick a scale, warp the frame into it, match the light, track points by optical
 * flow, fit a correction and fold it into the homography. It stops early once the correction is
 * small, or with ok false when too few points are left. PlausibleHomography and
 * QuadVisibleFraction are separate geometric tests that need no pixels.
 */
#include "platform/ar/vision/PlanarAligner.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace lumora {
namespace {

// Reorders the caller's vector, since nth_element sorts only as far as needed. With an even count
// it takes the upper of the middle two: 4, 1, 3, 2 gives 3. An empty vector gives 0.
double Median(std::vector<double>& values) {
    if (values.empty()) {
        return 0;
    }
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    return values[mid];
}

// Pearson correlation from running sums in one pass, over every second pixel both ways. Both
// images must be 8-bit and of one size, and so must the mask unless it is empty. Mask values below
// 255 are left out.
double Correlation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int y = 0; y < a.rows; y += 2) {
        const uchar* pa = a.ptr<uchar>(y);
        const uchar* pb = b.ptr<uchar>(y);
        const uchar* pm = mask.empty() ? nullptr : mask.ptr<uchar>(y);
        for (int x = 0; x < a.cols; x += 2) {
            if (pm && pm[x] < 255) {
                continue;
            }
            const double va = pa[x];
            const double vb = pb[x];
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
            ++n;
        }
    }
    // Too few samples would give a chance score, so the answer is 0, the same as no likeness.
    if (n < 16) {
        return 0;
    }
    // These are n times the variances and the covariance; n cancels in the quotient. A flat image
    // has ca or cb near zero and would divide by it, hence the test.
    const double ca = saa - sa * sa / n;
    const double cb = sbb - sb * sb / n;
    const double cab = sab - sa * sb / n;
    return ca > 1e-6 && cb > 1e-6 ? cab / std::sqrt(ca * cb) : 0;
}

} // namespace

// Level 0 shares its pixels with `gray`, as cv::Mat copies only the header, so the caller must not
// draw into that image afterwards. The matrices are derived from the full size for each level, and
// the points stay normalised until level() needs them.
TargetReference::TargetReference(const cv::Mat& gray, const TargetRecord& record,
                                 const AlignerParams& params)
    : window_(params.window), points_(record.trackingPoints) {
    cv::Mat image = gray;
    for (int l = 0; l < kLevels; ++l) {
        ReferenceLevel level;
        level.image = image;
        level.toNormalised = PyramidToNormalised(l, gray.size());
        levels_.push_back(std::move(level));
        cv::Mat down;
        cv::pyrDown(image, down);
        image = down;
    }
}

// at() throws on a bad index before the flag is touched. Threads asking for the same level wait in
// call_once until the first has filled it; different levels have their own flags. The vector no
// longer grows after construction, so the returned reference stays valid as long as this object.
const ReferenceLevel& TargetReference::level(int i) const {
    ReferenceLevel& level = levels_.at(i);
    std::call_once(prepared_[i], [&] {
        const cv::Matx33d toLevel = level.toNormalised.inv();
        level.detail = DetailOf(level.image);
        // The window given here sets the padding of the pyramid, so the flow call must not use a
        // larger one.
        cv::buildOpticalFlowPyramid(level.detail, level.pyramid, {window_, window_}, 3, true);
        for (const FeaturePosition& p : points_[i]) {
            level.points.push_back(MapPoint(toLevel, {p.u(), p.v()}));
        }
        cv::Scalar mean, deviation;
        cv::meanStdDev(level.image, mean, deviation);
        level.mean = mean[0];
        // The floor keeps a flat picture from giving a gain of zero in AlignToReference.
        level.deviation = std::max(1.0, deviation[0]);
    });
    return level;
}

cv::Mat DetailOf(const cv::Mat& gray) {
    // The box is an eighth of the shorter side, at least 9, and made odd so that it has a centre
    // pixel: a side of 160 gives 20, then 21.
    const int k = std::max(9, (std::min(gray.cols, gray.rows) / 8) | 1);
    cv::Mat low, detail;
    cv::blur(gray, low, {k, k}, {-1, -1}, cv::BORDER_REFLECT);
    cv::addWeighted(gray, 1.0, low, -1.0, 128.0, detail);
    return detail;
}

// Levels shrink as the index grows, so the last one still wide enough wins. With widths 320, 160
// and 80, a picture seen 300 wide and a working width of 160 want 120, which picks level 1. If
// none is wide enough, level 0 is used.
int TargetReference::LevelFor(double apparentWidth, int workingWidth) const {
    const double wanted = 0.75 * std::min(apparentWidth, static_cast<double>(workingWidth));
    int chosen = 0;
    for (int l = 1; l < levelCount(); ++l) {
        if (levels_[l].image.cols >= wanted) {
            chosen = l;
        }
    }
    return chosen;
}

// Full size shares its pixels with `gray`, so that image must stay unchanged while the pyramid is
// in use.
FramePyramid FramePyramid::Of(const cv::Mat& gray) {
    FramePyramid p;
    p.levels[0] = gray;
    cv::pyrDown(gray, p.levels[1]);
    cv::pyrDown(p.levels[1], p.levels[2]);
    return p;
}

// Keeps a reference to the database, which must outlive the cache. A capacity of 0 becomes 1, so
// that the entry just added survives the trimming in Get.
ReferenceCache::ReferenceCache(const TargetDatabase& db, AlignerParams params, size_t capacity)
    : db_(db), params_(params), capacity_(std::max<size_t>(1, capacity)) {}

std::shared_ptr<const TargetReference> ReferenceCache::Get(int target) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == target) {
                // Moves the node to the front, the most recently used end. Splicing leaves `it`
                // valid, so it can still be read on the next line.
                entries_.splice(entries_.begin(), entries_, it);
                return it->second;
            }
        }
    }
    // Decoding happens outside the lock so the other thread is not held up by it.
    auto reference = std::make_shared<const TargetReference>(db_.DecodeReference(target),
                                                             db_.target(target), params_);
    std::lock_guard lock(mutex_);
    entries_.emplace_front(target, reference);
    // Dropping an entry frees the reference only once no caller holds its shared pointer.
    while (entries_.size() > capacity_) {
        entries_.pop_back();
    }
    return reference;
}

// Pixel centres lie on whole numbers, so a frame 640 wide spans -0.5 to 639.5. A quad under one
// pixel in area, or not convex, counts as unseen: the first would make the quotient meaningless
// and the intersection needs convex input.
double QuadVisibleFraction(const Quad& quad, cv::Size frame) {
    std::vector<cv::Point2f> q(quad.begin(), quad.end());
    const std::vector<cv::Point2f> rect = {{-0.5f, -0.5f},
                                           {frame.width - 0.5f, -0.5f},
                                           {frame.width - 0.5f, frame.height - 0.5f},
                                           {-0.5f, frame.height - 0.5f}};
    const double area = std::abs(cv::contourArea(q));
    if (area < 1 || !cv::isContourConvex(q)) {
        return 0;
    }
    std::vector<cv::Point2f> inside;
    return cv::intersectConvexConvex(q, rect, inside) / area;
}

bool PlausibleHomography(const cv::Matx33d& h, cv::Size frame, double aspect) {
    // Every corner in front of the camera.
    for (cv::Point2d p :
         {cv::Point2d(0, 0), cv::Point2d(1, 0), cv::Point2d(1, 1), cv::Point2d(0, 1)}) {
        // This divisor is linear across the picture, so being positive at four corners makes it
        // positive everywhere inside. It has to be tested before the corners are projected, as a
        // negative one would still give ordinary looking points.
        if (h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2) <= 0) {
            return false;
        }
    }
    const Quad q = CornersOf(h);
    std::vector<cv::Point2f> poly(q.begin(), q.end());
    if (!cv::isContourConvex(poly)) {
        return false;
    }
    // Clockwise on screen (y down): the picture is not seen from behind.
    const cv::Point2f e1 = q[1] - q[0];
    const cv::Point2f e2 = q[3] - q[0];
    // With y down, edges (10, 0) and (0, 10) give +100; a mirrored picture, with (-10, 0) for the
    // first, gives -100 and is refused.
    if (e1.x * e2.y - e1.y * e2.x <= 0) {
        return false;
    }
    const double area = cv::contourArea(poly);
    const double frameArea = double(frame.width) * frame.height;
    // For a 640 by 480 frame the area must lie between about 1229 and 2764800 pixels; the upper
    // bound lets a close picture reach far beyond the frame.
    if (area < 0.004 * frameArea || area > 9 * frameArea) {
        return false;
    }
    const double top = cv::norm(q[1] - q[0]), bottom = cv::norm(q[2] - q[3]);
    const double left = cv::norm(q[3] - q[0]), right = cv::norm(q[2] - q[1]);
    if (std::max(top, bottom) > 6 * std::min(top, bottom) ||
        std::max(left, right) > 6 * std::min(left, right)) {
        return false;
    }
    // `aspect` is height over width. Tilt shortens one direction, so the limits are wide: 0.75
    // admits 0.15 to 3.75.
    const double seenAspect = (left + right) / std::max(1e-6, top + bottom);
    return seenAspect > 0.2 * aspect && seenAspect < 5 * aspect;
}

// On failure the result keeps the last accepted homography, or `initial` if no pass succeeded, so
// callers must look at ok first. With no iterations ok stays false.
AlignmentResult AlignToReference(const FramePyramid& framePyramid, const TargetReference& reference,
                                 const cv::Matx33d& initial, const AlignerParams& params,
                                 int iterations, int pyramidLevels) {
    const cv::Mat& frame = framePyramid.full();
    AlignmentResult result;
    result.homography = initial;
    cv::Matx33d h = initial;
    const cv::Size win(params.window, params.window);
    const float margin = static_cast<float>(params.window) / 2 + 1;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const Quad corners = CornersOf(h);
        const double apparentWidth =
            0.5 * (cv::norm(corners[1] - corners[0]) + cv::norm(corners[2] - corners[3]));
        const int l = reference.LevelFor(apparentWidth, params.workingWidth);
        const ReferenceLevel& level = reference.level(l);
        const cv::Matx33d m = h * level.toNormalised; // level pixels -> frame pixels
        const double shrink = apparentWidth / level.image.cols;
        // Picks how far the frame is halved before sampling. A picture 700 pixels wide going into
        // a level 160 wide shrinks 4.4 times and is read from the quarter size; one 400 wide
        // shrinks 2.5 times and uses the half size.
        const int f = shrink >= 4 ? 2 : shrink >= 2 ? 1 : 0;
        // pyrDown keeps the even pixels, so full-size position x lies at x * k without a
        // half-pixel shift.
        const double k = 1.0 / (1 << f);
        // Level pixels -> pixels of the frame size sampled from.
        const cv::Matx33d sample = cv::Matx33d(k, 0, 0, 0, k, 0, 0, 0, 1) * m;
        const cv::Mat& sampled = framePyramid.levels[f];

        std::vector<cv::Point2f> points;
        points.reserve(level.points.size());
        for (const cv::Point2f& p : level.points) {
            const cv::Point2f f = MapPoint(m, p);
            // With a window of 11 the margin is 6.5 frame pixels; points nearer the border would
            // be matched against pixels that the frame does not have.
            if (f.x >= margin && f.y >= margin && f.x < frame.cols - margin &&
                f.y < frame.rows - margin) {
                points.push_back(p);
            }
        }
        result.points = static_cast<int>(points.size());
        result.level = l;
        if (result.points < params.minPoints) {
            result.ok = false;
            return result;
        }

        cv::Mat rectified;
        // `sample` already leads from the output to the frame, so WARP_INVERSE_MAP stops OpenCV
        // from inverting it.
        cv::warpPerspective(sampled, rectified, sample, level.image.size(),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        bool allInside = true;
        for (const cv::Point2f& c : CornersOf(h)) {
            allInside &= c.x >= 0 && c.y >= 0 && c.x <= frame.cols - 1 && c.y <= frame.rows - 1;
        }
        cv::Mat visible;
        double refMean = level.mean, refDeviation = level.deviation;
        cv::Scalar mean, deviation;
        if (allInside) {
            cv::meanStdDev(rectified, mean, deviation);
        } else {
            // Warping a white image the same way marks what came from the frame, and nearest
            // sampling keeps the mask at 0 or 255. Both means and deviations are then taken over
            // the same visible part, or the hidden part of the reference would skew the gain.
            const cv::Mat ones(sampled.size(), CV_8UC1, cv::Scalar(255));
            cv::warpPerspective(ones, visible, sample, level.image.size(),
                                cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                                cv::Scalar(0));
            cv::meanStdDev(rectified, mean, deviation, visible);
            cv::Scalar rm, rd;
            cv::meanStdDev(level.image, rm, rd, visible);
            refMean = rm[0];
            refDeviation = std::max(1.0, rd[0]);
        }
        // Match the frame's light to the reference's so that flow sees only geometry.
        const double gain = refDeviation / std::max(1.0, deviation[0]);
        // Reference mean 120 and deviation 40 against a frame's 80 and 20 give a gain of 2 and an
        // offset of -40, so a pixel of 100 becomes 160.
        rectified.convertTo(rectified, CV_8U, gain, refMean - gain * mean[0]);
        if (!visible.empty()) {
            // Replaces the smeared border pixels with a flat grey, so that they add no texture of
            // their own.
            rectified.setTo(cv::Scalar(refMean), ~visible);
        }

        const cv::Mat detail = DetailOf(rectified);
        std::vector<cv::Mat> pyramid;
        cv::buildOpticalFlowPyramid(detail, pyramid, win, pyramidLevels, false);
        // Flow starts from these positions because of OPTFLOW_USE_INITIAL_FLOW: after rectifying,
        // each point should already be near its place in the reference.
        std::vector<cv::Point2f> moved = points;
        std::vector<uchar> status;
        std::vector<float> error;
        cv::calcOpticalFlowPyrLK(level.pyramid, pyramid, points, moved, status, error, win,
                                 pyramidLevels,
                                 {cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.03},
                                 cv::OPTFLOW_USE_INITIAL_FLOW, 1e-3);
        std::vector<cv::Point2f> source, target;
        std::vector<double> motion;
        for (size_t i = 0; i < points.size(); ++i) {
            if (!status[i]) {
                continue;
            }
            const cv::Point2f f = MapPoint(m, moved[i]);
            if (f.x < 0 || f.y < 0 || f.x > frame.cols - 1 || f.y > frame.rows - 1) {
                continue;
            }
            source.push_back(points[i]);
            target.push_back(moved[i]);
            motion.push_back(cv::norm(moved[i] - points[i]));
        }
        // The picture and its correlation belong to the homography this pass started from, not to
        // the one fitted below.
        result.rectified = rectified;
        result.visible = visible;
        result.ncc = Correlation(detail, level.detail, visible);
        if (static_cast<int>(source.size()) < params.minPoints) {
            result.ok = false;
            return result;
        }
        std::vector<uchar> inlierMask;
        const cv::Mat fitted = cv::findHomography(source, target, cv::RHO, params.ransacThreshold,
                                                  inlierMask, 200, 0.995);
        if (fitted.empty()) {
            result.ok = false;
            return result;
        }
        result.inliers = cv::countNonZero(inlierMask);
        // The median is over all tracked points, outliers included, and a few strays hardly shift
        // it.
        result.motion = Median(motion);
        // The correction is fitted within the rectified picture, in level pixels, where the
        // threshold means the same at every distance.
        h = m * cv::Matx33d(fitted) * level.toNormalised.inv();
        // A homography has a free scale; fixing the last element at 1 also settles the sign that
        // PlausibleHomography tests.
        h *= 1.0 / h(2, 2);
        if (result.inliers < params.minPoints) {
            result.ok = false;
            return result;
        }
        result.homography = h;
        result.ok = true;
        // The correction of this pass is already applied, so another pass would gain little.
        if (result.motion < 0.35) {
            break;
        }
    }
    return result;
}

} // namespace lumora
