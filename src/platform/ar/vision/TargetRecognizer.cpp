#include "platform/ar/vision/TargetRecognizer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace lumora {
namespace {
constexpr float kNominal = 500;
// Features agreeing on a picture's place that chance among the clutter hardly gives (any four
// fit a homography): a picture is in view, even when it is too small or blurred to be found.
constexpr int kNearMissInliers = 6;
constexpr int kMaxTargetsPerFeature = 4;
// Targets past the checked candidates whose clear matches are asked where a picture too small
// to find would lie, when nothing is found.
constexpr int kNearMissTargets = 10;

// Whether some corner of one outline is more than `pixels` from the same corner of the other.
bool FarApart(const Quad& a, const Quad& b, double pixels) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (cv::norm(a[i] - b[i]) > pixels) {
            return true;
        }
    }
    return false;
}
} // namespace

TargetRecognizer::TargetRecognizer(const TargetDatabase& db,
                                   std::shared_ptr<ReferenceCache> references,
                                   RecognitionParams params, AlignerParams aligner)
    : db_(db), references_(std::move(references)), params_(params), aligner_(aligner),
      extractor_(params), votes_(db.size(), 0) {
    const double excess =
        static_cast<double>(db.descriptors().size()) / std::max(1, params_.largeIndexFeatures);
    leavesPerFeature_ =
        std::clamp(static_cast<int>(std::lround(params_.leavesPerFeature *
                                                std::pow(std::max(1.0, excess), 0.3))),
                   1, 16);
}

FrameFeatureExtractor::FrameFeatureExtractor(const RecognitionParams& params)
    : orb_(cv::ORB::create(params.frameFeatures, 1.2f, params.frameLevels, 31, 0, 2,
                           cv::ORB::HARRIS_SCORE, 31, params.frameFastThreshold)) {
    if (params.retryFeatures > 0) {
        retry_ = cv::ORB::create(params.retryFeatures, 1.2f, params.retryLevels, 31, 0, 2,
                                 cv::ORB::HARRIS_SCORE, 31, params.retryFastThreshold);
        retryFirstLevel_ = std::max(0, params.retryFirstLevel);
    }
}

void FrameFeatureExtractor::Extract(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints,
                                    cv::Mat& descriptors) {
    orb_->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
}

void FrameFeatureExtractor::ExtractRetry(const cv::Mat& gray, std::vector<cv::KeyPoint>& keypoints,
                                         cv::Mat& descriptors) {
    keypoints.clear();
    descriptors.release();
    if (!retry_) {
        return;
    }
    if (retryFirstLevel_ == 0) {
        retry_->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
        return;
    }
    // The frame shrunk to the first scale wanted; its points are put back in frame pixels and
    // numbered among the scales of the first look.
    const double scale = std::pow(1.2, retryFirstLevel_);
    const cv::Size size(static_cast<int>(std::lround(gray.cols / scale)),
                        static_cast<int>(std::lround(gray.rows / scale)));
    if (size.width < 64 || size.height < 64) {
        return;
    }
    cv::resize(gray, shrunk_, size, 0, 0, cv::INTER_AREA);
    retry_->detectAndCompute(shrunk_, cv::noArray(), keypoints, descriptors);
    const float sx = static_cast<float>(gray.cols) / size.width;
    const float sy = static_cast<float>(gray.rows) / size.height;
    for (auto& k : keypoints) {
        k.pt.x *= sx;
        k.pt.y *= sy;
        k.size *= sx;
        k.octave += retryFirstLevel_;
    }
}

std::vector<Detection>
TargetRecognizer::Recognize(const cv::Mat& gray, const std::vector<int>& exclude, int maxResults) {
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptorMat;
    extractor_.Extract(gray, keypoints, descriptorMat);
    double extractSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    auto found = RecognizeFeatures(gray, keypoints, descriptorMat, exclude, maxResults);
    if (found.empty() && params_.retryFeatures > 0 && stats_.features > 0) {
        const RecognitionStats first = stats_;
        started = Clock::now();
        std::vector<cv::KeyPoint> more;
        cv::Mat moreDescriptors;
        extractor_.ExtractRetry(gray, more, moreDescriptors);
        // Points the first look found already are not counted twice.
        std::unordered_set<uint64_t> seen;
        const auto key = [](const cv::KeyPoint& k) {
            return (static_cast<uint64_t>(k.octave) << 48) |
                   (static_cast<uint64_t>(std::lround(k.pt.y * 4)) << 24) |
                   static_cast<uint64_t>(std::lround(k.pt.x * 4));
        };
        for (const auto& k : keypoints) {
            seen.insert(key(k));
        }
        for (int i = 0; i < static_cast<int>(more.size()); ++i) {
            if (!seen.contains(key(more[i]))) {
                keypoints.push_back(more[i]);
                descriptorMat.push_back(moreDescriptors.row(i));
            }
        }
        extractSeconds += std::chrono::duration<double>(Clock::now() - started).count();
        // The first look's matches stand; only the new features are looked up.
        found = Find(gray, keypoints, descriptorMat, exclude, maxResults, first.features);
        stats_.topVotes = first.topVotes;
        stats_.lookedTwice = true;
    }
    stats_.extractSeconds = extractSeconds;
    return found;
}

