#pragma once

// Internal to platform/http: the state behind a WebRequest, shared with the manager that runs it.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "platform/engine/Task.h"
#include "platform/http/WebRequest.h"

namespace lumora {

class WebRequestManager;

namespace detail {

// Heap-held so that its address stays put while libcurl and the manager point at it, however
// often the owning WebRequest moves.
struct WebTransfer {
    WebTransfer(std::string method, std::string url);
    ~WebTransfer();
    WebTransfer(const WebTransfer&) = delete;
    WebTransfer& operator=(const WebTransfer&) = delete;

    // Builds the easy handle with every option; throws when libcurl cannot make one.
    void Prepare();
    // Records how the transfer ended and wakes any awaiting task.
    void Finish(CURLcode code);
    // Ends the transfer without an answer (aborted, or its Runtime went away).
    void Cancel(const std::string& reason);

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);

    // Request.
    std::string method;
    std::string url;
    std::string postBody;
    bool postIsForm = true; // a form's text goes into the trace; other bodies do not
    std::vector<std::string> requestHeaders;
    double timeoutSeconds = 0.0;
    std::optional<std::uint64_t> maximumBodyBytes;
    std::string downloadPath;
    std::string temporaryPath;

    // libcurl and the manager.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    WebRequestManager* manager = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Progress and outcome.
    Completion completion;
    bool sent = false;
    bool done = false;
    WebRequestResult result = WebRequestResult::InProgress;
    std::string error;
    long responseCode = 0;
    long currentStatus = 0;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::uint64_t> expectedLength;
    bool bodyStarted = false;
    bool bodyToMemory = true;
    std::string body;
    std::uint64_t received = 0;
    std::FILE* file = nullptr;
    std::string writeError;
    // Why the answer was refused while it arrived (a bad length, too large a body), and how
    // that ends the request.
    std::string refusal;
    WebRequestResult refusalResult = WebRequestResult::InProgress;

private:
    void StartBody();
    // The body limit for where the body goes; none when uncapped.
    std::optional<std::uint64_t> BodyLimit() const;
    void Refuse(WebRequestResult outcome, std::string reason);
    // Records a failed write of the download file and reports it.
    void WriteFailed(const std::string& path, int error);
    bool CompleteFile();
    void DiscardFile();
};

// Content-Length as plain decimal digits (surrounding blanks allowed); anything else is none.
std::optional<std::uint64_t> ParseContentLength(const std::string& value);

} // namespace detail
} // namespace lumora
