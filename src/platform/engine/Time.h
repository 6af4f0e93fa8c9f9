/*
 * Holds the frame clock as static state shared by the whole program, with Runtime as a friend that
 * can write it and getters for everyone else. During a fixed step deltaTime gives the fixed step's
 * length, while unscaledDeltaTime still gives the frame's.
 */
#pragma once

#include <cstdint>

namespace lumora {

class Runtime;

// Frame timing as the application reads it. Written only by Runtime.
class Time {
public:
    static float deltaTime() { return inFixedStep_ ? fixedDeltaTime_ : deltaTime_; }
    static float unscaledDeltaTime() { return deltaTime_; }
    // A float loses fine steps as the time grows; timeAsDouble keeps them.
    static float time() { return static_cast<float>(time_); }
    static double timeAsDouble() { return time_; }
    static float realtimeSinceStartup();
    static std::int64_t frameCount() { return frameCount_; }
    static float fixedDeltaTime() { return fixedDeltaTime_; }
    static void setFixedDeltaTime(float value) { fixedDeltaTime_ = value; }

private:
    friend class Runtime;
    static inline float deltaTime_ = 0.0f;
    static inline double time_ = 0.0;
    static inline std::int64_t frameCount_ = 0;
    static inline float fixedDeltaTime_ = 0.02f;
    static inline bool inFixedStep_ = false;
};

} // namespace lumora