std::vector<Detection>
TargetRecognizer::RecognizeFeatures(const cv::Mat& gray, const std::vector<cv::KeyPoint>& keypoints,
                                    const cv::Mat& descriptorMat, const std::vector<int>& exclude,
                                    int maxResults) {
    stats_ = {};
    matches_.clear();
    std::fill(votes_.begin(), votes_.end(), 0);
    return Find(gray, keypoints, descriptorMat, exclude, maxResults, 0);
}

std::vector<Detection> TargetRecognizer::Find(const cv::Mat& gray,
                                              const std::vector<cv::KeyPoint>& keypoints,
                                              const cv::Mat& descriptorMat,
                                              const std::vector<int>& exclude, int maxResults,
                                              int from) {
    using Clock = std::chrono::steady_clock;
    std::vector<Detection> found;
    stats_.features = static_cast<int>(keypoints.size());
    const auto extracted = Clock::now();
    if (keypoints.empty() || descriptorMat.rows != static_cast<int>(keypoints.size()) ||
        descriptorMat.cols != 32 || descriptorMat.type() != CV_8U || from >= descriptorMat.rows) {
        return found;
    }

    // One pass over the index: each frame feature keeps its best match if that match is better
    // than the best match on any other target by the ratio; `clear` when it is by the stricter
    // ratio the near-miss estimate uses.
    std::vector<FeatureMatch>& matches = matches_;
    matches.reserve(keypoints.size());
    const auto& descriptors = db_.descriptors();
    const auto& owners = db_.featureTargets();
    // The nearest distinct targets of one frame feature, nearest first.
    struct Near {
        int distance;
        int target;
        uint32_t feature;
    };
    const int keep = std::clamp(params_.targetsPerFeature, 1, kMaxTargetsPerFeature) + 1;
    std::array<Near, kMaxTargetsPerFeature + 1> nearest;
    // The leaves of the next feature are found before this one's are read, and asked of the
    // memory then: among many targets the features fill far more than the caches, and reading
    // a leaf would otherwise wait for it.
    const auto lookUp = [&](int i, std::vector<int>& leaves) {
        const Descriptor q = Descriptor::FromBytes(descriptorMat.ptr<uint8_t>(i));
        db_.vocabulary().Leaves(q, leavesPerFeature_, leaves);
        for (int leaf : leaves) {
            const uint32_t begin = db_.LeafBegin(leaf);
            const uint32_t end = db_.LeafEnd(leaf);
            const auto* first = reinterpret_cast<const char*>(descriptors.data() + begin);
            const auto* last = reinterpret_cast<const char*>(descriptors.data() + end);
            for (const char* line = first; line < last; line += 64) {
                __builtin_prefetch(line);
            }
            const char* ownerFirst = owners.EntryAddress(begin);
            const char* ownerLast = owners.EntryAddress(end);
            for (const char* line = ownerFirst; line < ownerLast; line += 64) {
                __builtin_prefetch(line);
            }
        }
    };
    lookUp(from, nextLeaves_);
    for (int i = from; i < descriptorMat.rows; ++i) {
        const Descriptor q = Descriptor::FromBytes(descriptorMat.ptr<uint8_t>(i));
        std::swap(leaves_, nextLeaves_);
        if (i + 1 < descriptorMat.rows) {
            lookUp(i + 1, nextLeaves_);
        }
        int kept = 0;
        // The distance a match must beat to change the list: the last kept one's when it is full.
        int bar = std::numeric_limits<int>::max();
        for (int leaf : leaves_) {
            const uint32_t begin = db_.LeafBegin(leaf);
            const int count = static_cast<int>(db_.LeafEnd(leaf) - begin);
            distances_.resize(std::max<size_t>(distances_.size(), count));
            HammingRun(q, descriptors.data() + begin, count, distances_.data());
            for (int k = 0; k < count; ++k) {
                const int d = distances_[k];
                if (d >= bar) {
                    continue;
                }
                const uint32_t f = begin + k;
                const int t = owners[f];
                int at = 0;
                while (at < kept && nearest[at].target != t) {
                    ++at;
                }
                if (at < kept && nearest[at].distance <= d) {
                    continue; // nearer on the same target already
                }
                if (at == kept) {
                    at = kept < keep ? kept++ : kept - 1; // a new target, or the last one out
                }
                // Moved up to its place, nearest first.
                while (at > 0 && nearest[at - 1].distance > d) {
                    nearest[at] = nearest[at - 1];
                    --at;
                }
                nearest[at] = {d, t, f};
                if (kept == keep) {
                    bar = nearest[kept - 1].distance;
                }
            }
        }
        if (kept == 0 || nearest[0].distance > params_.maxDistance) {
            continue;
        }
        const int best = nearest[0].distance;
        const bool alone = kept == 1;
        const int otherBest = alone ? std::numeric_limits<int>::max() : nearest[1].distance;
        // One target a feature: only a clear nearest votes. Several: the nearest always does.
        if (keep > 2 || alone || best < params_.ratio * otherBest) {
            matches.push_back({i, nearest[0].feature, nearest[0].target,
                               alone || best < params_.nearMissRatio * otherBest});
            ++votes_[nearest[0].target];
        }
        for (int k = 1; k < kept && k < keep - 1; ++k) {
            if (nearest[k].distance > best + params_.voteMargin ||
                nearest[k].distance > params_.maxDistance) {
                break;
            }
            matches.push_back({i, nearest[k].feature, nearest[k].target, false});
            ++votes_[nearest[k].target];
        }
    }
    stats_.matches = static_cast<int>(matches.size());
    const auto searched = Clock::now();
    stats_.searchSeconds += std::chrono::duration<double>(searched - extracted).count();

    // Targets with fewer votes than a check needs may still have the clear matches that say
    // where a picture too small to find lies: they follow, for the near-miss estimate alone.
    const int leastVotes = std::min(params_.minVotes, kNearMissInliers);
    std::vector<int> candidates;
    for (int t = 0; t < db_.size(); ++t) {
        stats_.topVotes = std::max(stats_.topVotes, votes_[t]);
        if (votes_[t] >= leastVotes &&
            std::find(exclude.begin(), exclude.end(), t) == exclude.end()) {
            candidates.push_back(t);
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [&](int a, int b) { return votes_[a] != votes_[b] ? votes_[a] > votes_[b] : a < b; });
    // The first maxCandidates with the votes a check needs are checked; the next few are only
    // asked where they would lie.
    int checked = 0;
    while (checked < static_cast<int>(candidates.size()) && checked < params_.maxCandidates &&
           votes_[candidates[checked]] >= params_.minVotes) {
        ++checked;
    }
    candidates.resize(std::min<size_t>(candidates.size(), checked + kNearMissTargets));

    const cv::Size frameSize = gray.size();
    FramePyramid pyramid;
    std::vector<int> alignedTargets; // candidates whose picture was aligned already
    for (const int& t : candidates) {
        if (static_cast<int>(found.size()) >= maxResults) {
            break;
        }
        ++stats_.candidatesChecked;
        // Fitted in picture pixels of a nominal size; the robust fit is better conditioned so.
        const double aspect = db_.target(t).aspect();
        const cv::Matx33d fromNominal(kNominal, 0, 0, 0, kNominal * aspect, 0, 0, 0, 1);
        std::vector<cv::Point2f> source, target;
        std::vector<uchar> clear;
        for (const FeatureMatch& m : matches) {
            if (m.target == t) {
                const FeaturePosition& p = db_.positions()[m.dbFeature];
                source.emplace_back(p.u() * kNominal,
                                    static_cast<float>(p.v() * kNominal * aspect));
                target.push_back(keypoints[m.frameFeature].pt);
                clear.push_back(m.clear);
            }
        }
        const auto fit = [&](const std::vector<cv::Point2f>& from,
                             const std::vector<cv::Point2f>& to, int& inliers) {
            std::vector<uchar> inlierMask;
            const cv::Mat fitted = cv::findHomography(from, to, cv::RHO, params_.ransacThreshold,
                                                      inlierMask, 1000, 0.995);
            if (fitted.empty()) {
                return std::optional<cv::Matx33d>{};
            }
            inliers = cv::countNonZero(inlierMask);
            cv::Matx33d h = cv::Matx33d(fitted) * fromNominal;
            h *= 1.0 / h(2, 2);
            return std::optional{h};
        };
        // A candidate that is not found may still be a picture in view: its clear matches say
        // where, and so how much of the frame it covers.
        const auto noteNearMiss = [&] {
            std::vector<cv::Point2f> from, to;
            for (size_t k = 0; k < clear.size(); ++k) {
                if (clear[k]) {
                    from.push_back(source[k]);
                    to.push_back(target[k]);
                }
            }
            // Few and close together, they fix a picture's place and size well but not its
            // perspective: a similarity is fitted rather than a homography.
            if (static_cast<int>(from.size()) < kNearMissInliers) {
                return;
            }
            std::vector<uchar> inlierMask;
            const cv::Mat similarity = cv::estimateAffinePartial2D(from, to, inlierMask, cv::RANSAC,
                                                                   params_.ransacThreshold);
            const int agreeing = similarity.empty() ? 0 : cv::countNonZero(inlierMask);
            if (agreeing < kNearMissInliers ||
                (stats_.nearMiss && agreeing <= stats_.nearMiss->inliers)) {
                return;
            }
            cv::Matx33d placedNominal = cv::Matx33d::eye();
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 3; ++c) {
                    placedNominal(r, c) = similarity.at<double>(r, c);
                }
            }
            const auto placed = std::optional{placedNominal * fromNominal};
            if (!PlausibleHomography(*placed, frameSize, aspect)) {
                return;
            }
            std::vector<cv::Point2d> outline;
            cv::perspectiveTransform(std::vector<cv::Point2d>{{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                                     outline, *placed);
            std::vector<cv::Point2f> corners(outline.begin(), outline.end());
            NearMiss miss;
            miss.target = t;
            miss.inliers = agreeing;
            miss.areaShare = cv::contourArea(corners) / static_cast<double>(frameSize.area());
            stats_.nearMiss = miss;
        };
        if (&t - candidates.data() >= checked) {
            --stats_.candidatesChecked;
            noteNearMiss();
            continue;
        }
        int inliers = 0;
        auto fitted = fit(source, target, inliers);
        bool affine = false;
        if (params_.affineFallback && fitted && inliers >= params_.minInliers &&
            !PlausibleHomography(*fitted, frameSize, aspect)) {
            fitted = FitAffine(source, target, fromNominal, inliers);
            affine = true;
        }
        if (!fitted || inliers < params_.minInliers ||
            !PlausibleHomography(*fitted, frameSize, aspect)) {
            noteNearMiss();
            continue;
        }
        // The feature homography is good to a few pixels; aligning the picture itself makes it
        // exact and doubles as the photometric check that rules out look-alikes.
        const auto fetching = Clock::now();
        const auto reference = references_->Get(t);
        const auto aligning = Clock::now();
        stats_.referenceSeconds += std::chrono::duration<double>(aligning - fetching).count();
        if (pyramid.full().empty()) {
            pyramid = FramePyramid::Of(gray);
        }
        const auto agrees = [&](const AlignmentResult& a) {
            return a.ok && a.ncc >= params_.minCorrelation &&
                   a.inliers >= params_.minAlignedShare * a.points &&
                   PlausibleHomography(a.homography, frameSize, aspect);
        };
        AlignmentResult aligned = AlignToReference(pyramid, *reference, *fitted, aligner_, 2, 1);
        if (!agrees(aligned) && !affine && params_.affineRetry && params_.affineFallback) {
            // A homography that looks plausible may still tilt the picture far off where its
            // matches bunch together; the affine fit is aligned as well.
            int affineInliers = 0;
            const auto other = FitAffine(source, target, fromNominal, affineInliers);
            // Worth a second alignment only when it explains about as many matches (chance
            // matches fit a homography's eight freedoms far better than an affine map's six)
            // and puts the picture somewhere else.
            if (other && affineInliers >= params_.minInliers && 10 * affineInliers >= 7 * inliers &&
                PlausibleHomography(*other, frameSize, aspect) &&
                FarApart(CornersOf(*other), CornersOf(*fitted), 4)) {
                aligned = AlignToReference(pyramid, *reference, *other, aligner_, 2, 1);
            }
        }
        stats_.alignSeconds += std::chrono::duration<double>(Clock::now() - aligning).count();
        alignedTargets.push_back(t);
        if (!agrees(aligned)) {
            noteNearMiss();
            continue;
        }
        Detection d;
        d.target = t;
        d.homography = aligned.homography;
        d.votes = votes_[t];
        d.inliers = inliers;
        d.correlation = aligned.ncc;
        found.push_back(d);
    }
    if (found.empty() && maxResults > 0 && params_.weakVotes > 0) {
        CheckWeak(gray, keypoints, exclude, alignedTargets, pyramid, found);
    }
    stats_.verifySeconds += std::chrono::duration<double>(Clock::now() - searched).count();
    if (!found.empty()) {
        stats_.nearMiss.reset();
    }
    return found;
}

std::optional<cv::Matx33d> TargetRecognizer::FitAffine(const std::vector<cv::Point2f>& from,
                                                       const std::vector<cv::Point2f>& to,
                                                       const cv::Matx33d& fromNominal,
                                                       int& inliers) const {
    // A small print's matches bunch together in the part of it whose corners survived, and a
    // homography fitted on them can tilt the rest of the picture anywhere; an affine fit cannot,
    // and is near enough for the picture's alignment to take it from there.
    std::vector<uchar> inlierMask;
    const cv::Mat affine =
        cv::estimateAffine2D(from, to, inlierMask, cv::RANSAC, params_.ransacThreshold);
    if (affine.empty()) {
        return std::nullopt;
    }
    inliers = cv::countNonZero(inlierMask);
    cv::Matx33d h = cv::Matx33d::eye();
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            h(r, c) = affine.at<double>(r, c);
        }
    }
    return h * fromNominal;
}

