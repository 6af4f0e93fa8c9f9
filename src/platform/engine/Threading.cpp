/*
 * Remembers one thread's id as the main thread and reports checks made from others. Check asks
 * IsCurrent and, on a breach, calls the installed handler, or the printing and aborting one when
 * none is set; if an installed handler returns, so does Check.
 */
#include "platform/engine/Threading.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lumora {
namespace {

std::atomic<std::thread::id> gMainThread{};
std::atomic<MainThread::FailureHandler> gHandler{nullptr};

void AbortOnBreach(const char* what) {
    std::fprintf(stderr, "Threading contract broken: %s off the main thread\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void MainThread::Claim() {
    gMainThread.store(std::this_thread::get_id());
}

bool MainThread::IsCurrent() {
    const std::thread::id main = gMainThread.load();
    return main == std::thread::id{} || main == std::this_thread::get_id();
}

MainThread::FailureHandler MainThread::SetFailureHandler(FailureHandler handler) {
    return gHandler.exchange(handler);
}

void MainThread::Check(const char* what) {
    if (IsCurrent()) {
        return;
    }
    // Loaded once, so that a concurrent swap cannot make it null between test and call.
    FailureHandler handler = gHandler.load();
    (handler ? handler : AbortOnBreach)(what);
}

} // namespace lumora
