/*
 * Draws floats and integers from one shared engine, built and randomly seeded on first use, so a
 * reseed changes the numbers every later draw gets.
 */
#include "platform/engine/Random.h"

namespace lumora {

std::mt19937& Random::Engine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

void Random::Reset() {
    Engine().seed(std::random_device{}());
}

float Random::Range(float min, float max) {
    if (!(max > min)) {
        return min;
    }
    // 24 random bits over [0, 1] inclusive.
    const std::uint32_t bits = Engine()() >> 8;
    const float unit = static_cast<float>(bits) / static_cast<float>((1u << 24) - 1);
    return min + (max - min) * unit;
}

int Random::Range(int min, int max) {
    if (max <= min) {
        return min;
    }
    // Both ends are inclusive here, hence max - 1: Range(0, 3) gives 0 to 2.
    std::uniform_int_distribution<int> dist(min, max - 1);
    return dist(Engine());
}

} // namespace lumora
