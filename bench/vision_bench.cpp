// Vision benchmark: the recogniser and the tracker against plain peers on the same seeded frames,
// on one thread; two frame sets (a plain one, and a hard one turned anywhere in the plane with
// changing blur, gain and noise) of 600 frames each, 450 of them with a target.
// With --10k it first builds a database of 10,000 targets on four threads and measures
// recognition among them; --100k builds one of 100,000 on four threads instead (its build time,
// file size and peak memory, stopping first if it would take more than --memory-limit-gb, 20 by
// default) and measures recognition among them on both sets, against ORB extraction alone;
// --scale-targets N runs that with N targets.
// Prints one JSON line per figure: {"bench": ..., "metric": ..., "value": ..., "unit": ...}.
//   peers: ORB extraction alone (500 features per 640x480 frame); two matchers on the database's
//   own features: ORB 500 per frame, the nearest two of all features, ratio 0.8, a vote per
//   target, RANSAC homography with at least 15 inliers, searching by a brute-force popcount
//   scan or by an LSH index; and plain pyramidal optical flow on 150 points with a homography
//   per frame.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <unistd.h>

#include "BenchMachine.h"
#include "platform/ar/vision/PictureGenerator.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/ar/vision/TargetDatabase.h"
#include "platform/ar/vision/TargetRating.h"
#include "platform/ar/vision/TargetRecognizer.h"
#include "platform/ar/vision/VisionTracker.h"

using namespace lumora;
using Clock = std::chrono::steady_clock;

namespace {

void Emit(const std::string& bench, const std::string& metric, double value,
          const std::string& unit) {
    std::printf("{\"bench\": \"%s\", \"metric\": \"%s\", \"value\": %.4g, \"unit\": \"%s\"}\n",
                bench.c_str(), metric.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::vector<TargetSource> Targets(int count) {
    std::vector<TargetSource> sources(count);
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            sources[i].name = "target" + std::to_string(i);
            sources[i].image = PictureGenerator::Picture(1000 + i, {480, 360});
        }
    });
    return sources;
}

// How hard a frame set is.
enum class FrameSet {
    // The camera's own softness, noise and light drift; in-plane turns up to 30 degrees.
    Plain,
    // Turned anywhere in the plane; each frame with its own blur (sigma 0.3-1.5), gain
    // (0.6-1.4) and sensor noise (sigma 2-8 grey levels).
    Hard,
};

