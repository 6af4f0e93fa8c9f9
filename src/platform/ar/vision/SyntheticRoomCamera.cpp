#include "platform/ar/vision/SyntheticRoomCamera.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace lumora {
namespace {

cv::Scalar Bgr(int r, int g, int b) {
    return {static_cast<double>(b), static_cast<double>(g), static_cast<double>(r)};
}

// The wall of the room, 1600 x 1600: floor below, ceiling light above, furniture between.
cv::Mat PaintRoom(uint64_t seed) {
    const int s = 1600;
    cv::Mat room(s, s, CV_8UC3);
    // Wall: warm beige, lit from the window on the left.
    for (int x = 0; x < s; ++x) {
        const double light = 1.0 - 0.25 * x / s;
        cv::line(room, {x, 0}, {x, s - 1},
                 Bgr(static_cast<int>(226 * light), static_cast<int>(210 * light),
                     static_cast<int>(184 * light)));
    }
    // Floor boards and skirting.
    cv::rectangle(room, {0, 1180}, {s, s}, Bgr(128, 86, 52), cv::FILLED);
    for (int y = 1180; y < s; y += 46) {
        cv::line(room, {0, y}, {s, y}, Bgr(100, 66, 40), 2);
    }
    cv::rectangle(room, {0, 1160}, {s, 1180}, Bgr(240, 236, 228), cv::FILLED);
    // Window with sky, a tree and its frame.
    cv::rectangle(room, {120, 300}, {560, 860}, Bgr(150, 200, 240), cv::FILLED);
    cv::circle(room, {300, 760}, 150, Bgr(70, 140, 70), cv::FILLED);
    cv::rectangle(room, {285, 760}, {315, 860}, Bgr(90, 60, 40), cv::FILLED);
    cv::rectangle(room, {120, 300}, {560, 860}, Bgr(250, 250, 250), 18);
    cv::line(room, {340, 300}, {340, 860}, Bgr(250, 250, 250), 12);
    cv::line(room, {120, 580}, {560, 580}, Bgr(250, 250, 250), 12);
    // Door on the right with its handle.
    cv::rectangle(room, {1240, 420}, {1500, 1170}, Bgr(150, 104, 66), cv::FILLED);
    cv::rectangle(room, {1240, 420}, {1500, 1170}, Bgr(90, 60, 36), 10);
    cv::circle(room, {1280, 820}, 14, Bgr(220, 190, 80), cv::FILLED);
    // A framed picture: a red sun over blue hills.
    cv::rectangle(room, {700, 360}, {1080, 640}, Bgr(60, 40, 30), cv::FILLED);
    cv::rectangle(room, {720, 380}, {1060, 620}, Bgr(250, 236, 200), cv::FILLED);
    cv::circle(room, {960, 450}, 40, Bgr(230, 70, 50), cv::FILLED);
    cv::ellipse(room, {820, 640}, {180, 120}, 0, 180, 360, Bgr(60, 90, 170), cv::FILLED);
    cv::ellipse(room, {980, 640}, {140, 90}, 0, 180, 360, Bgr(40, 70, 140), cv::FILLED);
    cv::rectangle(room, {720, 380}, {1060, 620}, Bgr(60, 40, 30), 4);
    // A shelf of books.
    cv::rectangle(room, {660, 860}, {1140, 880}, Bgr(110, 76, 48), cv::FILLED);
    cv::RNG rng(seed);
    for (int x = 672; x < 1120;) {
        const int w = rng.uniform(18, 38);
        const int h = rng.uniform(90, 150);
        const cv::Scalar colour =
            Bgr(rng.uniform(40, 230), rng.uniform(40, 200), rng.uniform(40, 220));
        cv::rectangle(room, {x, 860 - h}, {x + w, 860}, colour, cv::FILLED);
        x += w + rng.uniform(2, 6);
    }
    // A floor lamp between the shelf and the door.
    cv::line(room, {1170, 560}, {1170, 1170}, Bgr(50, 50, 55), 8);
    cv::ellipse(room, {1170, 1170}, {50, 12}, 0, 0, 360, Bgr(50, 50, 55), cv::FILLED);
    const std::vector<cv::Point> shade{{1110, 560}, {1230, 560}, {1200, 470}, {1140, 470}};
    cv::fillConvexPoly(room, shade, Bgr(250, 230, 170));
    // A plant in a pot by the window.
    cv::rectangle(room, {580, 1060}, {660, 1160}, Bgr(180, 90, 60), cv::FILLED);
    for (int i = 0; i < 7; ++i) {
        const double a = CV_PI * (0.15 + 0.7 * i / 6.0);
        cv::ellipse(
            room,
            {620 + static_cast<int>(60 * std::cos(a)), 1060 - static_cast<int>(70 * std::sin(a))},
            {16, 44}, -a * 180 / CV_PI + 90, 0, 360, Bgr(60, 150, 70), cv::FILLED);
    }
    cv::GaussianBlur(room, room, {0, 0}, 1.2);
    return room;
}

} // namespace

SyntheticRoomCamera::SyntheticRoomCamera(SyntheticRoomOptions options)
    : options_(options),
      intrinsics_(PinholeIntrinsics::FromFieldOfView(options.width, options.height, 60)),
      room_(PaintRoom(options.seed)), rng_(options.seed) {}

cv::Mat SyntheticRoomCamera::UprightView(int64_t frameIndex, cv::Size view) const {
    // The hand's sway: a slow pan, a bob and a little roll, each on its own period.
    const double t = static_cast<double>(frameIndex) / options_.fps;
    const double panX = 90.0 * std::sin(2 * CV_PI * t / 7.0);
    const double bobY = 30.0 * std::sin(2 * CV_PI * t / 3.1);
    const double roll = 2.0 * std::sin(2 * CV_PI * t / 5.3);
    // The view covers 1000 room pixels along its shorter side, centred on the face's height.
    const double zoom = std::min(view.width, view.height) / 1000.0;
    const cv::Point2f centre(800.0f + static_cast<float>(panX), 760.0f + static_cast<float>(bobY));
    cv::Mat m = cv::getRotationMatrix2D(centre, roll, zoom);
    m.at<double>(0, 2) += view.width / 2.0 - centre.x;
    m.at<double>(1, 2) += view.height / 2.0 - centre.y;
    cv::Mat out;
    cv::warpAffine(room_, out, m, view, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

bool SyntheticRoomCamera::Read(CameraFrame& frame, PixelFormat format) {
    cv::Mat sensor = UprightView(nextIndex_, {options_.width, options_.height});
    if (options_.noiseSigma > 0) {
        cv::Mat noise(sensor.size(), CV_16SC3);
        rng_.fill(noise, cv::RNG::NORMAL, 0, options_.noiseSigma);
        cv::Mat noisy;
        sensor.convertTo(noisy, CV_16SC3);
        noisy += noise;
        noisy.convertTo(sensor, CV_8UC3);
    }
    frame.index = nextIndex_;
    frame.timestamp = static_cast<double>(nextIndex_) / options_.fps;
    ++nextIndex_;
    frame.format = format;
    frame.pixels = ConvertFromBgr(sensor, format);
    frame.intrinsics = intrinsics_;
    frame.groundTruth.reset();
    return true;
}

} // namespace lumora
