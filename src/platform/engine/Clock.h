#pragma once

#include <chrono>

namespace lumora {

// Source of time for the frame loop: the real clock in the executables, a virtual one in tests
// so that "one second later" runs in microseconds and always the same way.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double Now() const = 0; // seconds since the clock's start
};

class RealClock : public Clock {
public:
    RealClock() : start_(std::chrono::steady_clock::now()) {}
    double Now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

class VirtualClock : public Clock {
public:
    double Now() const override { return now_; }
    void Advance(double seconds) { now_ += seconds; }

private:
    double now_ = 0.0;
};

} // namespace lumora