// A random target at 0.3-0.8 of the frame width, turned up to 50 degrees; every fourth frame
// holds no target.
// Pictures come from `picture` (of `targets` in all) and join the camera when first shown; the
// ground truth names targets by their index in the set.
std::vector<CameraFrame> RecognitionFrames(int targets, const std::function<cv::Mat(int)>& picture,
                                           int count, uint64_t seed,
                                           FrameSet set = FrameSet::Plain) {
    SyntheticCameraOptions options;
    options.seed = seed;
    if (set == FrameSet::Hard) {
        options.blurSigma = 0;
        options.noiseSigma = 0;
        options.lightingChanges = false;
    }
    SyntheticCamera camera(options);
    std::map<int, int> cameraIndex;
    std::vector<int> targetOf;
    cv::RNG rng(seed);
    std::vector<CameraFrame> frames;
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 3) {
            camera.Hide();
            camera.SetBackground(seed * 1000 + i);
        } else {
            ViewPlacement p;
            p.scale = rng.uniform(0.3, 0.8);
            const double room = 0.45 * (1 - p.scale);
            p.centre = {rng.uniform(0.5 - room, 0.5 + room), rng.uniform(0.42, 0.58)};
            const double tilt = rng.uniform(0.0, 50.0);
            const double direction = rng.uniform(0.0, CV_2PI);
            p.tiltX = tilt * std::sin(direction);
            p.tiltY = tilt * std::cos(direction);
            p.roll = set == FrameSet::Hard ? rng.uniform(-180.0, 180.0) : rng.uniform(-30.0, 30.0);
            const int target = rng.uniform(0, targets);
            if (!cameraIndex.contains(target)) {
                cameraIndex[target] =
                    camera.AddPicture("target" + std::to_string(target), picture(target), 0.2);
                targetOf.push_back(target);
            }
            camera.ShowAt(cameraIndex[target], p);
        }
        CameraFrame frame;
        camera.Read(frame, PixelFormat::Gray8);
        if (frame.groundTruth->target >= 0) {
            frame.groundTruth->target = targetOf[frame.groundTruth->target];
        }
        if (set == FrameSet::Hard) {
            cv::Mat image;
            cv::GaussianBlur(frame.pixels, image, {0, 0}, rng.uniform(0.3, 1.5));
            image.convertTo(image, CV_32F, rng.uniform(0.6, 1.4));
            cv::Mat noise(image.size(), CV_32F);
            rng.fill(noise, cv::RNG::NORMAL, 0, rng.uniform(2.0, 8.0));
            image += noise;
            image.convertTo(frame.pixels, CV_8U); // saturates
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<CameraFrame> RecognitionFrames(const std::vector<TargetSource>& targets, int count,
                                           uint64_t seed, FrameSet set = FrameSet::Plain) {
    return RecognitionFrames(
        static_cast<int>(targets.size()), [&](int i) { return targets[i].image; }, count, seed,
        set);
}

struct Score {
    int shown = 0;
    int recalled = 0;
    int empty = 0;
    int falseFounds = 0;
    int notFound = 0;  // of the frames with a target: nothing found
    int misplaced = 0; // the right target, a corner more than 10 px off
    std::vector<double> errors;

    void Add(const FrameGroundTruth& truth, int target, const Quad* corners) {
        if (truth.target < 0) {
            ++empty;
            falseFounds += target >= 0;
            return;
        }
        ++shown;
        if (target != truth.target || !corners) {
            notFound += target < 0;
            return;
        }
        double worst = 0;
        for (int c = 0; c < 4; ++c) {
            worst =
                std::max(worst, static_cast<double>(cv::norm((*corners)[c] - truth.corners[c])));
        }
        errors.push_back(worst); // a detection is as good as its worst corner
        recalled += worst <= 10;
        misplaced += worst > 10;
    }
    double Quantile(double q) {
        if (errors.empty()) {
            return -1;
        }
        const size_t at = std::min(errors.size() - 1, static_cast<size_t>(q * errors.size()));
        std::nth_element(errors.begin(), errors.begin() + at, errors.end());
        return errors[at];
    }
    void Emit(const std::string& bench) {
        ::Emit(bench, "recall", shown ? double(recalled) / shown : 0, "ratio");
        ::Emit(bench, "false_founds", falseFounds, "frames");
        ::Emit(bench, "missed_not_found", notFound, "frames");
        ::Emit(bench, "missed_misplaced", misplaced, "frames");
        ::Emit(bench, "empty_frames", empty, "frames");
        ::Emit(bench, "shown_frames", shown, "frames");
        ::Emit(bench, "median_worst_corner_error", Quantile(0.5), "px");
        ::Emit(bench, "p90_worst_corner_error", Quantile(0.9), "px");
    }
};

double OrbExtractionFps(const std::vector<CameraFrame>& frames) {
    auto orb = cv::ORB::create(500);
    const auto start = Clock::now();
    for (const auto& f : frames) {
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb->detectAndCompute(f.pixels, cv::noArray(), k, d);
    }
    return frames.size() / Seconds(start);
}

// Mean milliseconds per frame of the recogniser's steps.
struct StepTimes {
    double extract = 0, search = 0, verify = 0, align = 0, reference = 0, candidates = 0;
    int frames = 0;
};

// The recogniser's settings, as the command line may change them.
RecognitionParams gParams;
bool gDiagnose = false;

double OursFps(const TargetDatabase& db, const std::vector<CameraFrame>& frames, Score& score,
               StepTimes& steps) {
    TargetRecognizer recognizer(db, std::make_shared<ReferenceCache>(db, AlignerParams{}), gParams);
    const auto start = Clock::now();
    std::vector<std::vector<Detection>> found;
    for (const auto& f : frames) {
        found.push_back(recognizer.Recognize(f.pixels));
        if (gDiagnose && recognizer.stats().lookedTwice) {
            std::printf("second look: %s top votes %d %s\n",
                        f.groundTruth->target < 0 ? "empty" : "shown", recognizer.stats().topVotes,
                        found.back().empty() ? "not found" : "found");
        }
        steps.extract += recognizer.stats().extractSeconds * 1e3;
        steps.search += recognizer.stats().searchSeconds * 1e3;
        steps.verify += recognizer.stats().verifySeconds * 1e3;
        steps.align += recognizer.stats().alignSeconds * 1e3;
        steps.reference += recognizer.stats().referenceSeconds * 1e3;
        steps.candidates += recognizer.stats().candidatesChecked;
        ++steps.frames;
    }
    const double fps = frames.size() / Seconds(start);
    if (gDiagnose) {
        // Why each missed frame was missed: the picture's votes and their rank among the targets,
        // and whether it is found when it is the only candidate.
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto& truth = *frames[i].groundTruth;
            if (truth.target < 0 || (!found[i].empty() && found[i][0].target == truth.target)) {
                continue;
            }
            recognizer.Recognize(frames[i].pixels);
            const auto votes = recognizer.votes();
            int rank = 0;
            for (int v : votes) {
                rank += v > votes[truth.target];
            }
            std::vector<int> others;
            for (int t = 0; t < db.size(); ++t) {
                if (t != truth.target) {
                    others.push_back(t);
                }
            }
            const auto alone = recognizer.Recognize(frames[i].pixels, others);
            const auto& miss = recognizer.stats().nearMiss;
            std::vector<cv::Point2f> quad(truth.corners.begin(), truth.corners.end());
            std::printf(
                "miss frame %zu: area %.3f votes %d rank %d alone %s nearmiss %d found %d\n", i,
                cv::contourArea(quad) / frames[i].pixels.total(), votes[truth.target], rank,
                alone.empty() ? "no" : "yes", miss ? miss->inliers : -1,
                found[i].empty() ? -1 : found[i][0].target);
        }
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        const Quad corners = found[i].empty() ? Quad{} : CornersOf(found[i][0].homography);
        score.Add(*frames[i].groundTruth, found[i].empty() ? -1 : found[i][0].target, &corners);
    }
    return fps;
}

// The strongest plain peers: ORB 500 per frame, then the nearest two of all the database's own
// features for each (the same features the recogniser searches), Lowe's ratio 0.8, a vote per
// target, and a RANSAC homography (3 px, at least 15 inliers) on the most voted target's matches.
// The search is either a brute-force popcount scan or an LSH index (OpenCV's FLANN, 6 tables,
// multi-probe level 1, keys of 12-24 bits by the database's size).
enum class PeerSearch { Popcount, Lsh };

