#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "platform/engine/Object.h"

namespace lumora {

struct TaskRecord;

// A resumable task: a lazy, move-only C++20 coroutine that owns its frame. Started by
// Component::StartCoroutine; may co_await other Tasks (run inline as children), NextFrame,
// WaitForSeconds, WaitForEndOfFrame, WaitUntil and Completion. Ending a task destroys its
// frame, children included, so locals are released at once and nothing calls back.
class [[nodiscard]] Task {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle h) noexcept;
        void await_resume() noexcept {}
    };

    struct promise_type {
        TaskRecord* record = nullptr;
        std::coroutine_handle<> continuation;
        std::exception_ptr error;

        Task get_return_object() { return Task(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    bool valid() const { return static_cast<bool>(handle_); }
    Handle release() { return std::exchange(handle_, {}); }

    // Awaiting a task runs it as a child of the awaiting one.
    struct ChildAwaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        std::coroutine_handle<> await_suspend(Handle parent) noexcept;
        void await_resume() const {
            if (child && child.promise().error) {
                std::rethrow_exception(child.promise().error);
            }
        }
    };
    ChildAwaiter operator co_await() & noexcept { return ChildAwaiter{handle_}; }
    ChildAwaiter operator co_await() && noexcept { return ChildAwaiter{handle_}; }

private:
    void Reset() {
        if (handle_) {
            handle_.destroy();
            handle_ = {};
        }
    }
    Handle handle_;
};

// Handle of a started task, for StopCoroutine. Empty when the task could not start or has ended.
struct Coroutine {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(const Coroutine&, const Coroutine&) = default;
};

enum class WaitKind { None, Frame, EndOfFrame };

// What a suspended task waits for; the runtime reads it in the resumption phases.
struct TaskRecord {
    std::uint64_t id = 0;
    Task::Handle root;
    std::coroutine_handle<> leaf;
    std::shared_ptr<AliveToken> ownerToken;
    const void* owner = nullptr;
    WaitKind wait = WaitKind::None;
    std::function<bool()> ready;
    bool running = false;
    bool cancelled = false;
};

namespace detail {
// Records what the leaf coroutine waits for; used by the awaitables below.
void Suspend(Task::Handle leaf, WaitKind kind, std::function<bool()> ready);
std::int64_t CurrentFrame();
double CurrentTime();
} // namespace detail

// Resumes in the next frame's resumption phase.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const {
        const auto frame = detail::CurrentFrame();
        detail::Suspend(h, WaitKind::Frame, [frame] { return detail::CurrentFrame() > frame; });
    }
    void await_resume() const noexcept {}
};

// Resumes in the first later frame whose game time has reached the wait's end.
struct WaitForSeconds {
    double seconds = 0.0;
    explicit WaitForSeconds(double s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const {
        const auto frame = detail::CurrentFrame();
        const double due = detail::CurrentTime() + seconds;
        detail::Suspend(h, WaitKind::Frame, [frame, due] {
            return detail::CurrentFrame() > frame && detail::CurrentTime() + 1e-6 >= due;
        });
    }
    void await_resume() const noexcept {}
};

// Resumes after this frame's rendering, before deferred destruction.
struct WaitForEndOfFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const { detail::Suspend(h, WaitKind::EndOfFrame, {}); }
    void await_resume() const noexcept {}
};

// Goes on at once when the predicate already holds, otherwise checked once per frame.
struct WaitUntil {
    std::function<bool()> predicate;
    explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
    bool await_ready() const { return predicate(); }
    void await_suspend(Task::Handle h) const { detail::Suspend(h, WaitKind::Frame, predicate); }
    void await_resume() const noexcept {}
};

struct WaitWhile {
    std::function<bool()> predicate;
    explicit WaitWhile(std::function<bool()> p) : predicate(std::move(p)) {}
    bool await_ready() const { return !predicate(); }
    void await_suspend(Task::Handle h) const {
        auto p = predicate;
        detail::Suspend(h, WaitKind::Frame, [p] { return !p(); });
    }
    void await_resume() const noexcept {}
};

// Hook for external completions (web requests, decoders): whoever finishes the work calls
// Complete(); an awaiting task goes on in the next resumption phase. Copies share one state.
class Completion {
public:
    Completion() : done_(std::make_shared<bool>(false)) {}
    void Complete() { *done_ = true; }
    bool IsDone() const { return *done_; }

    bool await_ready() const noexcept { return *done_; }
    void await_suspend(Task::Handle h) const {
        auto done = done_;
        detail::Suspend(h, WaitKind::Frame, [done] { return *done; });
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<bool> done_;
};

} // namespace lumora
