#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace lumora {

// Registry of every class-wide value; Runtime restores all of them when a new run starts so
// each run (and each test) begins from a fresh start of the app.
class ClassValueRegistry {
public:
    static void Register(std::function<void()> reset) { Resets().push_back(std::move(reset)); }
    static void ResetAll() {
        for (auto& reset : Resets()) {
            reset();
        }
    }

private:
    static std::vector<std::function<void()>>& Resets() {
        static std::vector<std::function<void()>> resets;
        return resets;
    }
};

// A static member that remembers its initial value. Declared as
//   static inline ClassValue<bool> IsReadingQR{false};
template <class T> class ClassValue {
public:
    ClassValue() : ClassValue(T{}) {}
    explicit ClassValue(T initial) : initial_(initial), value_(std::move(initial)) {
        ClassValueRegistry::Register([this] { value_ = initial_; });
    }
    ClassValue(const ClassValue&) = delete;
    ClassValue& operator=(const ClassValue&) = delete;

    ClassValue& operator=(T value) {
        value_ = std::move(value);
        return *this;
    }
    operator T&() { return value_; }
    operator const T&() const { return value_; }
    T& get() { return value_; }
    const T& get() const { return value_; }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }

private:
    T initial_;
    T value_;
};

} // namespace lumora
