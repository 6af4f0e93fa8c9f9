#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora::test {

using FieldList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;  // decoded, without the query
    std::string query; // raw, without the '?'
    FieldList form;    // URL-encoded form fields, decoded, in the order sent
    FieldList headers;
    std::string body;

    // The first value of a header (any case); empty when absent.
    std::string Header(const std::string& name) const;
};

// How the server answers one path. The defaults answer 200 with the body and its exact length.
struct TestReply {
    enum class Length {
        Exact,   // Content-Length is the body's size
        Omitted, // no Content-Length; the body ends when the connection closes
        Stated,  // Content-Length is `statedLength`, whatever the body (e.g. "12abc")
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    FieldList headers;
    Length length = Length::Exact;
    std::string statedLength;
    // Close the connection once this many body bytes are out (a truncated download).
    std::optional<std::size_t> truncateAfter;
    // Wait this long before answering; cut short when the server stops or refuses.
    std::chrono::milliseconds delay{0};
    // Send the body in chunks of this size with this pause between them.
    std::size_t dripChunk = 0;
    std::chrono::milliseconds dripInterval{0};
    // Send this many body bytes, then wait for ReleaseHeld().
    std::optional<std::size_t> holdAfter;

    static TestReply Body(std::string body, std::string contentType = "text/plain");
    static TestReply Status(int status, std::string body = {});
    static TestReply Redirect(std::string location, int status = 302);
};

// An HTTP server on 127.0.0.1 for tests: binds an ephemeral port and answers from a background
// thread, from replies registered per path or files below a folder, recording every request.
// Each answer is deterministic; the only waits are the ones a reply asks for.
class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;

    // Answers for one path (any method); replaces an earlier reply for it.
    void Serve(const std::string& path, TestReply reply);
    // Paths without a reply of their own read files below this folder (else 404).
    void ServeFolder(std::filesystem::path folder);

    // Stops listening: from now on connections to the port are refused. Answers still
    // delayed or held end at once.
    void Refuse();
    // Lets held answers go on; later holds no longer wait.
    void ReleaseHeld();

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsFor(const std::string& path) const;
    // Body bytes written to clients so far, all paths together.
    std::uint64_t bodyBytesSent() const;
    // Answers to `path` whose client went away before the body was complete.
    std::size_t ClientsGone(const std::string& path) const;

    // Bounded waits for what the server thread sees; false when the limit passed first.
    bool WaitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool WaitForClientGone(const std::string& path,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct State;

private:
    void Stop();

    std::shared_ptr<State> state_;
    int port_ = 0;
};

} // namespace lumora::test
