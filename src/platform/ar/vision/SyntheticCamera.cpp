/*
 * Paints camera frames of known pictures over a cluttered background, with the exact pose and
 * homography of each. Pictures are added first, then Show or ShowAt starts a shot, and each Read
 * renders one frame and moves on. Within Render a placement becomes a pose, the pose a homography,
 * and that warps the picture into the frame before light, blur and noise are laid over it. One
 * seeded generator serves both the placements of shots and the noise, so a run repeats only if the
 * calls come in the same order.
 */
#include "platform/ar/vision/SyntheticCamera.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/ar/vision/PictureGenerator.h"

namespace lumora {
namespace {

constexpr double kDeg = CV_PI / 180.0;

cv::Matx33d RotationX(double a) {
    return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
}
cv::Matx33d RotationY(double a) {
    return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
}
cv::Matx33d RotationZ(double a) {
    return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
}

double QuadArea(const std::vector<cv::Point2f>& quad) {
    return std::abs(cv::contourArea(quad));
}

} // namespace

const char* CameraMotionName(CameraMotion motion) {
    switch (motion) {
    case CameraMotion::Still:
        return "still";
    case CameraMotion::Approach:
        return "approach";
    case CameraMotion::Sweep:
        return "sweep";
    case CameraMotion::Tilt:
        return "tilt";
    case CameraMotion::Shake:
        return "shake";
    }
    return "?";
}

// Compares with the names from CameraMotionName, so the spelling lives in one place; a new motion
// must be added both there and to this list. Case matters, and `motion` is left alone when nothing
// matches.
bool ParseCameraMotion(const std::string& text, CameraMotion& motion) {
    for (CameraMotion m : {CameraMotion::Still, CameraMotion::Approach, CameraMotion::Sweep,
                           CameraMotion::Tilt, CameraMotion::Shake}) {
        if (text == CameraMotionName(m)) {
            motion = m;
            return true;
        }
    }
    return false;
}

// The added 1 gives the generator a non-zero state even for seed 0. The plain seed paints the
// background.
SyntheticCamera::SyntheticCamera(SyntheticCameraOptions options)
    : options_(options), intrinsics_(PinholeIntrinsics::FromFieldOfView(
                             options.width, options.height, options.horizontalFov)),
      rng_(options.seed * 0x2545F4914F6CDD1DULL + 1) {
    SetBackground(options.seed);
}

// Keeps the pixel count of width by height but takes the screen's shape. A 1080 by 2400 screen
// with 640 by 480 gives 372 by 826, about the same 307200 pixels. Without a usable screen size the
// given size is returned as it is.
cv::Size FrameSizeForScreen(int screenWidth, int screenHeight, int width, int height) {
    if (screenWidth <= 0 || screenHeight <= 0) {
        return {width, height};
    }
    const double area = static_cast<double>(width) * height;
    const double aspect = static_cast<double>(screenWidth) / screenHeight;
    const auto even = [](double v) {
        return std::max(2, 2 * static_cast<int>(std::lround(v / 2)));
    };
    return {even(std::sqrt(area * aspect)), even(std::sqrt(area / aspect))};
}

// The horizontal field of view is kept, so the intrinsics have to be worked out again. The
// background must match the frame size because Render starts from a copy of it. The previous
// centre is in old pixels and is dropped, or the next frame would get a false motion blur.
void SyntheticCamera::Resize(int width, int height) {
    CV_Assert(width > 0 && height > 0);
    if (width == options_.width && height == options_.height) {
        return;
    }
    options_.width = width;
    options_.height = height;
    intrinsics_ = PinholeIntrinsics::FromFieldOfView(width, height, options_.horizontalFov);
    SetBackground(options_.seed);
    havePrevious_ = false;
}

void SyntheticCamera::SetBackground(uint64_t seed) {
    background_ = PictureGenerator::Clutter(seed, {options_.width, options_.height});
}

// Pictures are appended, so indexes handed out earlier still hold.
int SyntheticCamera::AddPicture(const std::string& name, const cv::Mat& image, double widthMetres) {
    pictures_.push_back(MakePicture(name, image, widthMetres));
    return static_cast<int>(pictures_.size()) - 1;
}

// The index and the name stay, so a shot that is already running simply shows the new image. A bad
// index throws.
void SyntheticCamera::ReplacePicture(int index, const cv::Mat& image, double widthMetres) {
    Picture& picture = pictures_.at(index);
    picture = MakePicture(picture.name, image, widthMetres);
}

SyntheticCamera::Picture SyntheticCamera::MakePicture(const std::string& name, const cv::Mat& image,
                                                      double widthMetres) {
    CV_Assert(!image.empty());
    Picture picture;
    picture.name = name;
    picture.widthMetres = widthMetres;
    cv::Mat bgr;
    if (image.channels() == 1) {
        cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
    } else if (image.channels() == 4) {
        cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    } else {
        // Copied, since a plain assignment would share pixels with the caller's image.
        bgr = image.clone();
    }
    picture.levels.push_back(bgr);
    // Halves until one side is 40 or less: 640 by 480 gives five levels, the last 40 by 30. Render
    // picks among them by apparent size.
    while (picture.levels.back().cols > 40 && picture.levels.back().rows > 40) {
        cv::Mat down;
        cv::pyrDown(picture.levels.back(), down);
        picture.levels.push_back(down);
    }
    return picture;
}

int SyntheticCamera::FindPicture(const std::string& name) const {
    for (size_t i = 0; i < pictures_.size(); ++i) {
        if (pictures_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Restarts the shot clock and forgets the previous centre, so the jump from the last shot is not
// blurred as motion. PlacementAt later replaces or shifts parts of the placement drawn here,
// depending on the motion.
void SyntheticCamera::Show(int index, CameraMotion motion) {
    CV_Assert(index >= 0 && index < pictureCount());
    shown_ = index;
    fixed_ = false;
    motion_ = motion;
    shotFrame_ = 0;
    havePrevious_ = false;
    // Each shot is held a little differently, drawn from the seeded generator.
    fixedPlacement_.centre = {0.5 + rng_.uniform(-0.05, 0.05), 0.5 + rng_.uniform(-0.05, 0.05)};
    fixedPlacement_.scale = rng_.uniform(0.45, 0.6);
    fixedPlacement_.tiltX = rng_.uniform(-15.0, 15.0);
    fixedPlacement_.tiltY = rng_.uniform(-15.0, 15.0);
    fixedPlacement_.roll = rng_.uniform(-10.0, 10.0);
}

// With fixed_ set, PlacementAt returns this placement untouched for every frame, whatever motion_
// still holds.
void SyntheticCamera::ShowAt(int index, const ViewPlacement& placement) {
    CV_Assert(index >= 0 && index < pictureCount());
    shown_ = index;
    fixed_ = true;
    fixedPlacement_ = placement;
    shotFrame_ = 0;
    havePrevious_ = false;
}

void SyntheticCamera::Hide() {
    shown_ = -1;
    havePrevious_ = false;
}

// The region is in normalised picture coordinates, so the finger follows the picture. It stays
// across shots until Uncover.
void SyntheticCamera::Cover(const cv::Rect2f& region) {
    covered_ = true;
    coverRegion_ = region;
}

void SyntheticCamera::Uncover() {
    covered_ = false;
}

// Depends on the frame number and the current settings alone and changes no state, so frames may
// be asked for in any order.
ViewPlacement SyntheticCamera::PlacementAt(int f) const {
    ViewPlacement p = fixedPlacement_;
    if (fixed_) {
        return p;
    }
    if (options_.fitHeldShots && motion_ == CameraMotion::Still && shown_ >= 0) {
        // The picture's height on screen, as a share of the frame's, at most 0.6.
        const cv::Mat& picture = pictures_[shown_].levels[0];
        // Scale is a share of the frame's width, so the height follows from the picture's shape.
        // In a 640 by 480 frame, a picture 400 by 600 at scale 0.5 would stand 480 tall; the limit
        // is 288, and the scale drops to 0.3.
        const double tall = p.scale * options_.width * picture.rows / picture.cols;
        if (tall > 0.6 * options_.height) {
            p.scale *= 0.6 * options_.height / tall;
        }
    }
    const double n = std::max(1, options_.shotFrames);
    // Runs from 0 to 1 over the shot and then stays at 1, so Approach and Sweep stay near their
    // end if more frames are read.
    const double t = std::min(1.0, f / n);
    switch (motion_) {
    case CameraMotion::Still:
        break;
    case CameraMotion::Approach: {
        // Eases in and out, with no speed at either end. Halfway, e is 0.5 and the scale 0.46.
        const double e = t * t * (3 - 2 * t);
        p.scale = 0.12 + (0.8 - 0.12) * e;
        p.centre.x += 0.03 * std::sin(f * 0.07);
        p.centre.y += 0.03 * std::cos(f * 0.05);
        break;
    }
    case CameraMotion::Sweep: {
        p.scale = 0.4;
        // Half the picture's width plus a gap, so that it begins and ends outside the frame: the
        // centre travels from -0.28 to 1.28.
        const double half = 0.5 * p.scale + 0.08;
        p.centre.x = -half + (1 + 2 * half) * t;
        p.centre.y = 0.5 + 0.06 * std::sin(t * CV_PI * 2);
        break;
    }
    case CameraMotion::Tilt: {
        // Uses f / n rather than t, so the swing carries on past the end of the shot. tiltY peaks
        // at 60 degrees after a quarter of it, while tiltX moves at half the rate.
        const double phase = CV_2PI * f / n;
        p.tiltY = 60.0 * std::sin(phase);
        p.tiltX = 20.0 * std::sin(0.5 * phase);
        break;
    }
    case CameraMotion::Shake: {
        // A trembling hand: correlated jitter, each frame's nudge fading over the next few.
        // Stateless, so any frame of the shot can be asked for.
        double dx = 0, dy = 0, dr = 0, dtx = 0, dty = 0, ds = 0, weight = 1;
        // The generator is seeded anew from each frame number, so neighbouring frames share five
        // of their six nudges, with weights 1, 0.6, 0.36 and so on. Early in the shot fewer exist.
        // The draws must keep their order, or a nudge would no longer be the same from one frame
        // to the next.
        for (int j = 0; j < 6 && f - j >= 0; ++j, weight *= 0.6) {
            cv::RNG jitter(options_.seed * 7919 + static_cast<uint64_t>(f - j) * 104729 + 17);
            dx += weight * jitter.gaussian(0.01);
            dy += weight * jitter.gaussian(0.01);
            dr += weight * jitter.gaussian(1.5);
            dtx += weight * jitter.gaussian(2.0);
            dty += weight * jitter.gaussian(2.0);
            ds += weight * jitter.gaussian(0.02);
        }
        p.centre.x += dx;
        p.centre.y += dy;
        p.roll += dr;
        p.tiltX += dtx;
        p.tiltY += dty;
        p.scale *= 1.0 + ds;
        break;
    }
    }
    return p;
}

TargetPose SyntheticCamera::PoseFor(int index, const ViewPlacement& p) const {
    const Picture& picture = pictures_.at(index);
    TargetPose pose;
    // Read from the right: turned about y, then x, and last rolled in the image plane.
    pose.rotation =
        RotationZ(p.roll * kDeg) * RotationX(-p.tiltX * kDeg) * RotationY(-p.tiltY * kDeg);
    // Depth follows from the wanted width on screen, so scale must be above zero. With fx 500, a
    // picture 0.2 m wide and half of a 640 pixel frame, z is 500 * 0.2 / 320 = 0.3125 m.
    const double z = intrinsics_.fx * picture.widthMetres / (p.scale * intrinsics_.width);
    // Turns a share of the frame into pixel coordinates whose whole numbers are pixel centres: 0.5
    // of 640 is 319.5.
    const double u = p.centre.x * intrinsics_.width - 0.5;
    const double v = p.centre.y * intrinsics_.height - 0.5;
    pose.translation = {(u - intrinsics_.cx) / intrinsics_.fx * z,
                        (v - intrinsics_.cy) / intrinsics_.fy * z, z};
    return pose;
}

cv::Matx33d SyntheticCamera::HomographyFor(int index, const TargetPose& pose) const {
    const Picture& picture = pictures_.at(index);
    const double w = picture.widthMetres;
    const double h = w * picture.levels[0].rows / picture.levels[0].cols;
    const cv::Matx33d& r = pose.rotation;
    // The picture lies in the plane z = 0, so the third column of the rotation drops out and a 3
    // by 3 matrix is enough.
    const cv::Matx33d rt(r(0, 0), r(0, 1), pose.translation[0], r(1, 0), r(1, 1),
                         pose.translation[1], r(2, 0), r(2, 1), pose.translation[2]);
    // Takes the unit square to metres about the picture's middle: 0 becomes -w / 2 and 1 becomes w
    // / 2.
    const cv::Matx33d metres(w, 0, -0.5 * w, 0, h, -0.5 * h, 0, 0, 1);
    cv::Matx33d homography = intrinsics_.Matrix() * rt * metres;
    return homography * (1.0 / homography(2, 2));
}

void SyntheticCamera::DrawFinger(cv::Mat& bgr, const cv::Matx33d& h) const {
    const cv::Rect2f& r = coverRegion_;
    const Quad region = {MapPoint(h, {r.x, r.y}), MapPoint(h, {r.x + r.width, r.y}),
                         MapPoint(h, {r.x + r.width, r.y + r.height}),
                         MapPoint(h, {r.x, r.y + r.height})};
    const cv::Point2f tip = MapPoint(h, {r.x + 0.5f * r.width, r.y + 0.5f * r.height});
    const float diagonal =
        std::max(cv::norm(region[0] - region[2]), cv::norm(region[1] - region[3]));
    // A little over half the longer diagonal, so under mild perspective the disc at the tip
    // reaches past the region's corners.
    const float radius = std::max(6.0f, 0.62f * diagonal);
    // The finger reaches in from the bottom of the view, slightly slanted.
    const cv::Point2f base(tip.x + 0.35f * (bgr.rows - tip.y),
                           static_cast<float>(bgr.rows) + 4 * radius);
    const int shades = 6;
    for (int i = 0; i < shades; ++i) {
        // Goes from the full width down to a sixth, each stroke lighter and painted over the last,
        // which rounds the finger. In the opposite order the widest stroke would hide the others.
        const float k = 1.0f - static_cast<float>(i) / shades;
        const cv::Scalar colour(105 + 25 * (1 - k), 135 + 25 * (1 - k), 190 + 30 * (1 - k));
        const int thickness = std::max(1, static_cast<int>(2 * radius * k));
        cv::line(bgr, tip, base, colour, thickness, cv::LINE_AA);
        cv::circle(bgr, tip, std::max(1, static_cast<int>(radius * k)), colour, cv::FILLED,
                   cv::LINE_AA);
    }
    const cv::Point2f towardBase = (base - tip) * (1.0f / static_cast<float>(cv::norm(base - tip)));
    // The nail sits a quarter radius beyond the tip, away from the base, and turns with the
    // finger.
    cv::ellipse(bgr, tip - towardBase * (0.25f * radius),
                cv::Size(static_cast<int>(0.45f * radius), static_cast<int>(0.55f * radius)),
                std::atan2(towardBase.y, towardBase.x) * 180 / CV_PI, 0, 360,
                cv::Scalar(175, 185, 230), cv::FILLED, cv::LINE_AA);
}

// The order follows a real camera: scene, finger, light, motion blur, soft focus, then noise.
// Noise comes last because a blur after it would smooth the grain away.
void SyntheticCamera::Render(cv::Mat& bgr, FrameGroundTruth& truth) {
    bgr = background_.clone();
    truth = FrameGroundTruth{};
    cv::Point2f centre(-1e6f, -1e6f);
    if (shown_ >= 0) {
        const Picture& picture = pictures_[shown_];
        const ViewPlacement placement = PlacementAt(shotFrame_);
        const TargetPose pose = PoseFor(shown_, placement);
        const cv::Matx33d h = HomographyFor(shown_, pose);
        truth.target = shown_;
        truth.targetName = picture.name;
        truth.pose = pose;
        truth.homography = h;
        truth.corners = CornersOf(h);
        std::vector<cv::Point2f> quad(truth.corners.begin(), truth.corners.end());
        const std::vector<cv::Point2f> frameRect = {{-0.5f, -0.5f},
                                                    {bgr.cols - 0.5f, -0.5f},
                                                    {bgr.cols - 0.5f, bgr.rows - 0.5f},
                                                    {-0.5f, bgr.rows - 0.5f}};
        std::vector<cv::Point2f> inside;
        const float overlap = cv::intersectConvexConvex(quad, frameRect, inside);
        // Counts what the frame's edges cut off, not what the finger hides. The floor of 1 avoids
        // dividing by zero when the picture is seen edge-on.
        truth.visibleFraction = static_cast<float>(overlap / std::max(1.0, QuadArea(quad)));
        centre = MapPoint(h, {0.5f, 0.5f});

        if (truth.visibleFraction > 0) {
            // Draw from the level that is just larger than the picture appears, so that the
            // bilinear warp neither aliases nor smears.
            double edge = 0;
            for (int i = 0; i < 4; ++i) {
                edge = std::max(edge, cv::norm(truth.corners[i] - truth.corners[(i + 1) % 4]));
            }
            size_t level = 0;
            // Stops at the smallest level whose longer side still reaches the longest edge on
            // screen: with sides 640, 320 and 160, an edge of 300 takes 320. A picture seen larger
            // than its original uses level 0.
            while (level + 1 < picture.levels.size() &&
                   std::max(picture.levels[level + 1].cols, picture.levels[level + 1].rows) >=
                       edge) {
                ++level;
            }
            const cv::Mat& source = picture.levels[level];
            const cv::Matx33d hp =
                h * PyramidToNormalised(static_cast<int>(level), picture.levels[0].size());
            cv::Mat warped, alpha;
            // Here the matrix leads from picture to frame, so OpenCV inverts it itself. Replicated
            // borders keep black from bleeding into the edge pixels; the softened edge comes from
            // alpha alone.
            cv::warpPerspective(source, warped, hp, bgr.size(), cv::INTER_LINEAR,
                                cv::BORDER_REPLICATE);
            const cv::Mat ones(source.size(), CV_8UC1, cv::Scalar(255));
            cv::warpPerspective(ones, alpha, hp, bgr.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                                cv::Scalar(0));
            for (int y = 0; y < bgr.rows; ++y) {
                auto* out = bgr.ptr<cv::Vec3b>(y);
                const auto* in = warped.ptr<cv::Vec3b>(y);
                const uchar* a = alpha.ptr<uchar>(y);
                for (int x = 0; x < bgr.cols; ++x) {
                    if (a[x] == 0) {
                        continue;
                    }
                    const int k = a[x];
                    for (int c = 0; c < 3; ++c) {
                        // Adding 127 rounds the division, and an alpha of 255 gives back the
                        // picture's value exactly.
                        out[x][c] =
                            static_cast<uchar>((in[x][c] * k + out[x][c] * (255 - k) + 127) / 255);
                    }
                }
            }
            if (covered_) {
                DrawFinger(bgr, h);
                truth.covered = true;
            }
        }
    }

    // Light runs on the overall frame count, so it carries on smoothly when a new shot resets
    // shotFrame_.
    const double t = static_cast<double>(nextIndex_) / options_.fps;
    if (options_.lightingChanges) {
        // A slow gain drift over time and a light that falls off across the desk.
        const double gain = 1.0 + 0.2 * std::sin(CV_2PI * t / 5.0 + options_.seed % 7);
        const double gx = 0.25 * std::sin(0.3 * t + 1.0);
        const double gy = 0.15 * std::cos(0.2 * t);
        cv::Mat wide;
        // Floats hold products above 255 until the final conversion, which adds a drift of up to 6
        // grey levels and clips once.
        bgr.convertTo(wide, CV_32FC3);
        for (int y = 0; y < wide.rows; ++y) {
            auto* row = wide.ptr<cv::Vec3f>(y);
            // Ranges from about -0.5 to 0.5, so the slope of 0.15 changes the light by at most 7.5
            // percent at the top and bottom.
            const double fy = (y - 0.5 * wide.rows) / wide.rows;
            for (int x = 0; x < wide.cols; ++x) {
                const double fx = (x - 0.5 * wide.cols) / wide.cols;
                const float g = static_cast<float>(gain * (1.0 + gx * fx + gy * fy));
                row[x] *= g;
            }
        }
        wide.convertTo(bgr, CV_8UC3, 1.0, 6.0 * std::sin(0.7 * t));
    }
    if (options_.motionBlur && havePrevious_ && shown_ >= 0) {
        const cv::Point2f move = centre - previousCentre_;
        const double length = 0.5 * cv::norm(move); // the shutter is open half the frame time
        // Short moves would hardly show, and very long ones are left sharp. A move of 10 pixels
        // gives a streak of 5.
        if (length > 1.5 && length < 60) {
            // Rounded up and made odd so that the kernel has a centre pixel: 7.2 becomes 8, then
            // 9.
            const int size = static_cast<int>(std::ceil(length)) | 1;
            cv::Mat kernel = cv::Mat::zeros(size, size, CV_32F);
            const cv::Point2f d = move * static_cast<float>(1.0 / cv::norm(move));
            const cv::Point2f mid(0.5f * (size - 1), 0.5f * (size - 1));
            cv::line(kernel, mid - d * static_cast<float>(0.5 * length),
                     mid + d * static_cast<float>(0.5 * length), cv::Scalar(1), 1, cv::LINE_AA);
            // Weights that add up to 1 keep the brightness. The whole frame is smeared, background
            // included.
            kernel /= cv::sum(kernel)[0];
            cv::filter2D(bgr, bgr, -1, kernel);
        }
    }
    if (options_.blurSigma > 0) {
        cv::GaussianBlur(bgr, bgr, {0, 0}, options_.blurSigma);
    }
    if (options_.noiseSigma > 0) {
        // Signed 16-bit values hold negative noise and sums beyond 255; the conversion back clips
        // them.
        cv::Mat noise(bgr.size(), CV_16SC3);
        rng_.fill(noise, cv::RNG::NORMAL, 0, options_.noiseSigma);
        cv::Mat wide;
        bgr.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(bgr, CV_8UC3);
    }
    // Kept for the next frame's blur, which needs a picture in both frames.
    previousCentre_ = centre;
    havePrevious_ = shown_ >= 0;
}

// The timestamp comes from the frame number and not from a clock, so runs are repeatable. Both
// counters move after rendering, which makes the first frame of a shot number 0.
bool SyntheticCamera::Read(CameraFrame& frame, PixelFormat format) {
    cv::Mat bgr;
    FrameGroundTruth truth;
    Render(bgr, truth);
    frame.index = nextIndex_;
    frame.timestamp = static_cast<double>(nextIndex_) / options_.fps;
    frame.format = format;
    frame.pixels = ConvertFromBgr(bgr, format);
    frame.intrinsics = intrinsics_;
    frame.groundTruth = truth;
    ++nextIndex_;
    ++shotFrame_;
    return true;
}

} // namespace lumora
