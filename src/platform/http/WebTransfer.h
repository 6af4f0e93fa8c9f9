#pragma once

// Internal to platform/http: the state behind a WebRequest. A transfer is two halves: the
// WebTransfer, main-thread only, which the request reads and awaits; and its WebJob, the part the
// network thread runs (the libcurl handle, the body as it arrives, the download file), shared
// with it while the transfer runs and read by the main thread only once its outcome was handed
// over, or through its atomic progress figures.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "platform/engine/Task.h"
#include "platform/http/DownloadFile.h"
#include "platform/http/WebRequest.h"

namespace lumora {

class WebRequestManager;

namespace detail {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the network thread runs for one request. Heap-held and shared: libcurl points at it, and
// it lives until both the request and the network thread have let go.
struct WebJob {
    WebJob() = default;
    ~WebJob();
    WebJob(const WebJob&) = delete;
    WebJob& operator=(const WebJob&) = delete;

    // Ends the transfer from outside (aborted, or its Runtime went away): the download file goes
    // at once, and a body still arriving is refused from here on. Any thread.
    void Cancel();
    // Records how the transfer ended, completes the download file and then calls `then`: at
    // once on the thread that ran the transfer, or for a whole download on the disk thread once
    // the file is synced and in place.
    void Finish(CURLcode code, std::function<void()> then);

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);

    // Request, fixed once prepared.
    std::string method;
    std::string url;
    std::string postBody;
    std::optional<std::uint64_t> maximumBodyBytes;
    std::uint64_t maxMemoryBodyBytes = 0;
    std::string downloadPath;
    std::string temporaryPath;
    DiskWriter* diskWriter = nullptr; // the manager's; none for a blocking request
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The answer as it arrives; the thread running the transfer only, until it has finished.
    long currentStatus = 0;
    std::string statusLine;
    HeaderList headers;
    std::optional<std::uint64_t> expectedLength;
    bool bodyStarted = false;
    bool bodyToMemory = true;
    std::string body;
    std::uint64_t received = 0;
    std::string writeError;
    // Failed writes as (path, reason), logged by the main thread when the outcome arrives.
    std::vector<std::pair<std::string, std::string>> writeFailures;
    // Why the answer was refused while it arrived (a bad length, too large a body), and how
    // that ends the request.
    std::string refusal;
    WebRequestResult refusalResult = WebRequestResult::InProgress;

    // Progress for the main thread while the transfer runs.
    std::atomic<std::uint64_t> receivedBytes{0};
    // kBodyNotStarted, kLengthUnknown, or the announced length.
    static constexpr std::int64_t kBodyNotStarted = -2;
    static constexpr std::int64_t kLengthUnknown = -1;
    std::atomic<std::int64_t> announcedLength{kBodyNotStarted};

    // Outcome, once finished; `finishedAt` is when the network side had it (for a download,
    // the file in place), before the frame learns it.
    std::chrono::steady_clock::time_point finishedAt;
    WebRequestResult result = WebRequestResult::InProgress;
    std::string error;
    long responseCode = 0;

private:
    void StartBody();
    // The body limit for where the body goes; none when uncapped.
    std::optional<std::uint64_t> BodyLimit() const;
    void Refuse(WebRequestResult outcome, std::string reason);
    // Sets the outcome once the download file, if any, is settled (`inPlace`: renamed over the
    // path).
    void Conclude(CURLcode code, bool inPlace);
    // Takes over the download file's failed writes.
    void TakeFileFailures();

    // Guards `file` and `cancelled` between the thread running the transfer and a cancelling
    // main thread.
    std::mutex fileMutex;
    std::shared_ptr<DownloadFile> file;
    bool cancelled = false;
};

// The main thread's side of one request.
struct WebTransfer {
    WebTransfer(std::string method, std::string url);
    ~WebTransfer();
    WebTransfer(const WebTransfer&) = delete;
    WebTransfer& operator=(const WebTransfer&) = delete;

    // Builds the job and its easy handle with every option; throws when libcurl cannot make one.
    void Prepare();
    // Takes the finished job's outcome, traces it and wakes any awaiting task.
    void Adopt();
    // Ends the transfer without an answer (aborted, or its Runtime went away).
    void Cancel(const std::string& reason);
    // Copies the job's progress figures (once a frame while it runs).
    void ReadProgress();

    // Request.
    std::string method;
    std::string url;
    std::string postBody;
    bool postIsForm = true; // a form's text goes into the trace; other bodies do not
    std::vector<std::string> requestHeaders;
    double timeoutSeconds = 0.0;
    std::optional<std::uint64_t> maximumBodyBytes;
    std::string downloadPath;

    std::shared_ptr<WebJob> job;
    WebRequestManager* manager = nullptr;

    // Progress and outcome, as the main thread sees them.
    Completion completion;
    bool sent = false;
    std::chrono::steady_clock::time_point sentAt;
    double transferSeconds = 0.0;
    bool done = false;
    WebRequestResult result = WebRequestResult::InProgress;
    std::string error;
    long responseCode = 0;
    HeaderList headers;
    std::optional<std::uint64_t> expectedLength;
    bool bodyStarted = false;
    std::string body;
    std::uint64_t received = 0;
};

// Content-Length as plain decimal digits (surrounding blanks allowed); anything else is none.
std::optional<std::uint64_t> ParseContentLength(const std::string& value);

} // namespace detail
} // namespace lumora