// Four popcounts a descriptor, compiled for the processor's popcount instruction.
__attribute__((target("popcnt"))) void NearestTwo(const Descriptor& q, const Descriptor* all,
                                                  size_t count, int& best, int& bestDistance,
                                                  int& secondDistance) {
    int d1 = 1 << 20, d2 = 1 << 20, i1 = -1;
    for (size_t i = 0; i < count; ++i) {
        const auto& b = all[i].bits;
        const int d =
            __builtin_popcountll(q.bits[0] ^ b[0]) + __builtin_popcountll(q.bits[1] ^ b[1]) +
            __builtin_popcountll(q.bits[2] ^ b[2]) + __builtin_popcountll(q.bits[3] ^ b[3]);
        if (d < d2) {
            if (d < d1) {
                d2 = d1;
                d1 = d;
                i1 = static_cast<int>(i);
            } else {
                d2 = d;
            }
        }
    }
    best = i1;
    bestDistance = d1;
    secondDistance = d2;
}

struct Peer {
    const TargetDatabase& db;
    PeerSearch search;
    cv::Ptr<cv::ORB> orb = cv::ORB::create(500);
    cv::Ptr<cv::FlannBasedMatcher> lsh;
    double buildSeconds = 0;

    Peer(const TargetDatabase& database, PeerSearch how) : db(database), search(how) {
        if (search == PeerSearch::Lsh) {
            const auto start = Clock::now();
            cv::Mat all(static_cast<int>(db.descriptors().size()), 32, CV_8UC1);
            std::memcpy(all.data, db.descriptors().data(), db.descriptors().size() * 32);
            // Six tables, one probe of the neighbouring buckets, and keys long enough that a
            // bucket holds about 16 features: a tuned index, not a textbook default.
            const int keyBits = std::clamp(
                static_cast<int>(std::lround(std::log2(std::max<double>(all.rows, 16) / 16))), 12,
                24);
            lsh = cv::makePtr<cv::FlannBasedMatcher>(
                cv::makePtr<cv::flann::LshIndexParams>(6, keyBits, 1));
            lsh->add(std::vector<cv::Mat>{all});
            lsh->train();
            buildSeconds = Seconds(start);
        }
    }

    int Recognize(const cv::Mat& gray, Quad& corners) {
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb->detectAndCompute(gray, cv::noArray(), k, d);
        if (d.empty()) {
            return -1;
        }
        std::vector<std::pair<int, int>> matches; // frame feature, database feature
        if (search == PeerSearch::Popcount) {
            const auto& all = db.descriptors();
            for (int i = 0; i < d.rows; ++i) {
                int best = -1, d1 = 0, d2 = 0;
                NearestTwo(Descriptor::FromBytes(d.ptr<uint8_t>(i)), all.data(), all.size(), best,
                           d1, d2);
                if (best >= 0 && d1 < 0.8 * d2) {
                    matches.emplace_back(i, best);
                }
            }
        } else {
            std::vector<std::vector<cv::DMatch>> knn;
            lsh->knnMatch(d, knn, 2);
            for (const auto& m : knn) {
                if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
                    matches.emplace_back(m[0].queryIdx, m[0].trainIdx);
                }
            }
        }
        std::unordered_map<int, int> votes;
        int best = -1, bestVotes = 0;
        for (const auto& [q, f] : matches) {
            const int t = db.featureTargets()[f];
            if (++votes[t] > bestVotes) {
                bestVotes = votes[t];
                best = t;
            }
        }
        if (best < 0 || bestVotes < 15) {
            return -1;
        }
        std::vector<cv::Point2f> src, dst;
        for (const auto& [q, f] : matches) {
            if (db.featureTargets()[f] == best) {
                src.emplace_back(db.positions()[f].u(), db.positions()[f].v());
                dst.push_back(k[q].pt);
            }
        }
        std::vector<uchar> inliers;
        const cv::Mat h = cv::findHomography(src, dst, cv::RANSAC, 3.0, inliers);
        if (h.empty() || cv::countNonZero(inliers) < 15) {
            return -1;
        }
        corners = CornersOf(cv::Matx33d(h));
        return best;
    }
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void EmitSpread(const std::string& bench, const std::string& metric, std::vector<double> values,
                const std::string& unit) {
    std::sort(values.begin(), values.end());
    Emit(bench, metric, values[values.size() / 2], unit);
    Emit(bench, metric + "_min", values.front(), unit);
    Emit(bench, metric + "_max", values.back(), unit);
}

