#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/engine/Object.h"

namespace lumora {

namespace detail {
// The runtime's inbox of work posted from other threads; drained on the main thread.
struct MainThreadInbox {
    struct Entry {
        std::shared_ptr<AliveToken> target;
        std::function<void()> fn;
    };
    std::mutex mutex;
    std::deque<Entry> entries;
};
} // namespace detail

// The one way for a worker thread to reach the main thread (Threading.h): a queue bound to an
// engine object, made on the main thread with Runtime::MainThreadQueueFor. Post may be called
// from any thread; the function runs on the main thread at the start of the next frame's Pump
// phase, and only if the target still exists then. Otherwise it is dropped there, on the main
// thread, with everything it holds. The worker never reads the target's liveness itself.
class MainThreadQueue {
public:
    MainThreadQueue() = default;

    // Thread-safe. False when the run that made the queue has ended: the function is dropped at
    // once, on the calling thread.
    bool Post(std::function<void()> fn) const {
        const auto inbox = inbox_.lock();
        if (!inbox) {
            return false;
        }
        std::lock_guard lock(inbox->mutex);
        inbox->entries.push_back({target_, std::move(fn)});
        return true;
    }

private:
    friend class Runtime;
    MainThreadQueue(std::weak_ptr<detail::MainThreadInbox> inbox,
                    std::shared_ptr<AliveToken> target)
        : inbox_(std::move(inbox)), target_(std::move(target)) {}

    std::weak_ptr<detail::MainThreadInbox> inbox_;
    std::shared_ptr<AliveToken> target_;
};

} // namespace lumora
