#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/engine/Threading.h"

namespace lumora {

namespace detail {
// What a Connection sees of the event it came from.
class ListenerList {
public:
    virtual ~ListenerList() = default;
    virtual void Disconnect(std::uint64_t id) = 0;
    virtual bool IsConnected(std::uint64_t id) const = 0;
};
} // namespace detail

// Handle of one listener of an Event; Disconnect removes that listener and nothing else. Copies
// name the same listener. Outliving the event is harmless: it then reads disconnected.
class Connection {
public:
    Connection() = default;
    Connection(std::weak_ptr<detail::ListenerList> list, std::uint64_t id)
        : list_(std::move(list)), id_(id) {}

    void Disconnect() {
        AssertMainThread("Connection::Disconnect");
        if (auto list = list_.lock()) {
            list->Disconnect(id_);
        }
        list_.reset();
    }
    bool connected() const {
        auto list = list_.lock();
        return list && list->IsConnected(id_);
    }

private:
    std::weak_ptr<detail::ListenerList> list_;
    std::uint64_t id_ = 0;
};

// Disconnects its listener when it goes out of scope: for listeners whose owner is not an
// engine object (the owner-bound AddListener covers those).
class ScopedConnection {
public:
    ScopedConnection() = default;
    ScopedConnection(Connection connection) : connection_(std::move(connection)) {}
    ScopedConnection(ScopedConnection&& other) noexcept
        : connection_(std::exchange(other.connection_, {})) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            connection_.Disconnect();
            connection_ = std::exchange(other.connection_, {});
        }
        return *this;
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ~ScopedConnection() { connection_.Disconnect(); }

    void Disconnect() { connection_.Disconnect(); }
    bool connected() const { return connection_.connected(); }

private:
    Connection connection_;
};

// Editor-style event (button clicks, toggle changes, player and tracking notifications).
// An invocation runs the listeners present when it began; listeners added meanwhile wait for
// the next one, and a listener removed meanwhile (disconnected, its owner destroyed, or all
// removed) no longer runs. A listener bound to an owner is dropped once the owner is destroyed.
// Main-thread only, like every engine type.
template <class... Args> class Event {
public:
    using Listener = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // The returned handle may be ignored: the listener then stays until the event goes.
    Connection AddListener(Listener listener) { return Add(std::move(listener), nullptr); }
    // Bound to `owner`: never runs once the owner is destroyed.
    Connection AddListener(const Object& owner, Listener listener) {
        return Add(std::move(listener), owner.aliveToken());
    }

    void RemoveAllListeners() {
        AssertMainThread("Event::RemoveAllListeners");
        if (list_) {
            list_->Clear();
        }
    }

    // Listeners that would run now.
    std::size_t GetListenerCount() const { return list_ ? list_->LiveCount() : 0; }

    void Invoke(Args... args) {
        AssertMainThread("Event::Invoke");
        if (!list_) {
            return;
        }
        auto list = list_; // a listener may destroy the event's holder
        list->Run(args...);
    }

private:
    struct Slot {
        std::uint64_t id;
        std::shared_ptr<const Listener> fn; // shared: a running listener outlives its removal
        std::shared_ptr<AliveToken> owner;  // null when not bound to an owner
        bool connected = true;

        bool live() const { return connected && (!owner || owner->alive); }
    };

    class List : public detail::ListenerList {
    public:
        std::uint64_t Add(Listener listener, std::shared_ptr<AliveToken> owner) {
            Prune();
            const auto id = nextId_++;
            slots_.push_back(
                {id, std::make_shared<const Listener>(std::move(listener)), std::move(owner)});
            return id;
        }

        void Disconnect(std::uint64_t id) override {
            for (auto& slot : slots_) {
                if (slot.id == id) {
                    slot.connected = false;
                }
            }
            Prune();
        }
        bool IsConnected(std::uint64_t id) const override {
            return std::any_of(slots_.begin(), slots_.end(),
                               [id](const Slot& s) { return s.id == id && s.live(); });
        }

        void Clear() {
            for (auto& slot : slots_) {
                slot.connected = false;
            }
            Prune();
        }

        std::size_t LiveCount() const {
            return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(),
                                                          [](const Slot& s) { return s.live(); }));
        }

        void Run(Args&... args) {
            ++running_;
            try {
                const std::size_t count = slots_.size();
                for (std::size_t i = 0; i < count && i < slots_.size(); ++i) {
                    if (!slots_[i].live()) {
                        continue;
                    }
                    auto fn = slots_[i].fn;
                    if (*fn) {
                        (*fn)(args...);
                    }
                }
            } catch (...) {
                --running_;
                Prune();
                throw;
            }
            --running_;
            Prune();
        }

    private:
        // Removed slots leave the list only between invocations, so the running one keeps its
        // place in the list.
        void Prune() {
            if (running_ == 0) {
                std::erase_if(slots_, [](const Slot& s) { return !s.live(); });
            }
        }

        std::vector<Slot> slots_;
        std::uint64_t nextId_ = 1;
        int running_ = 0;
    };

    Connection Add(Listener listener, std::shared_ptr<AliveToken> owner) {
        AssertMainThread("Event::AddListener");
        if (!list_) {
            list_ = std::make_shared<List>();
        }
        const auto id = list_->Add(std::move(listener), std::move(owner));
        return Connection(list_, id);
    }

    std::shared_ptr<List> list_;
};

} // namespace lumora
