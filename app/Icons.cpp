/*
 * Draws icons and rounded boxes as 8-bit coverage masks and turns them into white sprites whose
 * alpha is that coverage. A request first looks in a map kept for the life of the process; on a
 * miss the shape is drawn on an oversized canvas, shrunk by area averaging and copied into a
 * texture. Icons take their mask from the same function that hands out raw coverage, while rounded
 * boxes draw on a canvas of their own proportions.
 */
#include "Icons.h"

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace lumora::app {
namespace {

// Shapes are drawn four times larger than their sprite and scaled down by area, which gives
// smooth edges; coordinates are fractions of the icon's side, y running down.
constexpr int kSupersample = 4;
// Four bits give 16 steps per canvas pixel. Points and radii must be multiplied by 16 to match the
// shift passed to OpenCV, but stroke widths must not, because OpenCV takes thickness in whole
// pixels.
constexpr int kShift = 4; // sub-pixel bits of OpenCV's drawing calls
constexpr double kPi = 3.14159265358979323846;

// A mask that starts at 0 and is painted with 255, or with 0 to cut holes. Later calls overwrite
// earlier ones, so a cut must follow the shape it goes through, and anything meant to show inside
// the hole must follow the cut.
class Canvas {
public:
    explicit Canvas(int size) : side_(size), mat_(size, size, CV_8UC1, cv::Scalar(0)) {}
    // A wider or taller canvas: coordinates stay fractions of its height.
    Canvas(int width, int height) : side_(height), mat_(height, width, CV_8UC1, cv::Scalar(0)) {}

    // Both axes scale by the height, so shapes keep their proportions on a wide canvas. On a
    // 512-pixel icon canvas 0.5 becomes 0.5 * 512 * 16 = 4096, which OpenCV reads as pixel 256.
    cv::Point P(double x, double y) const {
        const double scale = side_ * (1 << kShift);
        return {static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(y * scale))};
    }
    // Stroke widths round to whole canvas pixels and never fall below one, so a thin line still
    // shows on a tiny canvas: 0.075 of 512 is 38.4, drawn as 38.
    int Px(double length) const {
        return std::max(1, static_cast<int>(std::lround(length * side_)));
    }
    // Carries the sub-pixel bits like the centre does, since OpenCV applies one shift to both.
    int R(double radius) const {
        return static_cast<int>(std::lround(radius * side_ * (1 << kShift)));
    }

    void Line(double x0, double y0, double x1, double y1, double width, bool on = true) {
        cv::line(mat_, P(x0, y0), P(x1, y1), Ink(on), Px(width), cv::LINE_AA, kShift);
    }
    void Polyline(const std::vector<std::pair<double, double>>& points, double width,
                  bool closed = false, bool on = true) {
        std::vector<cv::Point> pts;
        for (const auto& [x, y] : points) {
            pts.push_back(P(x, y));
        }
        cv::polylines(mat_, pts, closed, Ink(on), Px(width), cv::LINE_AA, kShift);
    }
    void Fill(const std::vector<std::pair<double, double>>& points, bool on = true) {
        std::vector<cv::Point> pts;
        for (const auto& [x, y] : points) {
            pts.push_back(P(x, y));
        }
        // fillPoly takes a list of contours; this is a list of one, closed by OpenCV from the last
        // point to the first.
        cv::fillPoly(mat_, std::vector<std::vector<cv::Point>>{pts}, Ink(on), cv::LINE_AA, kShift);
    }
    void Disc(double x, double y, double r, bool on = true) {
        cv::circle(mat_, P(x, y), R(r), Ink(on), cv::FILLED, cv::LINE_AA, kShift);
    }
    void Ring(double x, double y, double r, double width, bool on = true) {
        cv::circle(mat_, P(x, y), R(r), Ink(on), Px(width), cv::LINE_AA, kShift);
    }
    // An arc of a circle, angles in degrees clockwise from the right (y runs down).
    void Arc(double x, double y, double r, double from, double to, double width) {
        cv::ellipse(mat_, P(x, y), cv::Size(R(r), R(r)), 0.0, from, to, Ink(true), Px(width),
                    cv::LINE_AA, kShift);
    }
    // The radius must be at most half the shorter side: beyond that x0 + radius passes x1 -
    // radius, or the same in y, and the bars turn inside out.
    void Box(double x0, double y0, double x1, double y1, double radius, bool on = true) {
        // A rounded rectangle: two crossing bars and four corner discs.
        Fill({{x0 + radius, y0}, {x1 - radius, y0}, {x1 - radius, y1}, {x0 + radius, y1}}, on);
        Fill({{x0, y0 + radius}, {x1, y0 + radius}, {x1, y1 - radius}, {x0, y1 - radius}}, on);
        // At radius 0 each bar is already the whole rectangle, so there are no corners to round.
        if (radius > 0.0) {
            Disc(x0 + radius, y0 + radius, radius, on);
            Disc(x1 - radius, y0 + radius, radius, on);
            Disc(x0 + radius, y1 - radius, radius, on);
            Disc(x1 - radius, y1 - radius, radius, on);
        }
    }
    // The stroke lies wholly inside the given bounds. The middle is erased, not left alone, so
    // contents have to be drawn afterwards.
    void BoxOutline(double x0, double y0, double x1, double y1, double radius, double width) {
        Box(x0, y0, x1, y1, radius);
        // The inner radius shrinks by the stroke to keep the band even round the corner: 0.2 with
        // a 0.06 stroke leaves 0.14. A stroke wider than the radius, such as 0.06 against 0.03,
        // gives a square inner corner.
        Box(x0 + width, y0 + width, x1 - width, y1 - width, std::max(0.0, radius - width), false);
    }
    // A chevron pointing along the angle (degrees, 0 to the right, 90 down).
    void Chevron(double x, double y, double size, double angle, double width) {
        const double a = angle * kPi / 180.0;
        const double back = 0.5 * size;
        // Rotates a point given along and across the pointing direction, then moves it to (x, y).
        // With y running down, 90 degrees sends "along" downwards.
        auto at = [&](double along, double across) {
            return std::pair{x + along * std::cos(a) - across * std::sin(a),
                             y + along * std::sin(a) + across * std::cos(a)};
        };
        // The tip lies a quarter of the size ahead of (x, y) and the arm ends a quarter behind,
        // which centres the chevron on the point. For the right arrow, x 0.48 and size 0.44 put
        // the tip at 0.59 and the arm ends at 0.37, with y from 0.28 to 0.72.
        const auto tip = at(0.25 * size, 0.0);
        const auto left = at(-back + 0.25 * size, -back);
        const auto right = at(-back + 0.25 * size, back);
        Polyline({left, tip, right}, width);
    }

    const cv::Mat& mat() const { return mat_; }

private:
    static cv::Scalar Ink(bool on) { return cv::Scalar(on ? 255 : 0); }

    // The height in canvas pixels, the unit of every coordinate, radius and width; a wide canvas
    // therefore has x running past 1.
    int side_;
    cv::Mat mat_;
};

// Expects an empty canvas, as it adds to what is there. The switch has no default: an enumerator
// without a case would leave the mask at 0 and give a fully transparent sprite.
void Draw(Icon icon, Canvas& c) {
    constexpr double w = 0.075; // the common stroke
    switch (icon) {
    case Icon::Menu:
        for (double y : {0.3, 0.5, 0.7}) {
            c.Line(0.22, y, 0.78, y, w);
        }
        break;
    case Icon::QR: {
        // One corner square of the code: a 0.3 frame with a 0.06 stroke, a gap of 0.04, then a
        // solid 0.1 centre. The centre comes second because the outline clears its inside.
        auto finder = [&](double x, double y) {
            c.BoxOutline(x, y, x + 0.3, y + 0.3, 0.03, 0.06);
            c.Box(x + 0.1, y + 0.1, x + 0.2, y + 0.2, 0.0);
        };
        finder(0.14, 0.14);
        finder(0.56, 0.14);
        finder(0.14, 0.56);
        // The side of one cell; indices 0 to 3 fill the free corner from 0.56 to 0.9.
        const double m = 0.085;
        for (auto [i, j] :
             {std::pair{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}, {3, 1}, {3, 3}, {1, 3}}) {
            const double x = 0.56 + i * m;
            const double y = 0.56 + j * m;
            c.Box(x, y, x + m, y + m, 0.0);
        }
        break;
    }
    case Icon::Camera:
        c.Box(0.12, 0.3, 0.88, 0.8, 0.08);
        c.Box(0.34, 0.2, 0.6, 0.34, 0.04);
        // Cutting a 0.19 disc and refilling 0.12 leaves a dark ring 0.07 wide round the lens.
        c.Disc(0.5, 0.55, 0.19, false);
        c.Disc(0.5, 0.55, 0.12);
        c.Disc(0.76, 0.4, 0.035, false);
        break;
    case Icon::Record:
        c.Ring(0.5, 0.5, 0.36, 0.06);
        c.Disc(0.5, 0.5, 0.24);
        break;
    case Icon::Stop:
        c.Box(0.28, 0.28, 0.72, 0.72, 0.06);
        break;
    case Icon::Rotate:
        // A phone outline and an arrow turning around it.
        c.BoxOutline(0.38, 0.26, 0.62, 0.74, 0.04, 0.05);
        c.Arc(0.5, 0.5, 0.38, 200.0, 330.0, w);
        c.Arc(0.5, 0.5, 0.38, 20.0, 150.0, w);
        // The first arc ends at 330 degrees, about (0.83, 0.31), where the base of this head sits.
        // The second head is the same triangle turned half round the centre, (x, y) becoming (1 -
        // x, 1 - y).
        c.Fill({{0.87, 0.42}, {0.76, 0.33}, {0.95, 0.31}});
        c.Fill({{0.13, 0.58}, {0.24, 0.67}, {0.05, 0.69}});
        break;
    case Icon::Close:
        c.Line(0.28, 0.28, 0.72, 0.72, 0.085);
        c.Line(0.72, 0.28, 0.28, 0.72, 0.085);
        break;
    case Icon::About:
        c.Ring(0.5, 0.5, 0.38, 0.065);
        c.Disc(0.5, 0.31, 0.055);
        c.Line(0.5, 0.45, 0.5, 0.7, 0.085);
        break;
    case Icon::History:
        c.Arc(0.5, 0.52, 0.34, -60.0, 200.0, 0.065);
        // Sits over the arc's end at 200 degrees, about (0.18, 0.40), pointing down. The arc
        // leaves the 100 degrees at the upper left open.
        c.Fill({{0.13, 0.36}, {0.3, 0.36}, {0.2, 0.52}});
        c.Line(0.5, 0.52, 0.5, 0.32, 0.065);
        c.Line(0.5, 0.52, 0.64, 0.62, 0.065);
        break;
    case Icon::Home:
        c.Polyline({{0.16, 0.5}, {0.5, 0.2}, {0.84, 0.5}}, w);
        c.Polyline({{0.27, 0.44}, {0.27, 0.8}, {0.73, 0.8}, {0.73, 0.44}}, w);
        c.Box(0.43, 0.58, 0.57, 0.8, 0.02);
        break;
    case Icon::Social:
        c.Box(0.14, 0.2, 0.86, 0.66, 0.12);
        c.Fill({{0.3, 0.6}, {0.48, 0.6}, {0.26, 0.82}});
        for (double x : {0.33, 0.5, 0.67}) {
            c.Disc(x, 0.43, 0.05, false);
        }
        break;
    case Icon::Settings: {
        // Eight teeth, 45 degrees apart, reach from 0.2 to 0.4 from the centre. The 0.3 disc then
        // hides their inner ends, so 0.1 of each stands out, and the hole is cut last.
        for (int k = 0; k < 8; ++k) {
            const double a = k * kPi / 4.0;
            const double ca = std::cos(a);
            const double sa = std::sin(a);
            auto at = [&](double along, double across) {
                return std::pair{0.5 + along * ca - across * sa, 0.5 + along * sa + across * ca};
            };
            c.Fill({at(0.2, -0.07), at(0.4, -0.055), at(0.4, 0.055), at(0.2, 0.07)});
        }
        c.Disc(0.5, 0.5, 0.3);
        c.Disc(0.5, 0.5, 0.12, false);
        break;
    }
    case Icon::HowTo:
        // An open book.
        c.Fill({{0.12, 0.26}, {0.47, 0.32}, {0.47, 0.8}, {0.12, 0.74}});
        c.Fill({{0.88, 0.26}, {0.53, 0.32}, {0.53, 0.8}, {0.88, 0.74}});
        for (double y : {0.42, 0.54}) {
            c.Line(0.2, y, 0.39, y + 0.03, 0.03, false);
            c.Line(0.8, y, 0.61, y + 0.03, 0.03, false);
        }
        break;
    case Icon::Marker:
        // A printed picture with the corner marks a scanner looks for.
        for (auto [x, y, dx, dy] : {std::tuple{0.14, 0.14, 1.0, 1.0},
                                    {0.86, 0.14, -1.0, 1.0},
                                    {0.14, 0.86, 1.0, -1.0},
                                    {0.86, 0.86, -1.0, -1.0}}) {
            // dx and dy point from the corner into the picture, so one formula serves all four: at
            // x 0.86 with dx -1 the arm runs back to 0.66.
            c.Polyline({{x, y + dy * 0.2}, {x, y}, {x + dx * 0.2, y}}, w);
        }
        c.Fill({{0.28, 0.7}, {0.44, 0.46}, {0.56, 0.6}, {0.63, 0.52}, {0.74, 0.7}});
        c.Disc(0.64, 0.34, 0.07);
        break;
    case Icon::ArrowUp:
        c.Chevron(0.5, 0.52, 0.44, -90.0, 0.09);
        break;
    case Icon::ArrowDown:
        c.Chevron(0.5, 0.48, 0.44, 90.0, 0.09);
        break;
    case Icon::ArrowLeft:
        c.Chevron(0.52, 0.5, 0.44, 180.0, 0.09);
        break;
    case Icon::ArrowRight:
        c.Chevron(0.48, 0.5, 0.44, 0.0, 0.09);
        break;
    case Icon::Delete:
        c.Line(0.2, 0.28, 0.8, 0.28, w);
        c.Line(0.4, 0.2, 0.6, 0.2, w);
        c.Polyline({{0.27, 0.34}, {0.32, 0.82}, {0.68, 0.82}, {0.73, 0.34}}, w);
        c.Line(0.43, 0.42, 0.44, 0.72, 0.05);
        c.Line(0.57, 0.42, 0.56, 0.72, 0.05);
        break;
    case Icon::Save:
        c.Line(0.5, 0.16, 0.5, 0.6, w);
        c.Chevron(0.5, 0.55, 0.36, 90.0, w);
        c.Polyline({{0.18, 0.62}, {0.18, 0.82}, {0.82, 0.82}, {0.82, 0.62}}, w);
        break;
    case Icon::Share:
        c.Line(0.3, 0.5, 0.7, 0.26, 0.055);
        c.Line(0.3, 0.5, 0.7, 0.74, 0.055);
        c.Disc(0.28, 0.5, 0.11);
        c.Disc(0.72, 0.25, 0.11);
        c.Disc(0.72, 0.75, 0.11);
        break;
    case Icon::Back:
        c.Line(0.24, 0.5, 0.8, 0.5, w);
        c.Chevron(0.3, 0.5, 0.4, 180.0, w);
        break;
    case Icon::Next:
        c.Line(0.2, 0.5, 0.76, 0.5, w);
        c.Chevron(0.7, 0.5, 0.4, 0.0, w);
        break;
    case Icon::Viewfinder:
        for (auto [x, y, dx, dy] : {std::tuple{0.04, 0.04, 1.0, 1.0},
                                    {0.96, 0.04, -1.0, 1.0},
                                    {0.04, 0.96, 1.0, -1.0},
                                    {0.96, 0.96, -1.0, -1.0}}) {
            // The corners lie 0.04 in from the edge, so half of the 0.03 stroke still fits on the
            // canvas.
            c.Polyline({{x, y + dy * 0.22}, {x, y}, {x + dx * 0.22, y}}, 0.03);
        }
        break;
    case Icon::Lock:
        c.Arc(0.5, 0.42, 0.18, 180.0, 360.0, 0.07);
        // The arc from 180 to 360 degrees is the upper half, as y runs down. These legs carry it
        // from 0.42 to 0.48, past the body's top at 0.46, so no gap shows.
        c.Line(0.32, 0.42, 0.32, 0.48, 0.07);
        c.Line(0.68, 0.42, 0.68, 0.48, 0.07);
        c.Box(0.22, 0.46, 0.78, 0.84, 0.06);
        // The keyhole is cut after the body, which would otherwise fill it.
        c.Disc(0.5, 0.62, 0.06, false);
        c.Line(0.5, 0.62, 0.5, 0.74, 0.05, false);
        break;
    case Icon::Mouse:
        c.BoxOutline(0.28, 0.14, 0.72, 0.86, 0.2, 0.06);
        c.Line(0.5, 0.16, 0.5, 0.42, 0.05);
        c.Line(0.3, 0.42, 0.7, 0.42, 0.05);
        c.Box(0.46, 0.24, 0.54, 0.34, 0.03);
        break;
    case Icon::Pinch:
        c.Line(0.2, 0.8, 0.8, 0.2, w);
        c.Chevron(0.76, 0.24, 0.3, -45.0, w);
        c.Chevron(0.24, 0.76, 0.3, 135.0, w);
        c.Disc(0.5, 0.5, 0.08);
        break;
    case Icon::Disc:
        c.Disc(0.5, 0.5, 0.49);
        break;
    case Icon::Ring:
        // The stroke is centred on the radius, so the outer edge is at 0.46 + 0.03 = 0.49, the
        // same as the filled disc's.
        c.Ring(0.5, 0.5, 0.46, 0.06);
        break;
    case Icon::RoundedBox:
        c.Box(0.0, 0.0, 1.0, 1.0, 0.24);
        break;
    case Icon::Play:
        c.Fill({{0.32, 0.2}, {0.32, 0.8}, {0.8, 0.5}});
        break;
    case Icon::Pause:
        c.Box(0.26, 0.22, 0.42, 0.78, 0.03);
        c.Box(0.58, 0.22, 0.74, 0.78, 0.03);
        break;
    case Icon::Replay:
        // An arrow going round to its start.
        c.Arc(0.5, 0.52, 0.3, 200.0, 500.0, w);
        // The arc covers 300 degrees, ending at 500, which is 140 after a full turn. This head
        // points up over its start at 200 degrees, about (0.22, 0.42).
        c.Fill({{0.22, 0.24}, {0.08, 0.46}, {0.36, 0.46}});
        break;
    }
}

// Expects a single-channel 8-bit mask with rows top to bottom, and turns it over while copying.
std::shared_ptr<Sprite> SpriteFrom(const cv::Mat& coverage) {
    const int w = coverage.cols;
    const int h = coverage.rows;
    auto texture = std::make_shared<Texture2D>(w, h, TextureFormat::RGBA32);
    auto& pixels = texture->pixels();
    for (int y = 0; y < h; ++y) {
        // Texture rows run bottom to top.
        const std::uint8_t* row = coverage.ptr<std::uint8_t>(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            // Colour stays white even where alpha is 0, so filtering at the edges mixes in no dark
            // fringe and a tint shows unchanged.
            p[0] = p[1] = p[2] = 255;
            p[3] = row[x];
        }
    }
    texture->Apply();
    return Sprite::Create(texture, Rect{0, 0, static_cast<float>(w), static_cast<float>(h)});
}

} // namespace

