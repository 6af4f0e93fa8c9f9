/*
 * Paints random but repeatable pictures and cluttered backgrounds, layer by layer onto one BGR
 * image. Each public call seeds a single cv::RNG from the caller's seed and hands it through the
 * painting steps, so the order of the draws is part of the result: adding, removing or moving one
 * changes everything painted after it. Clutter also calls Picture for the stray prints it pastes
 * in, each with a generator of its own.
 */
#include "platform/ar/vision/PictureGenerator.h"

#include <algorithm>
#include <string>

#include <opencv2/imgproc.hpp>

namespace lumora {
namespace {

// Scrambles a seed so that neighbouring seeds such as 1 and 2 start unrelated random streams. Each
// step can be undone modulo 2^64, so different inputs never give the same output; the overflow in
// the products is intended.
uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

cv::Scalar RandomColour(cv::RNG& rng) {
    return {rng.uniform(0.0, 255.0), rng.uniform(0.0, 255.0), rng.uniform(0.0, 255.0)};
}

void Gradient(cv::Mat& image, cv::RNG& rng) {
    const cv::Scalar a = RandomColour(rng);
    const cv::Scalar b = RandomColour(rng);
    const double angle = rng.uniform(0.0, CV_2PI);
    const double dx = std::cos(angle);
    const double dy = std::sin(angle);
    // The image's extent along the gradient's direction, so t goes from 0 at one corner to 1 at
    // the opposite one. With angle 0 and 400 columns, span is 400, x = 0 gives t = 0 and x = 200
    // gives 0.5.
    const double span = std::abs(dx) * image.cols + std::abs(dy) * image.rows;
    for (int y = 0; y < image.rows; ++y) {
        auto* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.cols; ++x) {
            double t = ((x - 0.5 * image.cols) * dx + (y - 0.5 * image.rows) * dy) / span + 0.5;
            t = std::clamp(t, 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                row[x][c] = cv::saturate_cast<uchar>(a[c] * (1 - t) + b[c] * t);
            }
        }
    }
}

// Soft colour clouds: a coarse random image blown up smoothly and blended in.
void Clouds(cv::Mat& image, cv::RNG& rng, double strength) {
    // The upper bound of an integer uniform is exclusive, here and below: 3 to 7 cells.
    const int cells = rng.uniform(3, 8);
    // Columns follow the aspect ratio so that the clouds come out roughly round: 4 cells on a 600
    // x 400 image make 4 rows by 7 columns. The + 1 keeps at least one column for very narrow
    // images.
    cv::Mat coarse(cells, cells * image.cols / std::max(1, image.rows) + 1, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::resize(coarse, smooth, image.size(), 0, 0, cv::INTER_CUBIC);
    cv::addWeighted(image, 1.0 - strength, smooth, strength, 0, image);
}

void Shapes(cv::Mat& image, cv::RNG& rng, int count, double sizeScale) {
    const int s = std::min(image.cols, image.rows);
    for (int i = 0; i < count; ++i) {
        // Each shape is drawn opaque on a copy, then blended back with alpha. Outside the shape
        // both images are equal, so the blend leaves those pixels as they were.
        cv::Mat layer = image.clone();
        const cv::Point c(rng.uniform(0, image.cols), rng.uniform(0, image.rows));
        // Sized by the shorter side: at 300 pixels and scale 1 the radius is 6 to 53. The floor of
        // 3 keeps shapes visible on tiny pictures.
        const int r = std::max(3, static_cast<int>(rng.uniform(0.02, 0.18) * s * sizeScale));
        const cv::Scalar colour = RandomColour(rng);
        // One shape in three is an outline 1 to 4 pixels wide; the others are filled.
        const int thickness = rng.uniform(0, 3) == 0 ? rng.uniform(1, 5) : cv::FILLED;
        switch (rng.uniform(0, 5)) {
        case 0:
            cv::circle(layer, c, r, colour, thickness, cv::LINE_AA);
            break;
        case 1:
            cv::ellipse(layer, c, {r, std::max(2, r / rng.uniform(1, 4))}, rng.uniform(0, 180), 0,
                        360, colour, thickness, cv::LINE_AA);
            break;
        case 2:
            cv::rectangle(layer, c, c + cv::Point(r, rng.uniform(r / 3 + 1, 2 * r)), colour,
                          thickness, cv::LINE_AA);
            break;
        case 3: {
            std::vector<cv::Point> poly;
            const int n = rng.uniform(3, 7);
            for (int k = 0; k < n; ++k) {
                // Corners go round the centre in order. Even with 6 corners, 1.047 rad apart, two
                // neighbours close up by at most 0.8 rad, so the jitter does not swap them.
                const double a = CV_2PI * k / n + rng.uniform(-0.4, 0.4);
                const double rr = r * rng.uniform(0.5, 1.2);
                poly.emplace_back(c.x + static_cast<int>(rr * std::cos(a)),
                                  c.y + static_cast<int>(rr * std::sin(a)));
            }
            if (thickness == cv::FILLED) {
                cv::fillPoly(layer, std::vector<std::vector<cv::Point>>{poly}, colour, cv::LINE_AA);
            } else {
                cv::polylines(layer, poly, true, colour, thickness, cv::LINE_AA);
            }
            break;
        }
        default:
            cv::line(layer, c,
                     c + cv::Point(rng.uniform(-2 * r, 2 * r), rng.uniform(-2 * r, 2 * r)), colour,
                     rng.uniform(1, 6), cv::LINE_AA);
            break;
        }
        const double alpha = rng.uniform(0.45, 1.0);
        cv::addWeighted(layer, alpha, image, 1.0 - alpha, 0, image);
    }
}

// Lines of pseudo-words, the look of a caption or a price list.
void TextLines(cv::Mat& image, cv::RNG& rng, int lines) {
    static const int fonts[] = {cv::FONT_HERSHEY_SIMPLEX, cv::FONT_HERSHEY_DUPLEX,
                                cv::FONT_HERSHEY_COMPLEX, cv::FONT_HERSHEY_TRIPLEX,
                                cv::FONT_HERSHEY_SCRIPT_SIMPLEX};
    const int s = std::min(image.cols, image.rows);
    for (int i = 0; i < lines; ++i) {
        std::string text;
        const int words = rng.uniform(1, 5);
        for (int w = 0; w < words; ++w) {
            const int letters = rng.uniform(2, 8);
            for (int k = 0; k < letters; ++k) {
                // Out of ten characters about seven are lower case, two upper case and one a
                // digit.
                const int kind = rng.uniform(0, 10);
                text += kind < 7   ? static_cast<char>('a' + rng.uniform(0, 26))
                        : kind < 9 ? static_cast<char>('A' + rng.uniform(0, 26))
                                   : static_cast<char>('0' + rng.uniform(0, 10));
            }
            text += ' ';
        }
        // Scales with the shorter side, so text takes up a similar share of a small and a large
        // picture.
        const double scale = rng.uniform(0.25, 1.1) * s / 300.0;
        const int thickness = std::max(1, static_cast<int>(scale * rng.uniform(1.0, 2.5)));
        // The origin is the left end of the baseline; it may lie up to a quarter of the width
        // outside, which cuts off the start of some lines.
        const cv::Point origin(rng.uniform(-image.cols / 4, image.cols),
                               rng.uniform(image.rows / 12, image.rows));
        cv::putText(image, text, origin, fonts[rng.uniform(0, 5)], scale, RandomColour(rng),
                    thickness, cv::LINE_AA);
    }
}

void Grain(cv::Mat& image, cv::RNG& rng, double sigma) {
    // Signed 16-bit, because half the noise is negative and sums can leave 0 to 255. The
    // conversion back saturates: 250 + 12 becomes 255 and 3 - 8 becomes 0.
    cv::Mat noise(image.size(), CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat wide;
    image.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(image, CV_8UC3);
}

} // namespace

cv::Mat PictureGenerator::Picture(uint64_t seed, cv::Size size, double grain) {
    // The constant differs from the one in Clutter, so the same seed gives the two unrelated
    // streams.
    cv::RNG rng(Mix(seed ^ 0x5a17c0ffeeULL));
    cv::Mat image(size, CV_8UC3);
    Gradient(image, rng);
    Clouds(image, rng, rng.uniform(0.2, 0.6));
    Shapes(image, rng, rng.uniform(25, 45), 1.0);
    TextLines(image, rng, rng.uniform(4, 9));
    Shapes(image, rng, rng.uniform(8, 16), 0.5);
    // Softens the drawn edges. Grain has to come afterwards, or the blur would smooth it away.
    cv::GaussianBlur(image, image, {3, 3}, 0.6);
    if (grain > 0) {
        Grain(image, rng, grain);
    }
    return image;
}

cv::Mat PictureGenerator::Clutter(uint64_t seed, cv::Size size) {
    cv::RNG rng(Mix(seed ^ 0xc1077e7ULL));
    cv::Mat image(size, CV_8UC3);
    Gradient(image, rng);
    Clouds(image, rng, 0.5);
    // Faint wood-grain or fabric stripes.
    const int stripes = rng.uniform(4, 12);
    // Stripes go on a copy that is blended in at 0.4, which keeps them faint.
    cv::Mat grain = image.clone();
    for (int i = 0; i < stripes; ++i) {
        const int y = rng.uniform(0, size.height);
        cv::line(grain, {0, y}, {size.width, y + rng.uniform(-40, 40)},
                 RandomColour(rng) * 0.3 + cv::Scalar(90, 90, 90), rng.uniform(1, 3), cv::LINE_AA);
    }
    cv::addWeighted(grain, 0.4, image, 0.6, 0, image);
    // Stray prints: pictures that are not targets, each partly hidden by the next.
    const int prints = rng.uniform(2, 5);
    for (int i = 0; i < prints; ++i) {
        const cv::Size ps(rng.uniform(size.width / 6, size.width / 3),
                          rng.uniform(size.height / 6, size.height / 3));
        // Derived from the scene's seed and i, so prints repeat with the scene. At most 4 prints
        // against a step of 31 keeps neighbouring scenes apart: seed 1 uses 31 to 34, seed 2
        // starts at 62.
        const cv::Mat print = Picture((1ULL << 40) + Mix(seed * 31 + i), ps);
        cv::Point2f src[3] = {{0, 0}, {float(ps.width), 0}, {0, float(ps.height)}};
        const cv::Point2f at(rng.uniform(0.0f, float(size.width)),
                             rng.uniform(0.0f, float(size.height)));
        const float a = rng.uniform(-0.6f, 0.6f);
        // Perpendicular unit vectors: the print is turned by up to 0.6 rad and moved, but keeps
        // its size and shape.
        const cv::Point2f ex(std::cos(a), std::sin(a));
        const cv::Point2f ey(-std::sin(a), std::cos(a));
        cv::Point2f dst[3] = {at, at + ex * float(ps.width), at + ey * float(ps.height)};
        const cv::Mat m = cv::getAffineTransform(src, dst);
        // BORDER_TRANSPARENT leaves pixels outside the print as they are, so the background and
        // earlier prints survive there. This relies on `image` already having this size and the
        // print's type.
        cv::warpAffine(print, image, m, size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
    // Painted after the prints, so shapes and text can cover parts of them too.
    Shapes(image, rng, rng.uniform(15, 30), 1.4);
    TextLines(image, rng, rng.uniform(2, 6));
    cv::GaussianBlur(image, image, {3, 3}, 0.8);
    Grain(image, rng, 2.0);
    return image;
}

} // namespace lumora
