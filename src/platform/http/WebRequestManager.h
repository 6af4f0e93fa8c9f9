#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/engine/MainThreadQueue.h"
#include "platform/engine/Object.h"

namespace lumora {

namespace detail {
struct WebTransfer;
struct WebJob;
class DiskWriter;
} // namespace detail

// Owner of the running Runtime's transfers. They run on a network thread of its own (one libcurl
// multi handle, woken by the sockets or by new work); a disk thread writes the download files as
// their bytes arrive and puts each in place once whole, so a frame never waits on a transfer. The
// main thread only receives: each frame's Pump phase copies the running transfers' progress, and a
// finished transfer's outcome arrives through a main-thread queue bound to the manager, at the
// start of a Pump phase, in the order the transfers ended.
//
// Created on first use; it lives in its frame hook, so it goes when the Runtime that runs it is
// destroyed, stopping its thread and aborting whatever is still in flight.
class WebRequestManager {
public:
    // The current Runtime's manager, created (and hooked into the frame) when missing.
    static WebRequestManager& Current();
    // Transfers in flight in the current Runtime; 0 when no manager exists.
    static std::size_t ActiveCount();
    // When a transfer of the current Runtime last ended with a whole answer (a success, as the
    // network thread had it), unless a transfer has failed to connect since or the connection
    // was declared down; none otherwise (and when no manager exists).
    static std::optional<std::chrono::steady_clock::time_point> LastSuccessAt();
    // Declares the connection down: LastSuccessAt is none until the next success.
    static void ForgetSuccess();

    ~WebRequestManager();
    WebRequestManager(const WebRequestManager&) = delete;
    WebRequestManager& operator=(const WebRequestManager&) = delete;

    // Hands a prepared transfer to the network thread.
    void Add(detail::WebTransfer& transfer);
    // Takes a transfer out before it has finished: its download file goes at once, and the
    // network thread drops its connection.
    void Remove(detail::WebTransfer& transfer);
    // Copies the progress of every running transfer.
    void Pump();

private:
    WebRequestManager();

    // The network thread.
    void Run();
    // A finished job's outcome, on the main thread.
    void Deliver(const std::shared_ptr<detail::WebJob>& job);
    void Wake();

    // Main thread.
    std::unique_ptr<Object> anchor_; // what the queue to the main thread is bound to
    MainThreadQueue toMain_;
    std::map<const detail::WebJob*, detail::WebTransfer*> active_;
    std::optional<std::chrono::steady_clock::time_point> lastSuccess_;

    // Shared with the network thread.
    std::mutex mutex_;
    std::vector<std::shared_ptr<detail::WebJob>> toAdd_;
    std::vector<std::shared_ptr<detail::WebJob>> toRemove_;
    bool stopping_ = false;

    void* multi_ = nullptr; // the network thread's once it runs
    std::thread thread_;
    // Writes, syncs and renames the download files; it hands their outcomes to the main thread.
    std::unique_ptr<detail::DiskWriter> diskWriter_;
};

} // namespace lumora
