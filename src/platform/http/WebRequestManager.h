#pragma once

#include <cstddef>
#include <set>

namespace lumora {

namespace detail {
struct WebTransfer;
}

// Owner of the running Runtime's transfers: one libcurl multi handle, moved on once per frame
// in the Pump phase. Created on first use; it lives in its frame hook, so it goes when the
// Runtime that runs it is destroyed, aborting whatever is still in flight.
class WebRequestManager {
public:
    // The current Runtime's manager, created (and hooked into the frame) when missing.
    static WebRequestManager& Current();
    // Transfers in flight in the current Runtime; 0 when no manager exists.
    static std::size_t ActiveCount();

    ~WebRequestManager();
    WebRequestManager(const WebRequestManager&) = delete;
    WebRequestManager& operator=(const WebRequestManager&) = delete;

    void Add(detail::WebTransfer& transfer);
    // Takes a transfer out before it has finished; its connection is dropped.
    void Remove(detail::WebTransfer& transfer);
    // Moves every transfer on and finishes those that ended.
    void Pump();

private:
    WebRequestManager();

    void* multi_ = nullptr;
    std::set<detail::WebTransfer*> active_;
};

} // namespace lumora