// The recogniser and ORB extraction alternate on the same frames over paired rounds (which goes
// first alternates too), so a busy moment of the machine falls on both; each round gives one
// ratio, and the rounds' min, median and max are printed.
void RecognitionBench(const std::string& name, const TargetDatabase& db,
                      const std::vector<CameraFrame>& frames, int popcountFrames, int lshFrames,
                      int rounds) {
    std::vector<double> orbRates, ourRates, ratios;
    Score ours;
    StepTimes steps;
    for (int round = 0; round < rounds; ++round) {
        Score score;
        double orbFps = 0, oursFps = 0;
        if (round % 2 == 0) {
            orbFps = OrbExtractionFps(frames);
            oursFps = OursFps(db, frames, score, steps);
        } else {
            oursFps = OursFps(db, frames, score, steps);
            orbFps = OrbExtractionFps(frames);
        }
        if (round == 0) {
            ours = score;
        }
        orbRates.push_back(orbFps);
        ourRates.push_back(oursFps);
        ratios.push_back(oursFps / orbFps);
    }
    Emit(name, "rounds", rounds, "rounds");
    EmitSpread(name, "orb500_extraction_fps", orbRates, "frames/s");
    EmitSpread(name, "lumora_fps", ourRates, "frames/s");
    EmitSpread(name, "lumora_vs_orb_extraction", ratios, "ratio");
    Emit(name, "lumora_extract_per_frame", steps.extract / steps.frames, "ms");
    Emit(name, "lumora_search_per_frame", steps.search / steps.frames, "ms");
    Emit(name, "lumora_verify_per_frame", steps.verify / steps.frames, "ms");
    Emit(name, "lumora_align_per_frame", steps.align / steps.frames, "ms");
    Emit(name, "lumora_reference_per_frame", steps.reference / steps.frames, "ms");
    Emit(name, "lumora_candidates_per_frame", steps.candidates / steps.frames, "candidates");
    ours.Emit(name + "_lumora");

    // Each peer once, on the first frames (all of them unless its rate makes that minutes),
    // against one ORB extraction pass on the same frames just before it.
    for (const auto& [search, peerFrames] :
         {std::pair{PeerSearch::Popcount, popcountFrames}, std::pair{PeerSearch::Lsh, lshFrames}}) {
        if (peerFrames <= 0) {
            continue;
        }
        const std::string peerName = search == PeerSearch::Popcount ? "popcount" : "lsh";
        Peer peer(db, search);
        Score score;
        const int n = std::min<int>(peerFrames, static_cast<int>(frames.size()));
        const std::vector<CameraFrame> some(frames.begin(), frames.begin() + n);
        const double orbFps = OrbExtractionFps(some);
        const auto start = Clock::now();
        std::vector<std::pair<int, Quad>> found(n);
        for (int i = 0; i < n; ++i) {
            found[i].first = peer.Recognize(frames[i].pixels, found[i].second);
        }
        const double peerFps = n / Seconds(start);
        for (int i = 0; i < n; ++i) {
            score.Add(*frames[i].groundTruth, found[i].first, &found[i].second);
        }
        Emit(name, peerName + "_frames", n, "frames");
        if (search == PeerSearch::Lsh) {
            Emit(name, "lsh_index_build", peer.buildSeconds, "s");
        }
        Emit(name, peerName + "_fps", peerFps, "frames/s");
        Emit(name, peerName + "_vs_orb_extraction", peerFps / orbFps, "ratio");
        Emit(name, "lumora_vs_" + peerName, Median(ourRates) / peerFps, "ratio");
        score.Emit(name + "_" + peerName);
    }
}

// Re-detection after a loss: the picture is held still, followed, then covered by a hand for
// 12 frames (lost), then seen again. Frames come at the camera's 30 a second in real time and
// the tracker recognises on its own thread, as in the viewer; counted is the number of frames
// from the picture's return until it is found again (0: in the frame it returns in).
void RedetectionBench(const std::vector<TargetSource>& targets,
                      std::shared_ptr<const TargetDatabase> db) {
    SyntheticCameraOptions options;
    options.seed = 91;
    SyntheticCamera camera(options);
    for (const auto& t : targets) {
        camera.AddPicture(t.name, t.image, 0.2);
    }
    VisionTracker tracker(db);
    const auto period = std::chrono::microseconds(static_cast<int64_t>(1e6 / options.fps));
    auto next = Clock::now();
    auto step = [&] {
        CameraFrame frame;
        camera.Read(frame, PixelFormat::Gray8);
        const VisionFrameResult r = tracker.ProcessFrame(frame);
        next += period;
        std::this_thread::sleep_until(next);
        return !r.targets.empty() && IsFoundStatus(r.targets[0].status);
    };
    std::vector<double> delays;
    int lost = 0, missed = 0;
    const int cycles = 8;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        ViewPlacement p;
        p.scale = 0.5 + 0.04 * cycle;
        p.roll = -20 + 6 * cycle;
        p.tiltX = 15;
        camera.ShowAt(cycle % static_cast<int>(targets.size()), p);
        for (int i = 0; i < 30; ++i) {
            step();
        }
        camera.Cover({-0.1f, -0.1f, 1.2f, 1.2f});
        bool found = true;
        for (int i = 0; i < 12; ++i) {
            found = step();
        }
        camera.Uncover();
        lost += !found;
        int delay = 0;
        while (delay < 30 && !step()) {
            ++delay;
        }
        if (delay == 30) {
            ++missed;
        } else {
            delays.push_back(delay);
        }
    }
    Emit("redetection", "cycles", cycles, "cycles");
    Emit("redetection", "lost_while_covered", lost, "cycles");
    Emit("redetection", "not_found_in_30_frames", missed, "cycles");
    if (!delays.empty()) {
        EmitSpread("redetection", "frames_after_return", delays, "frames");
    }
}