void TargetRecognizer::CheckWeak(const cv::Mat& gray, const std::vector<cv::KeyPoint>& keypoints,
                                 const std::vector<int>& exclude,
                                 const std::vector<int>& alignedTargets, FramePyramid& pyramid,
                                 std::vector<Detection>& found) {
    using Clock = std::chrono::steady_clock;
    // The most voted target; on a tie none stands out, and none is checked.
    int best = -1;
    bool tied = false;
    for (int t = 0; t < db_.size(); ++t) {
        if (votes_[t] == 0 || std::find(exclude.begin(), exclude.end(), t) != exclude.end()) {
            continue;
        }
        if (best < 0 || votes_[t] > votes_[best]) {
            best = t;
            tied = false;
        } else if (votes_[t] == votes_[best]) {
            tied = true;
        }
    }
    if (best < 0 || tied || votes_[best] < params_.weakVotes ||
        std::find(alignedTargets.begin(), alignedTargets.end(), best) != alignedTargets.end()) {
        return;
    }
    const double aspect = db_.target(best).aspect();
    const cv::Matx33d fromNominal(kNominal, 0, 0, 0, kNominal * aspect, 0, 0, 0, 1);
    std::vector<cv::Point2f> source, target;
    for (const FeatureMatch& m : matches_) {
        if (m.target == best) {
            const FeaturePosition& p = db_.positions()[m.dbFeature];
            source.emplace_back(p.u() * kNominal, static_cast<float>(p.v() * kNominal * aspect));
            target.push_back(keypoints[m.frameFeature].pt);
        }
    }
    if (static_cast<int>(source.size()) < std::max(4, params_.weakInliers)) {
        return;
    }
    std::vector<uchar> inlierMask;
    const cv::Mat fitted = cv::findHomography(source, target, cv::RHO, params_.ransacThreshold,
                                              inlierMask, 1000, 0.995);
    if (fitted.empty()) {
        return;
    }
    int inliers = cv::countNonZero(inlierMask);
    cv::Matx33d h = cv::Matx33d(fitted) * fromNominal;
    h *= 1.0 / h(2, 2);
    const cv::Size frameSize = gray.size();
    if (params_.affineFallback && inliers >= params_.weakInliers &&
        !PlausibleHomography(h, frameSize, aspect)) {
        const auto affine = FitAffine(source, target, fromNominal, inliers);
        if (!affine) {
            return;
        }
        h = *affine;
    }
    if (inliers < params_.weakInliers || !PlausibleHomography(h, frameSize, aspect)) {
        return;
    }
    stats_.weakChecked = true;
    ++stats_.candidatesChecked;
    const auto fetching = Clock::now();
    const auto reference = references_->Get(best);
    const auto aligning = Clock::now();
    stats_.referenceSeconds += std::chrono::duration<double>(aligning - fetching).count();
    if (pyramid.full().empty()) {
        pyramid = FramePyramid::Of(gray);
    }
    const AlignmentResult aligned = AlignToReference(pyramid, *reference, h, aligner_, 2, 1);
    stats_.alignSeconds += std::chrono::duration<double>(Clock::now() - aligning).count();
    if (!aligned.ok || aligned.ncc < params_.weakCorrelation ||
        aligned.inliers < params_.weakAlignedShare * aligned.points ||
        !PlausibleHomography(aligned.homography, frameSize, aspect)) {
        return;
    }
    Detection d;
    d.target = best;
    d.homography = aligned.homography;
    d.votes = votes_[best];
    d.inliers = inliers;
    d.correlation = aligned.ncc;
    found.push_back(d);
}

} // namespace lumora
