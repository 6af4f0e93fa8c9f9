/*
 * Runs GL work on a second thread and tells the frame loop when its results can be used. Post
 * queues a job, starting the thread on first use; Run takes jobs in order, executes each and puts
 * a fence behind its commands. The queue is guarded by the worker's mutex, a job's finished_ flag
 * by the job's own. Once that flag is set, only Ready and Wait touch the fence.
 */
#include "platform/render/GpuWorker.h"

#include <pthread.h>

#include "platform/engine/Debug.h"

namespace lumora {

bool GpuWorker::Job::Ready() {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            return false;
        }
    }
    // A null fence counts as passed, as it is after an earlier call saw it pass and deleted it, so
    // asking again stays true.
    if (!fence_) {
        return true;
    }
    const GLenum state = glClientWaitSync(fence_, 0, 0);
    if (state == GL_TIMEOUT_EXPIRED) {
        return false;
    }
    glDeleteSync(fence_);
    fence_ = nullptr;
    return true;
}

void GpuWorker::Job::Wait() {
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return finished_; });
    }
    while (fence_) {
        // The worker flushed after its fence; waiting here needs no flush of this context.
        if (glClientWaitSync(fence_, 0, 1'000'000'000ull) != GL_TIMEOUT_EXPIRED) {
            glDeleteSync(fence_);
            fence_ = nullptr;
        }
    }
}

GpuWorker::~GpuWorker() {
    Stop();
}

bool GpuWorker::Start() {
    // Set before the attempt, so a failed start is not repeated by each Post; failed_ then makes
    // Post return null.
    started_ = true;
    context_ = main_.CreateShared();
    if (!context_) {
        failed_ = true;
        return false;
    }
    // The thread reports whether its context became current before any job is handed over.
    std::promise<bool> current;
    std::future<bool> made = current.get_future();
    thread_ = std::thread([this, &current] {
        pthread_setname_np(pthread_self(), "gpu-upload");
        const bool ok = context_->MakeCurrent();
        current.set_value(ok);
        if (ok) {
            Run();
            context_->ReleaseCurrent();
        }
    });
    if (!made.get()) {
        thread_.join();
        context_.reset();
        failed_ = true;
        Debug::LogWarning("Renderer: the upload context cannot be made current on its thread; "
                          "large pictures go up on the frame loop");
        return false;
    }
    return true;
}

std::shared_ptr<GpuWorker::Job> GpuWorker::Post(std::function<void()> work) {
    if (!started_ && !Start()) {
        return nullptr;
    }
    if (failed_ || stopping_) {
        return nullptr;
    }
    auto job = std::make_shared<Job>();
    job->work_ = std::move(work);
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
    }
    wake_.notify_one();
    return job;
}

void GpuWorker::Run() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            // Stopping wakes the thread, but it leaves only on an empty queue, so jobs posted
            // before Stop still run and nobody is left waiting on them.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return; // stopping, nothing left
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job->work_();
        // Drops what the closure captured now, not when the last holder lets go of the job.
        job->work_ = nullptr;
        GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        {
            std::lock_guard lock(job->mutex_);
            job->fence_ = fence;
            job->finished_ = true;
        }
        job->done_.notify_all();
    }
}

void GpuWorker::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Only after the join, since the thread keeps this context current until Run returns.
    context_.reset();
}

} // namespace lumora
