#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace lumora {

// Procedural, photo-like pictures: seeded, so the same seed always paints the same picture and
// different seeds paint clearly different ones. They stand in for printed targets and for the
// clutter of a desk behind them.
class PictureGenerator {
public:
    // A printable picture (BGR): gradients, blobs, shapes, text-like strokes and grain (grey
    // levels of noise; 0 keeps the picture small as a PNG).
    static cv::Mat Picture(uint64_t seed, cv::Size size, double grain = 2.0);
    // A cluttered scene (BGR) with stray prints, edges and texture but no picture of `Picture`
    // for a seed below 2^32 unless placed there by the caller.
    static cv::Mat Clutter(uint64_t seed, cv::Size size);
};

} // namespace lumora
