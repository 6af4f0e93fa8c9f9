#pragma once

#include <functional>
#include <vector>

namespace lumora {

// Editor-style event (button clicks, toggle changes). Listeners added while invoking are kept
// for the next invocation; the current one runs over the list as it stood.
template <class... Args> class Event {
public:
    using Listener = std::function<void(Args...)>;

    void AddListener(Listener listener) { listeners_.push_back(std::move(listener)); }
    void RemoveAllListeners() { listeners_.clear(); }
    std::size_t GetListenerCount() const { return listeners_.size(); }

    void Invoke(Args... args) {
        auto snapshot = listeners_;
        for (auto& listener : snapshot) {
            if (listener) {
                listener(args...);
            }
        }
    }

private:
    std::vector<Listener> listeners_;
};

} // namespace lumora
