#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "platform/engine/Object.h"
#include "platform/engine/Threading.h"

namespace lumora {

class Component;
struct TaskRecord;

enum class WaitKind { None, Frame, EndOfFrame };

// Where a task was written: the coroutine function and its place in the source. It names the
// task in the engine log and in its TaskRecord.
struct TaskSite {
    const char* function = "";
    const char* file = "";
    unsigned line = 0;

    // "MarkerLoader::FetchFile", or "TestBody()::<lambda()>" for a lambda.
    std::string Name() const;
    // Name and place: "MarkerLoader::FetchFile (MarkerLoader.cpp:233)".
    std::string Describe() const;
};

namespace detail {

// Tag that keeps a coroutine's own parameters from ever choosing the promise constructor.
struct SiteTag {};

// What every task's promise has, whatever it returns; the runtime and the awaitables see this.
struct TaskPromiseBase {
    explicit TaskPromiseBase(TaskSite at) : site(at) {}

    TaskSite site;
    TaskRecord* record = nullptr;
    std::coroutine_handle<> continuation; // the awaiting task, for a child
    std::exception_ptr error;
    std::exception_ptr passedUp; // an awaited task's error, rethrown here

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept;
};

// Records what the leaf coroutine waits for; used by the awaitables below.
void Suspend(TaskPromiseBase& leaf, std::coroutine_handle<> handle, WaitKind kind,
             std::function<bool()> ready);
std::int64_t CurrentFrame();
double CurrentTime();
// Hands the awaiting task over to its finished child's continuation.
std::coroutine_handle<> FinishChild(TaskPromiseBase& child) noexcept;
// Makes a child task the awaiting task's leaf and returns it to run.
std::coroutine_handle<> StartChild(TaskPromiseBase& child, std::coroutine_handle<> childHandle,
                                   TaskPromiseBase& parent,
                                   std::coroutine_handle<> parentHandle) noexcept;

template <class T> struct TaskResult {
    std::optional<T> value;
    template <class U> void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
    T Take() {
        if (!value) {
            throw std::logic_error("a task's result was taken twice or never set");
        }
        T out = std::move(*value);
        value.reset();
        return out;
    }
};
template <> struct TaskResult<void> {
    void return_void() {}
    void Take() {}
};

} // namespace detail

// A resumable task: a lazy, move-only C++20 coroutine that owns its frame; Task<> returns
// nothing, Task<T> a T. Started by Component::StartCoroutine (a Task<>); may co_await other tasks
// (run inline as children: `co_await child` yields the child's co_return value, and passes its
// exception on), NextFrame, WaitForSeconds, WaitForEndOfFrame, WaitUntil and Completion. Ending a
// task destroys its frame, children included, so locals are released at once and nothing calls
// back. Each task is named after its coroutine function (TaskSite).
template <class T = void> class [[nodiscard]] Task {
    static_assert(!std::is_reference_v<T>, "a task returns a value, not a reference");

public:
    struct promise_type : detail::TaskPromiseBase, detail::TaskResult<T> {
#if defined(__cpp_lib_source_location)
        explicit promise_type(detail::SiteTag = {},
                              std::source_location at = std::source_location::current())
            : TaskPromiseBase(TaskSite{at.function_name(), at.file_name(), at.line()}) {}
#else
        explicit promise_type(detail::SiteTag = {}, const char* function = __builtin_FUNCTION(),
                              const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
            : TaskPromiseBase(TaskSite{function, file, line}) {}
#endif
        Task get_return_object() {
            return Task(Handle::from_promise(*this));
        }
        auto final_suspend() noexcept {
            struct FinalAwaiter {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(Handle h) noexcept {
                    return detail::FinishChild(h.promise());
                }
                void await_resume() noexcept {}
            };
            return FinalAwaiter{};
        }
    };
    using Handle = std::coroutine_handle<promise_type>;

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
    ~Task() {
        Reset();
    }

    bool valid() const {
        return static_cast<bool>(handle_);
    }
    Handle release() {
        return std::exchange(handle_, {});
    }
    // Where the task was written (an empty site for an empty task).
    TaskSite site() const {
        return handle_ ? handle_.promise().site : TaskSite{};
    }

    // Awaiting a task runs it as a child of the awaiting one and yields its result.
    struct ChildAwaiter {
        Handle child;
        detail::TaskPromiseBase* parent = nullptr;

        bool await_ready() const noexcept { return !child || child.done(); }
        template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) {
            parent = &h.promise();
            return detail::StartChild(child.promise(), child, h.promise(), h);
        }
        T await_resume() {
            if (!child) {
                if constexpr (std::is_void_v<T>) {
                    return;
                } else {
                    throw std::logic_error("an empty task was awaited for its result");
                }
            }
            if (auto error = child.promise().error) {
                if (parent) {
                    parent->passedUp = error;
                }
                std::rethrow_exception(error);
            }
            return child.promise().Take();
        }
    };
    ChildAwaiter operator co_await() & noexcept {
        return ChildAwaiter{handle_};
    }
    ChildAwaiter operator co_await() && noexcept {
        return ChildAwaiter{handle_};
    }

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

// A started task as the runtime keeps it: its root frame, the innermost suspended frame and
// what that waits for, and names for the log.
struct TaskRecord {
    std::uint64_t id = 0;
    std::coroutine_handle<> root;
    detail::TaskPromiseBase* rootPromise = nullptr;
    std::coroutine_handle<> leaf;
    std::shared_ptr<AliveToken> ownerToken;
    const Component* owner = nullptr;
    TaskSite thrower; // the task where its uncaught exception arose
    WaitKind wait = WaitKind::None;
    std::function<bool()> ready;
    bool running = false;
    bool cancelled = false;

    const TaskSite& site() const { return rootPromise->site; }
};

// Resumes in the next frame's resumption phase.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    template <class P> void await_suspend(std::coroutine_handle<P> h) const {
        const auto frame = detail::CurrentFrame();
        detail::Suspend(h.promise(), h, WaitKind::Frame,
                        [frame] { return detail::CurrentFrame() > frame; });
    }
    void await_resume() const noexcept {}
};

