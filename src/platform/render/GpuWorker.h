#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <epoxy/gl.h>

#include "platform/render/GraphicsContext.h"

namespace lumora {

// A thread of its own with a context that shares the renderer's textures and buffers (internal
// to the renderer). Work that would hold the frame loop runs there: reserving storage for a
// large picture and sending its pixels up, which on the software rasteriser means the driver
// clearing tens of megabytes in one call. Each job ends with a fence, so the frame loop asks
// without waiting whether the objects it made can be used. Started on first use, from the main
// thread with the renderer's context current; where the platform gives no shared context,
// Post returns null and the caller does the work itself.
class GpuWorker {
public:
    class Job {
    public:
        // Whether the work is done and the GPU has passed its fence; never waits. Main thread,
        // renderer's context current.
        bool Ready();
        // Waits until Ready.
        void Wait();

    private:
        friend class GpuWorker;
        std::function<void()> work_;
        std::mutex mutex_;
        std::condition_variable done_;
        bool finished_ = false;
        GLsync fence_ = nullptr;
    };

    // Makes a context sharing with `main` the first time; `main` must be current on this thread.
    explicit GpuWorker(GraphicsContext& main) : main_(main) {}
    ~GpuWorker();
    GpuWorker(const GpuWorker&) = delete;
    GpuWorker& operator=(const GpuWorker&) = delete;

    // Runs `work` on the worker with its context current; null when there is no worker (no
    // shared context on this platform, or it could not be made current there).
    std::shared_ptr<Job> Post(std::function<void()> work);
    // Finishes the queued jobs and ends the thread. Safe to call twice.
    void Stop();

private:
    bool Start();
    void Run();

    GraphicsContext& main_;
    std::unique_ptr<GraphicsContext> context_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool started_ = false;
    bool failed_ = false;
    bool stopping_ = false;
};

} // namespace lumora