void TrackingBench(const std::vector<TargetSource>& targets,
                   std::shared_ptr<const TargetDatabase> db) {
    SyntheticCameraOptions options;
    options.seed = 77;
    // A sweep long enough that at least 301 of its frames hold the whole picture: 300 followed.
    std::vector<CameraFrame> frames;
    for (options.shotFrames = 300; frames.size() < 301;
         options.shotFrames += options.shotFrames / 2) {
        frames.clear();
        SyntheticCamera camera(options);
        for (const auto& t : targets) {
            camera.AddPicture(t.name, t.image, 0.2);
        }
        const int target = 5;
        camera.Show(target, CameraMotion::Sweep);
        for (int i = 0; i < options.shotFrames; ++i) {
            CameraFrame f;
            camera.Read(f, PixelFormat::Gray8);
            if (f.groundTruth->visibleFraction >= 0.999f) {
                frames.push_back(std::move(f));
            }
        }
    }

    // Ours: found on the first frame (not timed), then followed.
    VisionTrackerOptions trackerOptions;
    trackerOptions.recognitionThread = false;
    VisionTracker tracker(db, trackerOptions);
    tracker.ProcessFrame(frames[0]);
    double error = 0;
    int n = 0, lost = 0;
    const auto start = Clock::now();
    std::vector<VisionFrameResult> results;
    for (size_t i = 1; i < frames.size(); ++i) {
        results.push_back(tracker.ProcessFrame(frames[i]));
    }
    const double oursFps = (frames.size() - 1) / Seconds(start);
    for (size_t i = 1; i < frames.size(); ++i) {
        const auto& r = results[i - 1];
        if (r.targets.empty() || !IsFoundStatus(r.targets[0].status)) {
            ++lost;
            continue;
        }
        for (int c = 0; c < 4; ++c) {
            error += cv::norm(r.targets[0].corners[c] - frames[i].groundTruth->corners[c]);
            ++n;
        }
    }

    // Peer: 150 points in the picture on the first frame, optical flow frame to frame.
    const Quad& start0 = frames[0].groundTruth->corners;
    cv::Mat mask = cv::Mat::zeros(frames[0].pixels.size(), CV_8UC1);
    std::vector<cv::Point> poly(start0.begin(), start0.end());
    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
    std::vector<cv::Point2f> origin, points;
    cv::goodFeaturesToTrack(frames[0].pixels, origin, 150, 0.01, 7, mask);
    points = origin;
    double peerError = 0;
    int peerN = 0, peerLost = 0;
    const auto peerStart = Clock::now();
    std::vector<Quad> peerCorners;
    for (size_t i = 1; i < frames.size(); ++i) {
        std::vector<cv::Point2f> next;
        std::vector<uchar> status;
        std::vector<float> err;
        cv::calcOpticalFlowPyrLK(frames[i - 1].pixels, frames[i].pixels, points, next, status, err);
        std::vector<cv::Point2f> from, to;
        for (size_t k = 0; k < next.size(); ++k) {
            if (status[k]) {
                from.push_back(origin[k]);
                to.push_back(next[k]);
            }
        }
        origin = from;
        points = to;
        Quad corners{};
        if (from.size() >= 4) {
            const cv::Mat h = cv::findHomography(from, to, cv::RANSAC, 3.0);
            if (!h.empty()) {
                for (int c = 0; c < 4; ++c) {
                    corners[c] = MapPoint(cv::Matx33d(h), start0[c]);
                }
            }
        }
        peerCorners.push_back(corners);
    }
    const double peerFps = (frames.size() - 1) / Seconds(peerStart);
    for (size_t i = 1; i < frames.size(); ++i) {
        if (peerCorners[i - 1][1] == cv::Point2f()) {
            ++peerLost;
            continue;
        }
        for (int c = 0; c < 4; ++c) {
            peerError += cv::norm(peerCorners[i - 1][c] - frames[i].groundTruth->corners[c]);
            ++peerN;
        }
    }
    Emit("tracking_sweep", "frames", static_cast<double>(frames.size() - 1), "frames");
    Emit("tracking_sweep", "lumora_fps", oursFps, "frames/s");
    Emit("tracking_sweep", "optical_flow_fps", peerFps, "frames/s");
    Emit("tracking_sweep", "lumora_vs_optical_flow", oursFps / peerFps, "ratio");
    Emit("tracking_sweep", "lumora_mean_corner_error", n ? error / n : -1, "px");
    Emit("tracking_sweep", "optical_flow_mean_corner_error", peerN ? peerError / peerN : -1, "px");
    Emit("tracking_sweep", "lumora_lost_frames", lost, "frames");
    Emit("tracking_sweep", "optical_flow_lost_frames", peerLost, "frames");
}

// A database's build time, size and what the size is made of.
void EmitDatabase(const std::string& name, const TargetDatabase& db, double buildSeconds) {
    double references = 0;
    for (const auto& t : db.targets()) {
        references += static_cast<double>(t.referenceImage.size());
    }
    const double n = std::max(1, db.size());
    Emit(name, "build_time", buildSeconds, "s");
    Emit(name, "memory", db.MemoryBytes() / 1e6, "MB");
    Emit(name, "memory_per_target", db.MemoryBytes() / n / 1e3, "KB");
    Emit(name, "features", static_cast<double>(db.descriptors().size()), "features");
    Emit(name, "feature_bytes_per_target",
         static_cast<double>(db.descriptors().size()) *
             (sizeof(Descriptor) + sizeof(FeaturePosition) +
              (db.featureTargets().wide() ? sizeof(uint32_t) : sizeof(uint16_t))) /
             n / 1e3,
         "KB");
    Emit(name, "reference_bytes_per_target", references / n / 1e3, "KB");
    Emit(name, "vocabulary", db.vocabulary().MemoryBytes() / 1e6, "MB");
}

// The database the cloud service holds on one machine. Its pictures are kept as JPEG bytes, as
// they would be read from files, and the build decodes each when its turn comes, on four threads
// with OpenCV's own threads off, so that they never sit decoded in memory together. Making and
// encoding the pictures is not timed.
void LargeBench(int count, int frameCount, int peerFrames, int lshFrames, int rounds) {
    std::vector<std::vector<uint8_t>> encoded(count);
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            cv::imencode(".jpg", PictureGenerator::Picture(1000 + i, {480, 360}), encoded[i],
                         {cv::IMWRITE_JPEG_QUALITY, 95});
        }
    });
    auto picture = [&](int i) { return cv::imdecode(encoded[i], cv::IMREAD_COLOR); };
    cv::setNumThreads(1);
    TargetDatabaseOptions options;
    options.threads = 4;
    const auto start = Clock::now();
    const TargetDatabase db = TargetDatabase::Build(
        count,
        [&](int i) {
            TargetSource s;
            s.name = "target" + std::to_string(i);
            s.image = picture(i);
            return s;
        },
        options);
    const std::string size = std::to_string(count);
    EmitDatabase("database_" + size, db, Seconds(start));
    Emit("database_" + size, "build_threads", options.threads, "threads");
    const auto frames = RecognitionFrames(count, picture, frameCount, 9);
    // The brute-force scan takes seconds a frame here: it sees the first frames of each set.
    RecognitionBench("recognition_" + size, db, frames, peerFrames, lshFrames, rounds);
    const auto hard = RecognitionFrames(count, picture, frameCount, 10, FrameSet::Hard);
    RecognitionBench("recognition_" + size + "_hard", db, hard, peerFrames, lshFrames, rounds);
}

