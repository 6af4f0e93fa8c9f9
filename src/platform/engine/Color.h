/*
 * Holds colours in two forms, float channels in Color and one byte per channel in Color32. Both
 * start as opaque black and compare channel by channel, so two float colours are equal only when
 * every channel matches exactly.
 */
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    // Unlike a default-constructed Color, alpha is 0 here, so the two do not compare equal.
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color red() { return {1, 0, 0, 1}; }
    static constexpr Color green() { return {0, 1, 0, 1}; }
    static constexpr Color blue() { return {0, 0, 1, 1}; }
    // The channels are 255, 235 and 4 over 255, which ToHtmlStringRGB writes as "FFEB04".
    static constexpr Color yellow() { return {1, 0.92156863f, 0.015686275f, 1}; }
    static constexpr Color cyan() { return {0, 1, 1, 1}; }
    static constexpr Color magenta() { return {1, 0, 1, 1}; }
    static constexpr Color gray() { return {0.5f, 0.5f, 0.5f, 1}; }

    friend bool operator==(const Color&, const Color&) = default;
};

struct Color32 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(const Color32&, const Color32&) = default;
};

// "RRGGBB" in upper-case hex, as rich-text colour tags use it.
std::string ToHtmlStringRGB(const Color& color);

} // namespace lumora