std::vector<std::uint8_t> IconCoverage(Icon icon, int size) {
    Canvas canvas(size * kSupersample);
    Draw(icon, canvas);
    cv::Mat small;
    // Each result pixel is the mean of a 4 x 4 block: with 8 of 16 canvas pixels set it comes to
    // about 128.
    cv::resize(canvas.mat(), small, cv::Size(size, size), 0.0, 0.0, cv::INTER_AREA);
    return std::vector<std::uint8_t>(small.begin<std::uint8_t>(), small.end<std::uint8_t>());
}

std::shared_ptr<Sprite> RoundedBoxSprite(float width, float height, float radius) {
    // Drawn at twice the reference size, which covers screens up to twice the reference.
    const int w = std::max(4, static_cast<int>(std::lround(width * 2.0f)));
    // At least 4 pixels a side, so a zero or tiny size still gives a valid canvas.
    const int h = std::max(4, static_cast<int>(std::lround(height * 2.0f)));
    const int r = static_cast<int>(std::lround(radius * 2.0f));
    // Keyed by the rounded pixel sizes, so requests that round alike share one sprite: 100 x 40
    // with radius 8 is stored as (200, 80, 16).
    static std::map<std::tuple<int, int, int>, std::shared_ptr<Sprite>> made;
    const auto key = std::tuple{w, h, r};
    if (auto it = made.find(key); it != made.end()) {
        return it->second;
    }
    Canvas canvas(w * kSupersample, h * kSupersample);
    // The right edge in units of the height: 200 x 80 gives 2.5. The radius is divided by the
    // height too, 16 / 80 = 0.2, and capped at 0.5, where the ends of a wide box become half
    // circles.
    const double fw = static_cast<double>(w) / h;
    canvas.Box(0.0, 0.0, fw, 1.0, std::min(0.5, static_cast<double>(r) / h));
    cv::Mat small;
    cv::resize(canvas.mat(), small, cv::Size(w, h), 0.0, 0.0, cv::INTER_AREA);
    auto sprite = SpriteFrom(small);
    made[key] = sprite;
    return sprite;
}

std::shared_ptr<Sprite> IconSprite(Icon icon) {
    // Made once: the pictures never change, and every scene load reuses them.
    static std::map<Icon, std::shared_ptr<Sprite>> made;
    if (auto it = made.find(icon); it != made.end()) {
        return it->second;
    }
    constexpr int kSize = 128;
    const auto coverage = IconCoverage(icon, kSize);
    // This matrix borrows the vector's memory, so the vector must outlive it. The cast is needed
    // because the constructor takes a non-const pointer; SpriteFrom only reads.
    cv::Mat mat(kSize, kSize, CV_8UC1, const_cast<std::uint8_t*>(coverage.data()));
    auto sprite = SpriteFrom(mat);
    made[icon] = sprite;
    return sprite;
}

} // namespace lumora::app