// Resumes in the first later frame whose game time has reached the wait's end.
struct WaitForSeconds {
    double seconds = 0.0;
    explicit WaitForSeconds(double s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    template <class P> void await_suspend(std::coroutine_handle<P> h) const {
        const auto frame = detail::CurrentFrame();
        const double due = detail::CurrentTime() + seconds;
        detail::Suspend(h.promise(), h, WaitKind::Frame, [frame, due] {
            return detail::CurrentFrame() > frame && detail::CurrentTime() + 1e-6 >= due;
        });
    }
    void await_resume() const noexcept {}
};

// Resumes after this frame's rendering, before deferred destruction.
struct WaitForEndOfFrame {
    bool await_ready() const noexcept { return false; }
    template <class P> void await_suspend(std::coroutine_handle<P> h) const {
        detail::Suspend(h.promise(), h, WaitKind::EndOfFrame, {});
    }
    void await_resume() const noexcept {}
};

// Goes on at once when the predicate already holds, otherwise checked once per frame.
struct WaitUntil {
    std::function<bool()> predicate;
    explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
    bool await_ready() const { return predicate(); }
    template <class P> void await_suspend(std::coroutine_handle<P> h) const {
        detail::Suspend(h.promise(), h, WaitKind::Frame, predicate);
    }
    void await_resume() const noexcept {}
};

struct WaitWhile {
    std::function<bool()> predicate;
    explicit WaitWhile(std::function<bool()> p) : predicate(std::move(p)) {}
    bool await_ready() const { return !predicate(); }
    template <class P> void await_suspend(std::coroutine_handle<P> h) const {
        auto p = predicate;
        detail::Suspend(h.promise(), h, WaitKind::Frame, [p] { return !p(); });
    }
    void await_resume() const noexcept {}
};

// Hook for external completions (web requests, decoders): whoever finishes the work calls
// Complete() on the main thread; an awaiting task goes on in the next resumption phase. Copies
// share one state.
class Completion {
public:
    Completion() : done_(std::make_shared<bool>(false)) {}
    void Complete() {
        AssertMainThread("Completion::Complete");
        *done_ = true;
    }
    bool IsDone() const { return *done_; }

    bool await_ready() const noexcept { return *done_; }
    template <class P> void await_suspend(std::coroutine_handle<P> h) const {
        auto done = done_;
        detail::Suspend(h.promise(), h, WaitKind::Frame, [done] { return *done; });
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<bool> done_;
};

} // namespace lumora
