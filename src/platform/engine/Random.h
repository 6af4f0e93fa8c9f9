#pragma once

#include <cstdint>
#include <random>

namespace lumora {

// The engine's shared pseudo-random generator; tests seed it to make draws repeatable.
class Random {
public:
    static void InitState(std::uint32_t seed) { Engine().seed(seed); }
    // A fresh, unpredictable state, as at the start of the app (each new run).
    static void Reset();
    // Uniform in [min, max] for floats (both ends inclusive, as the component model gives it).
    static float Range(float min, float max);
    // Uniform in [min, max) for integers; returns min when the range is empty.
    static int Range(int min, int max);
    static float value() { return Range(0.0f, 1.0f); }
    static std::mt19937& Engine();
};

} // namespace lumora
