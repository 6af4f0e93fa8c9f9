#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/Task.h"

namespace lumora {

// Fields of a URL-encoded form, sent in the order they were added.
class WebForm {
public:
    void AddField(std::string name, std::string value) {
        fields_.emplace_back(std::move(name), std::move(value));
    }
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    // "name=value&..." with names and values percent-escaped.
    std::string Encode() const;
    // Text percent-escaped for one part of an address (a path segment or a query value).
    static std::string Escape(const std::string& text);

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

enum class WebRequestResult {
    InProgress,
    Success,
    ConnectionError,     // no whole answer: refused, time-out, too slow, refused scheme, broken
                         // transfer, a Content-Length that is not a length
    ProtocolError,       // the server answered with status 400 or above
    DataProcessingError, // the answer could not be stored: a write failed, or the body is
                         // larger than the request accepts
};

namespace detail {
struct WebTransfer;
}

// One HTTP request. Built with Get/Post/Head, configured, then sent: Send() hands it to the
// running Runtime, which moves it on once per frame; a task waits for it with
// `co_await request`. SendBlocking() runs it to the end on the spot, bounded by a time-out.
//
// Only http and https are allowed, for the address and for every redirect; at most 5
// redirects are followed; TLS peers and host names are verified. Connecting, a stalled or
// trickling transfer and the body's size are bounded (WebSettings, SetMaximumBodySize).
//
// An answer counts as whole only when its body has the length its Content-Length states, or,
// without that header, when the body ended cleanly. A Content-Length that is not plain decimal
// digits fails the request instead of being read as the number it starts with.
//
// Destroying a request that is still running aborts the transfer and drops its connection, so
// a stopped task (whose frame owns the request) releases it at once. A request may outlive its
// Runtime: ending the Runtime aborts whatever it still runs.
class WebRequest {
public:
    static WebRequest Get(std::string url);
    static WebRequest Post(std::string url, const WebForm& form);
    // A POST of raw bytes (a picture, a document) with their media type.
    static WebRequest Post(std::string url, std::string body, const std::string& contentType);
    static WebRequest Head(std::string url);
    // True for an absolute http or https address with a host, as libcurl reads it.
    static bool IsWebAddress(const std::string& url);

    WebRequest(WebRequest&&) noexcept;
    WebRequest& operator=(WebRequest&&) noexcept;
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;
    ~WebRequest();

    // Configuration; only before sending.
    // Total time allowed for the transfer; 0 (the default) means no limit.
    WebRequest& SetTimeout(double seconds);
    // The most body bytes this request accepts, in memory or in its download file; a larger
    // body ends it as a DataProcessingError while it arrives (at once when its Content-Length
    // says so). Without it, bodies held in memory are capped by WebSettings::maxMemoryBodyBytes
    // and downloads to a file are not capped.
    WebRequest& SetMaximumBodySize(std::uint64_t bytes);
    WebRequest& SetRequestHeader(const std::string& name, const std::string& value);
    // The body goes to this file instead of memory. It is written beside the path, synced to
    // disk and renamed into place only when the whole body has arrived with a success status,
    // so the path never holds a partial download; a failed request leaves any earlier file
    // there untouched.
    WebRequest& SetDownloadPath(std::string path);

    // Starts the transfer in the current Runtime. Misuse (sending twice, no Runtime) throws.
    WebRequest& Send();
    // Runs the transfer to its end without returning to the frame loop. The time-out is
    // mandatory so that an unanswering server cannot hold the caller for ever.
    WebRequest& SendBlocking(double timeoutSeconds);
    // Ends a running transfer as a connection error; an awaiting task goes on.
    void Abort();

    Completion operator co_await() const;

    const std::string& url() const;
    const std::string& method() const;
    bool isSent() const;
    bool isDone() const;
    WebRequestResult result() const;
    // Empty on success; otherwise what went wrong, for logs.
    const std::string& error() const;
    // HTTP status of the final answer; 0 when none arrived.
    long responseCode() const;
    // Seconds from Send until the network thread had the whole answer (for a download, the
    // file synced and in place), which the frame learns at its next step; 0 until then, and for
    // a request that was aborted.
    double transferSeconds() const;

    // Share of the body received, 0..1; 1 once done. Stays 0 while the length is unknown.
    float downloadProgress() const;
    std::uint64_t downloadedBytes() const;
    // The final answer's Content-Length when it is plain decimal digits; absent otherwise.
    std::optional<std::uint64_t> contentLength() const;

    // Headers of the final answer in the order received; lookups ignore case.
    const std::vector<std::pair<std::string, std::string>>& responseHeaders() const;
    std::optional<std::string> GetResponseHeader(const std::string& name) const;

    // The body held in memory (for a download to a file: only an error answer's body).
    const std::string& text() const;
    std::span<const std::uint8_t> data() const;
    const std::string& downloadPath() const;

private:
    explicit WebRequest(std::unique_ptr<detail::WebTransfer> transfer);
    void RequireUnsent(const char* operation) const;

    std::unique_ptr<detail::WebTransfer> transfer_;
};

} // namespace lumora