// --- The database at scale (--100k) ---------------------------------------------------------

// Kilobytes of this process's memory: resident now ("VmRSS") or at its most so far ("VmHWM").
double ProcessKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atof(line.c_str() + key.size());
        }
    }
    return -1;
}

// Kilobytes the machine can still give (/proc/meminfo's MemAvailable).
double AvailableKilobytes() {
    std::ifstream in("/proc/meminfo");
    std::string name;
    double value = 0;
    std::string unit;
    while (in >> name >> value >> unit) {
        if (name == "MemAvailable:") {
            return value;
        }
    }
    return -1;
}

// Watches the process's memory while a large build runs: keeps its peak and stops the bench
// (with a line saying why) before it takes more than `limitGb` or leaves the machine, which
// others share, less than `reserveGb`.
class MemoryWatch {
public:
    MemoryWatch(std::string bench, double limitGb, double reserveGb)
        : bench_(std::move(bench)), limitKb_(limitGb * 1024 * 1024),
          reserveKb_(reserveGb * 1024 * 1024), thread_([this] { Run(); }) {}
    ~MemoryWatch() {
        stop_ = true;
        thread_.join();
    }
    double peakMb() const { return std::max(peakKb_.load(), ProcessKilobytes("VmHWM")) / 1024; }

private:
    void Run() {
        while (!stop_) {
            const double rss = ProcessKilobytes("VmRSS");
            peakKb_ = std::max(peakKb_.load(), rss);
            const double available = AvailableKilobytes();
            if (rss > limitKb_ || (available >= 0 && available < reserveKb_)) {
                Emit(bench_, "stopped_at_rss", rss / 1024, "MB");
                Emit(bench_, "stopped_with_available", available / 1024, "MB");
                std::fprintf(stderr,
                             "vision_bench: stopped: %.0f MB resident, %.0f MB left on the "
                             "machine (limit %.0f MB, reserve %.0f MB)\n",
                             rss / 1024, available / 1024, limitKb_ / 1024, reserveKb_ / 1024);
                std::_Exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string bench_;
    double limitKb_, reserveKb_;
    std::atomic<double> peakKb_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One database of `count` generated pictures built on four threads, as the cloud service would
// hold it: its build time (and the part of it spent painting the pictures, which a service
// reading files does not pay), file size, save and load times and peak memory; then the
// recogniser on one thread against ORB-500 extraction, with recall, on both frame sets.
// Before the build a database of 200 of the pictures gives the memory per target, and the
// bench stops there when the whole would not fit. Then the ratings the targets tool gives, timed.
int ScaleBench(int count, int frameCount, int rounds, double limitGb, const std::string& keep) {
    const std::string name = "database_" + std::to_string(count);
    const cv::Size pictureSize(480, 360);
    auto picture = [&](int i) { return PictureGenerator::Picture(1000 + i, pictureSize); };
    cv::setNumThreads(1);
    TargetDatabaseOptions options;
    options.threads = 4;
    {
        const int sample = std::min(count, 200);
        const TargetDatabase small = TargetDatabase::Build(
            sample,
            [&](int i) {
                return TargetSource{"target" + std::to_string(i), picture(i), 0.2, {}};
            },
            options);
        // The build holds every target's features twice while it files them by index cell, and
        // what the allocator keeps of the pictures and their working copies comes on top.
        const double perTarget = double(small.MemoryBytes()) / sample;
        const double expectedGb = perTarget * count * 3 / 1e9;
        Emit(name, "expected_peak_memory", expectedGb * 1e3, "MB");
        if (expectedGb > limitGb) {
            std::fprintf(stderr,
                         "vision_bench: %d targets would take about %.1f GB, more than "
                         "the %.1f GB allowed; not built\n",
                         count, expectedGb, limitGb);
            return 3;
        }
    }
    MemoryWatch watch(name, limitGb, 1.5);
    const std::string file =
        !keep.empty()
            ? keep
            : (std::filesystem::temp_directory_path() /
               ("vision_bench_" + std::to_string(::getpid()) + "_" + std::to_string(count) + ".db"))
                  .string();
    size_t features = 0;
    {
        std::atomic<int64_t> paintingNanoseconds{0};
        std::atomic<int> done{0};
        const auto start = Clock::now();
        const TargetDatabase built = TargetDatabase::Build(
            count,
            [&](int i) {
                const auto painting = Clock::now();
                TargetSource s{"target" + std::to_string(i), picture(i), 0.2, {}};
                paintingNanoseconds +=
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - painting)
                        .count();
                if (const int n = ++done; n % 10000 == 0) {
                    std::fprintf(stderr, "vision_bench: %d of %d pictures, %.0f s, %.0f MB\n", n,
                                 count, Seconds(start), ProcessKilobytes("VmRSS") / 1024);
                }
                return s;
            },
            options);
        const double buildSeconds = Seconds(start);
        EmitDatabase(name, built, buildSeconds);
        Emit(name, "build_threads", options.threads, "threads");
        const double painting = paintingNanoseconds.load() / 1e9 / options.threads;
        Emit(name, "build_time_painting_pictures", painting, "s");
        Emit(name, "build_time_without_painting", buildSeconds - painting, "s");
        Emit(name, "owner_bytes", built.featureTargets().wide() ? 4 : 2, "bytes");
        Emit(name, "peak_memory_after_build", watch.peakMb(), "MB");
        features = built.descriptors().size();
        const auto saving = Clock::now();
        built.Save(file);
        Emit(name, "save_time", Seconds(saving), "s");
        Emit(name, "file_size", std::filesystem::file_size(file) / 1e6, "MB");
        Emit(name, "file_version", built.formatVersion(), "version");
        Emit(name, "peak_memory_after_save", watch.peakMb(), "MB");
    }
    // Recognised among the database as a service would have it: read back from its file.
    const auto loading = Clock::now();
    const TargetDatabase db = TargetDatabase::Load(file);
    Emit(name, "load_time", Seconds(loading), "s");
    if (keep.empty()) {
        std::filesystem::remove(file);
    }
    Emit(name, "loaded_back_whole",
         db.size() == count && db.descriptors().size() == features ? 1 : 0, "bool");
    Emit(name, "peak_memory_after_load", watch.peakMb(), "MB");
    // What the targets tool and the content manager do with every database they build.
    const auto rating = Clock::now();
    const auto ratings = RateTargets(db);
    Emit(name, "rating_time", Seconds(rating), "s");
    Emit(name, "rated_zero",
         static_cast<double>(std::count_if(ratings.begin(), ratings.end(),
                                           [](const TargetRating& r) { return r.rating == 0; })),
         "targets");

    const std::string recognition = "recognition_" + std::to_string(count);
    const auto frames = RecognitionFrames(count, picture, frameCount, 9);
    RecognitionBench(recognition, db, frames, 0, 0, rounds);
    const auto hard = RecognitionFrames(count, picture, frameCount, 10, FrameSet::Hard);
    RecognitionBench(recognition + "_hard", db, hard, 0, 0, rounds);
    Emit(name, "peak_memory", watch.peakMb(), "MB");
    bench::PrintMachine("vision", "end");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false, large = false, largeOnly = false, oursOnly = false, smallOnly = false;
    int scaleTargets = 0;
    std::string keepDatabase;
    double memoryLimitGb = 20;
    int frameCount = 600;
    int peerFrames = 200;
    int rounds = 0;
    auto usage = [] {
        std::fprintf(stderr,
                     "usage: vision_bench [--quick] [--10k] [--10k-only] [--ours-only] "
                     "[--100-only] [--frames N]"
                     " [--peer-frames N] [--rounds N] [--frame-features N] [--frame-levels N]"
                     " [--leaves N] [--targets-per-feature N] [--vote-margin N] [--min-votes N]"
                     " [--candidates N] [--affine-fallback 0|1] [--affine-retry 0|1]"
                     " [--weak-votes N] [--weak-inliers N] [--weak-correlation C]"
                     " [--weak-share S]\n"
                     "       vision_bench --100k | --scale-targets N [--frames N] "
                     "[--memory-limit-gb G]\n"
                     "                    [--keep-database FILE]\n");
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--10k") {
            large = true;
        } else if (arg == "--100k") {
            scaleTargets = 100000;
        } else if (arg == "--scale-targets" && i + 1 < argc) {
            scaleTargets = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--keep-database" && i + 1 < argc) {
            keepDatabase = argv[++i]; // the scale mode's file, kept there for the tools to read
        } else if (arg == "--memory-limit-gb" && i + 1 < argc) {
            memoryLimitGb = std::atof(argv[++i]);
        } else if (arg == "--10k-only") {
            large = true;
            largeOnly = true; // nothing after the 10,000-target figures
        } else if (arg == "--ours-only") {
            oursOnly = true; // the recogniser alone: no peers, no tracking, no re-detection
        } else if (arg == "--frames" && i + 1 < argc) {
            frameCount = std::max(8, std::atoi(argv[++i]));
        } else if (arg == "--peer-frames" && i + 1 < argc) {
            peerFrames = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--diagnose") {
            gDiagnose = true; // the missed frames of every round, one line each
        } else if (arg == "--100-only") {
            smallOnly = true; // neither the 1,000-target database nor its frames
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--frame-features" && i + 1 < argc) {
            gParams.frameFeatures = std::max(50, std::atoi(argv[++i]));
        } else if (arg == "--frame-levels" && i + 1 < argc) {
            gParams.frameLevels = std::clamp(std::atoi(argv[++i]), 1, 12);
        } else if (arg == "--targets-per-feature" && i + 1 < argc) {
            gParams.targetsPerFeature = std::clamp(std::atoi(argv[++i]), 1, 4);
        } else if (arg == "--vote-margin" && i + 1 < argc) {
            gParams.voteMargin = std::clamp(std::atoi(argv[++i]), 0, 64);
        } else if (arg == "--min-votes" && i + 1 < argc) {
            gParams.minVotes = std::clamp(std::atoi(argv[++i]), 3, 100);
        } else if (arg == "--fast-threshold" && i + 1 < argc) {
            gParams.frameFastThreshold = std::clamp(std::atoi(argv[++i]), 1, 100);
        } else if (arg == "--retry-features" && i + 1 < argc) {
            gParams.retryFeatures = std::clamp(std::atoi(argv[++i]), 0, 5000);
        } else if (arg == "--retry-first-level" && i + 1 < argc) {
            gParams.retryFirstLevel = std::clamp(std::atoi(argv[++i]), 0, 8);
        } else if (arg == "--retry-levels" && i + 1 < argc) {
            gParams.retryLevels = std::clamp(std::atoi(argv[++i]), 1, 8);
        } else if (arg == "--retry-threshold" && i + 1 < argc) {
            gParams.retryFastThreshold = std::clamp(std::atoi(argv[++i]), 1, 100);
        } else if (arg == "--max-distance" && i + 1 < argc) {
            gParams.maxDistance = std::clamp(std::atoi(argv[++i]), 20, 128);
        } else if (arg == "--affine-fallback" && i + 1 < argc) {
            gParams.affineFallback = std::atoi(argv[++i]) != 0;
        } else if (arg == "--affine-retry" && i + 1 < argc) {
            gParams.affineRetry = std::atoi(argv[++i]) != 0;
        } else if (arg == "--weak-votes" && i + 1 < argc) {
            gParams.weakVotes = std::clamp(std::atoi(argv[++i]), 0, 100);
        } else if (arg == "--weak-inliers" && i + 1 < argc) {
            gParams.weakInliers = std::clamp(std::atoi(argv[++i]), 4, 100);
        } else if (arg == "--weak-correlation" && i + 1 < argc) {
            gParams.weakCorrelation = std::atof(argv[++i]);
        } else if (arg == "--weak-share" && i + 1 < argc) {
            gParams.weakAlignedShare = std::atof(argv[++i]);
        } else if (arg == "--candidates" && i + 1 < argc) {
            gParams.maxCandidates = std::clamp(std::atoi(argv[++i]), 1, 20);
        } else if (arg == "--leaves" && i + 1 < argc) {
            gParams.leavesPerFeature = std::clamp(std::atoi(argv[++i]), 1, 32);
        } else {
            return usage();
        }
    }
    bench::PrintMachine("vision");
    const int bigCount = quick ? 200 : 1000;
    if (quick) {
        frameCount = std::min(frameCount, 120);
        peerFrames = std::min(peerFrames, 40);
    }
    rounds = rounds > 0 ? rounds : quick ? 3 : 5;
    if (scaleTargets > 0) {
        return ScaleBench(scaleTargets, frameCount, 3, memoryLimitGb, keepDatabase);
    }
    const int allPeerFrames = oursOnly ? 0 : frameCount;
    if (oursOnly) {
        peerFrames = 0;
    }
    if (large) {
        // First, while the machine's cores are free to make the pictures.
        LargeBench(10000, frameCount, std::min(peerFrames, 40),
                   oursOnly ? 0 : std::min(peerFrames, 200), rounds);
        cv::setNumThreads(-1);
        if (largeOnly) {
            bench::PrintMachine("vision", "end");
            return 0;
        }
    }

    const auto all = Targets(smallOnly ? 100 : bigCount);
    const std::vector<TargetSource> hundred(all.begin(), all.begin() + 100);

    auto start = Clock::now();
    auto db100 = std::make_shared<const TargetDatabase>(TargetDatabase::Build(hundred));
    EmitDatabase("database_100", *db100, Seconds(start));
    std::optional<TargetDatabase> dbBig;
    if (!smallOnly) {
        start = Clock::now();
        dbBig = TargetDatabase::Build(all);
        EmitDatabase("database_" + std::to_string(bigCount), *dbBig, Seconds(start));
    }
    if (!oursOnly && !smallOnly) {
        // The same pictures with fine grain all over, as detailed photographs have: the most a
        // picture costs its stored reference.
        std::vector<TargetSource> detailed = all;
        cv::RNG grain(3);
        for (auto& t : detailed) {
            cv::Mat noise(t.image.size(), CV_16SC3);
            grain.fill(noise, cv::RNG::NORMAL, 0, 25);
            cv::Mat image, grainyImage; // new pixels: the copied sources share the originals'
            t.image.convertTo(image, CV_16SC3);
            image += noise;
            image.convertTo(grainyImage, CV_8UC3);
            t.image = grainyImage;
        }
        start = Clock::now();
        const TargetDatabase grainy = TargetDatabase::Build(detailed);
        EmitDatabase("database_" + std::to_string(bigCount) + "_detailed", grainy, Seconds(start));
    }

    // Everything below runs on one thread.
    cv::setNumThreads(1);
    // 600 frames a set, 450 of them with a target. The peers see all of them at 100 targets; at
    // the larger size the brute-force scan takes a fraction of a second a frame, so it sees the
    // first --peer-frames of each set (the LSH index sees them all).
    const std::string bigName = "recognition_" + std::to_string(bigCount);
    const auto frames100 = RecognitionFrames(hundred, frameCount, 5);
    RecognitionBench("recognition_100", *db100, frames100, allPeerFrames, allPeerFrames, rounds);
    const auto hard100 = RecognitionFrames(hundred, frameCount, 7, FrameSet::Hard);
    RecognitionBench("recognition_100_hard", *db100, hard100, allPeerFrames, allPeerFrames, rounds);
    if (dbBig) {
        const auto framesBig = RecognitionFrames(all, frameCount, 6);
        RecognitionBench(bigName, *dbBig, framesBig, peerFrames, allPeerFrames, rounds);
        const auto hardBig = RecognitionFrames(all, frameCount, 8, FrameSet::Hard);
        RecognitionBench(bigName + "_hard", *dbBig, hardBig, peerFrames, allPeerFrames, rounds);
    }
    if (!oursOnly) {
        TrackingBench(hundred, db100);
        RedetectionBench(hundred, db100);
    }
    bench::PrintMachine("vision", "end");
    return 0;
}
