#pragma once

// Internal to platform/http: where a download's body goes on its way to the disk. The thread
// running the transfer appends the bytes as they arrive; a disk thread of the manager writes them
// to the temporary file beside the path, starts their way to the disk as it goes, and at the end
// syncs the file and renames it into place. So the transfer goes on receiving while the disk
// works, and the frame never waits on either.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumora::detail {

// Names the calling thread (as profilers and `top -H` show it) and puts it behind the frame's
// threads when they compete for a processor: the network and disk threads get what the frame
// leaves, which on an idle processor is all of it.
void RunBehindTheFrame(const char* name);

// A thread running file work in the order it was handed over. Destroying it runs what is still
// queued, then joins the thread.
class DiskWriter {
public:
    DiskWriter();
    ~DiskWriter();
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

    void Post(std::function<void()> work);

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::thread thread_;
};

// One download's temporary file. Shared by the transfer and the work queued for it on the disk
// thread; without a disk thread (a blocking request) the work runs on the spot.
class DownloadFile : public std::enable_shared_from_this<DownloadFile> {
public:
    // Bytes collected before they go to the disk thread as one write.
    static constexpr std::size_t kChunkBytes = 256 * 1024;
    // Chunks that may wait for the disk at once; a transfer faster than the disk then waits.
    static constexpr std::size_t kMaxQueuedChunks = 32;
    // Written bytes are handed to the disk in steps of this size, so the final sync has little
    // left to write.
    static constexpr std::uint64_t kWritebackStep = 1024 * 1024;

    DownloadFile(std::string temporaryPath, std::string path, DiskWriter* writer);
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // The transfer's thread. False once the file takes no more: a write failed (`failures`
    // says why) or it was cancelled.
    bool Append(const char* data, std::size_t size);
    // The transfer's thread, once the whole body has arrived: writes what is left, syncs the
    // file and renames it over the path, then calls `done(inPlace)` on the disk thread (at once
    // without one). An empty body makes an empty file.
    void Complete(std::function<void(bool)> done);
    // Any thread: the temporary goes at once and nothing is renamed into place from now on.
    void Cancel();

    // Failed writes as (path, reason), in order; read once the file has failed or completed.
    std::vector<std::pair<std::string, std::string>> Failures() const;
    // The first failure as one line for the request's error; empty when none.
    std::string Error() const;

private:
    void Hand(std::vector<char> chunk);
    void Run(std::function<void()> work);
    // The disk thread.
    void Write(std::vector<char>& chunk);
    bool Open();
    void Finish(const std::function<void(bool)>& done);
    void Failed(const std::string& path, const std::string& reason);
    // With mutex_ held: closes nothing, removes the temporary's name once.
    void RemoveTemporaryLocked();

    const std::string temporaryPath_;
    const std::string path_;
    DiskWriter* const writer_;

    // The transfer's thread only.
    std::vector<char> filling_;
    bool opening_ = false;

    // The disk thread only (or the transfer's, without one).
    int fd_ = -1;
    std::uint64_t written_ = 0;
    std::uint64_t writtenBack_ = 0;

    // Shared.
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::size_t queued_ = 0;
    std::vector<std::vector<char>> spare_;
    bool cancelled_ = false;
    bool failed_ = false;
    bool removed_ = false; // the temporary's name is gone (renamed or removed)
    std::vector<std::pair<std::string, std::string>> failures_;
};

} // namespace lumora::detail
