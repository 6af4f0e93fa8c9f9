#include "platform/http/DownloadFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumora::detail {

void RunBehindTheFrame(const char* name) {
    pthread_setname_np(pthread_self(), name);
    // A nice value applies to one thread on Linux. Raising it needs no privilege; where it is
    // refused the thread simply keeps the ordinary priority.
    constexpr int kBehindTheFrame = 10;
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kBehindTheFrame);
}

// ---- disk thread ----

DiskWriter::DiskWriter() : thread_([this] { Run(); }) {}

DiskWriter::~DiskWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DiskWriter::Post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void DiskWriter::Run() {
    RunBehindTheFrame("lumora-disk");
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) {
                return; // stopping, with nothing left
            }
            next = std::move(work_.front());
            work_.pop_front();
        }
        next();
    }
}

// ---- one file ----

DownloadFile::DownloadFile(std::string temporaryPath, std::string path, DiskWriter* writer)
    : temporaryPath_(std::move(temporaryPath)), path_(std::move(path)), writer_(writer) {}

DownloadFile::~DownloadFile() {
    // Only a file that never completed still has its temporary here.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    std::lock_guard lock(mutex_);
    RemoveTemporaryLocked();
}

void DownloadFile::RemoveTemporaryLocked() {
    if (removed_) {
        return;
    }
    removed_ = true;
    std::error_code ignored;
    std::filesystem::remove(temporaryPath_, ignored);
}

bool DownloadFile::Append(const char* data, std::size_t size) {
    if (!opening_) {
        // The file is made as the body starts, so that a place it cannot be written fails the
        // transfer at once rather than a chunk later.
        opening_ = true;
        Run([self = shared_from_this()] { self->Open(); });
    }
    while (size > 0) {
        if (filling_.capacity() == 0) {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                filling_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (filling_.capacity() < kChunkBytes) {
            filling_.reserve(kChunkBytes);
        }
        const std::size_t n = std::min(size, kChunkBytes - filling_.size());
        filling_.insert(filling_.end(), data, data + n);
        data += n;
        size -= n;
        if (filling_.size() == kChunkBytes) {
            std::unique_lock lock(mutex_);
            drained_.wait(lock,
                          [this] { return queued_ < kMaxQueuedChunks || cancelled_ || failed_; });
            if (cancelled_ || failed_) {
                return false;
            }
            ++queued_;
            lock.unlock();
            Hand(std::exchange(filling_, {}));
        }
    }
    std::lock_guard lock(mutex_);
    return !cancelled_ && !failed_;
}

void DownloadFile::Hand(std::vector<char> chunk) {
    Run([self = shared_from_this(), chunk = std::move(chunk)]() mutable { self->Write(chunk); });
}

void DownloadFile::Run(std::function<void()> work) {
    if (writer_) {
        writer_->Post(std::move(work));
    } else {
        work();
    }
}

void DownloadFile::Complete(std::function<void(bool)> done) {
    if (!filling_.empty()) {
        {
            std::lock_guard lock(mutex_);
            ++queued_;
        }
        Hand(std::exchange(filling_, {}));
    }
    Run([self = shared_from_this(), done = std::move(done)] { self->Finish(done); });
}

void DownloadFile::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        RemoveTemporaryLocked();
    }
    drained_.notify_all();
}

bool DownloadFile::Open() {
    if (fd_ >= 0) {
        return true;
    }
    // Under the lock, so that a cancel either comes first (and no file is made) or removes
    // the file just made.
    std::lock_guard lock(mutex_);
    if (cancelled_ || failed_) {
        return false;
    }
    fd_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        failed_ = true;
        failures_.emplace_back(temporaryPath_, std::strerror(errno));
        return false;
    }
    return true;
}

void DownloadFile::Failed(const std::string& path, const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
        failures_.emplace_back(path, reason);
        RemoveTemporaryLocked();
    }
    drained_.notify_all();
}

void DownloadFile::Write(std::vector<char>& chunk) {
    bool go;
    {
        std::lock_guard lock(mutex_);
        go = !cancelled_ && !failed_;
    }
    if (go && Open()) {
        const char* at = chunk.data();
        std::size_t left = chunk.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, at, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                Failed(temporaryPath_, std::strerror(n < 0 ? errno : ENOSPC));
                break;
            }
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        written_ += chunk.size() - left;
        if (left == 0 && written_ - writtenBack_ >= kWritebackStep) {
            // Starts writing what has arrived to disk while the body goes on arriving, so that
            // the sync at the end has little left to do. Only a hint: the sync makes it safe.
            ::sync_file_range(fd_, static_cast<off64_t>(writtenBack_),
                              static_cast<off64_t>(written_ - writtenBack_), SYNC_FILE_RANGE_WRITE);
            writtenBack_ = written_;
        }
    }
    chunk.clear();
    {
        std::lock_guard lock(mutex_);
        --queued_;
        if (spare_.size() < 2) {
            spare_.push_back(std::move(chunk));
        }
    }
    drained_.notify_all();
}

void DownloadFile::Finish(const std::function<void(bool)>& done) {
    bool inPlace = Open();
    if (inPlace) {
        // On disk before it takes the real name, so that after a power cut the path holds the
        // old file or the whole new one, never a file of the right length with the wrong bytes.
        const bool synced = ::fsync(fd_) == 0;
        const int syncError = errno;
        const bool closed = ::close(fd_) == 0;
        const int closeError = errno;
        fd_ = -1;
        if (!synced || !closed) {
            Failed(temporaryPath_, std::strerror(!synced ? syncError : closeError));
            inPlace = false;
        }
    }
    if (inPlace) {
        std::lock_guard lock(mutex_);
        if (cancelled_ || failed_) {
            inPlace = false;
        } else {
            std::error_code ec;
            std::filesystem::rename(temporaryPath_, path_, ec);
            if (ec) {
                failed_ = true;
                failures_.emplace_back(path_, ec.message());
                RemoveTemporaryLocked();
                inPlace = false;
            } else {
                removed_ = true;
            }
        }
    }
    if (!inPlace) {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        std::lock_guard lock(mutex_);
        RemoveTemporaryLocked();
    }
    done(inPlace);
}

std::vector<std::pair<std::string, std::string>> DownloadFile::Failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

std::string DownloadFile::Error() const {
    std::lock_guard lock(mutex_);
    if (failures_.empty()) {
        return {};
    }
    const auto& [path, reason] = failures_.front();
    return (path == path_ ? "cannot move the download to " : "cannot write ") + path + ": " +
           reason;
}

} // namespace lumora::detail
