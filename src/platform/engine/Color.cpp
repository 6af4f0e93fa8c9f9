/*
 * Renders a colour as six hex digits: each channel is clamped to 0..1, scaled to 255 and rounded,
 * and alpha is ignored.
 */
#include "platform/engine/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumora {

std::string ToHtmlStringRGB(const Color& color) {
    auto byte = [](float v) {
        return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02X%02X%02X", byte(color.r), byte(color.g),
                  byte(color.b));
    return buffer;
}

} // namespace lumora
