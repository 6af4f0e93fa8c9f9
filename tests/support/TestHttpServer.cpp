/*
 * Answers HTTP requests on a loopback port from a background thread, so that a test can script the
 * replies and watch what its client did. A request is recorded first, then matched to a registered
 * reply or a file, and its body is sent piece by piece through a callback that applies the reply's
 * drip, hold and truncation. One mutex guards the data shared by the test and the workers, and one
 * condition variable wakes both sleeping answers and waiting tests. Stopping raises its flag
 * before it ends the server, because workers may be asleep in a pause or a hold.
 */
#include "TestHttpServer.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace lumora::test {
namespace {

// The piece size for replies that set no `dripChunk`: a 600 KiB body goes out as 256, 256 and 88
// KiB.
constexpr std::size_t kDefaultChunk = 256 * 1024;

// The size test has to come first: this form of `std::equal` takes no end for `b` and would read
// past a shorter one. The casts matter because `tolower` is undefined for the negative values a
// plain char can hold.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Gives -1 for a character that is no hex digit, which is how FormDecode recognises a broken
// escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A '%' without two hex digits after it is kept as it stands, so "100%" and "%zz" come back
// unchanged.
std::string FormDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter 'A'.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits before decoding, so an escaped '&' or '=' stays inside its field. "a=1&&b" gives ("a",
// "1") and ("b", ""): empty pairs are dropped, and a name without '=' gets an empty value.
FieldList ParseForm(const std::string& body) {
    FieldList fields;
    std::size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            // The first '=' divides the pair, so "a=b=c" has the value "b=c". Without one, `eq` is
            // npos and the `substr` takes the whole pair as the name.
            fields.emplace_back(FormDecode(pair.substr(0, eq)),
                                eq == std::string::npos ? std::string{}
                                                        : FormDecode(pair.substr(eq + 1)));
        }
        // After the last pair this is one past the body's size, which ends the loop.
        start = end + 1;
    }
    return fields;
}

// Where an answer's body comes from: a registered text or a file read as it is sent.
struct BodySource {
    // When set, it is used in place of `file`; otherwise `file` must be set.
    std::shared_ptr<const std::string> text;
    // Copies of this struct share the stream and its position, hence the seek before each read.
    std::shared_ptr<std::ifstream> file;
    std::size_t size = 0;

    // The caller keeps `offset + length` within `size`; the text branch copies without checking. A
    // file that yields fewer bytes than asked for gives false.
    bool Read(std::size_t offset, std::size_t length, std::string& out) const {
        out.resize(length);
        if (text) {
            std::copy_n(text->data() + offset, length, out.data());
            return true;
        }
        // An earlier short read leaves the end and fail flags set, and reads would go on failing
        // until they are cleared.
        file->clear();
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(out.data(), static_cast<std::streamsize>(length));
        return static_cast<std::size_t>(file->gcount()) == length;
    }
};

} // namespace

// What the test's thread and the server's workers share. `mutex` guards the containers, the
// folder, the byte count and the two flags. `changed` serves several kinds of waiter, so each
// waits with its own predicate and notifiers wake them all.
struct TestHttpServer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, TestReply> replies;
    std::filesystem::path folder;
    std::vector<RecordedRequest> requests;
    // Counts by path the answers whose client left early; paths without such an answer have no
    // entry.
    std::map<std::string, std::size_t> gone;
    std::uint64_t bodyBytes = 0;
    // Set once by Stop and not reset, so a later Pause or Hold returns false at once.
    bool stopping = false;
    bool released = false;

    httplib::Server server;
    std::thread thread;

    // Sleeps up to `duration`; false when the server stops meanwhile.
    bool Pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // `wait_for` returns the predicate's value, so true here means stopping; running out of
        // time is the good outcome.
        return !changed.wait_for(lock, duration, [this] { return stopping; });
    }
    // Waits for ReleaseHeld; false when the server stops first.
    bool Hold() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping || released; });
        return !stopping;
    }

    // Runs before the reply is chosen or delayed, so WaitForRequests can return while the answer
    // itself is still held.
    void Record(const httplib::Request& req) {
        RecordedRequest record;
        record.method = req.method;
        record.path = req.path;
        const auto mark = req.target.find('?');
        if (mark != std::string::npos) {
            record.query = req.target.substr(mark + 1);
        }
        for (const auto& [name, value] : req.headers) {
            record.headers.emplace_back(name, value);
        }
        record.body = req.body;
        // A prefix test, so a trailing "; charset=utf-8" still counts as a form.
        if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
            record.form = ParseForm(req.body);
        }
        {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(record));
        }
        changed.notify_all();
    }

    // Empty when no folder is set, a path component is "..", or the file is missing or cannot be
    // opened; Handle then answers 404. Components are compared whole, so a name such as "a..b" is
    // accepted.
    std::optional<BodySource> FileFor(const std::string& path) {
        std::filesystem::path root;
        {
            // The folder is copied so that the disk is read without holding the lock.
            std::lock_guard lock(mutex);
            root = folder;
        }
        if (root.empty() || path.empty() || path.front() != '/') {
            return std::nullopt;
        }
        const std::filesystem::path relative = std::filesystem::path(path.substr(1));
        for (const auto& part : relative) {
            if (part == "..") {
                return std::nullopt;
            }
        }
        const auto full = root / relative;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(full, ec)) {
            return std::nullopt;
        }
        BodySource source;
        source.file = std::make_shared<std::ifstream>(full, std::ios::binary);
        source.size = static_cast<std::size_t>(std::filesystem::file_size(full, ec));
        if (!*source.file || ec) {
            return std::nullopt;
        }
        return source;
    }

    void Handle(const httplib::Request& req, httplib::Response& res) {
        Record(req);
        std::optional<TestReply> found;
        {
            std::lock_guard lock(mutex);
            // A registered reply wins over a file of the same path. It is copied, so a later Serve
            // does not alter an answer already under way.
            if (auto it = replies.find(req.path); it != replies.end()) {
                found = it->second;
            }
        }
        TestReply reply;
        BodySource source;
        if (found) {
            reply = std::move(*found);
            // The size must be taken before the next line moves the body away.
            source.size = reply.body.size();
            source.text = std::make_shared<const std::string>(std::move(reply.body));
        } else if (auto file = FileFor(req.path)) {
            // `reply` keeps its defaults here: status 200, the generic content type and an exact
            // length.
            source = *file;
        } else {
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            return;
        }
        if (reply.delay.count() > 0 && !Pause(reply.delay)) {
            res.status = 503;
            res.set_header("Connection", "close");
            return;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            res.set_header(name, value);
        }
        SetBody(req, res, reply, source);
    }

    void SetBody(const httplib::Request& req, httplib::Response& res, const TestReply& reply,
                 const BodySource& source) {
        const std::size_t total = source.size;
        // An empty body has no bytes to pace or cut, so truncation and holds have no effect on it
        // here.
        if (reply.length == TestReply::Length::Exact && total == 0) {
            res.set_content("", reply.contentType);
            return;
        }
        // Returning false from a provider makes the server drop the connection; `deliberate`
        // tells those drops apart from a client that went away.
        auto deliberate = std::make_shared<bool>(false);
        // Sends one piece starting at `offset`. With 1000 bytes, a `dripChunk` of 300 and
        // `holdAfter` of 500, the pieces are 300 and 200, then the hold, then 300 and 200.
        // Truncation is tested before the hold, so if both name the same offset the connection
        // closes without waiting.
        auto send = [this, reply, source, total, deliberate](std::size_t offset,
                                                             httplib::DataSink& sink) {
            if (offset >= total || (reply.truncateAfter && offset >= *reply.truncateAfter)) {
                *deliberate = true;
                return false;
            }
            if (reply.holdAfter && offset == *reply.holdAfter && !Hold()) {
                *deliberate = true;
                return false;
            }
            std::size_t n =
                std::min(total - offset, reply.dripChunk ? reply.dripChunk : kDefaultChunk);
            if (reply.truncateAfter) {
                n = std::min(n, *reply.truncateAfter - offset);
            }
            // Ends a piece exactly at the hold point, since the equality test above would miss an
            // offset that jumped over it.
            if (reply.holdAfter && offset < *reply.holdAfter) {
                n = std::min(n, *reply.holdAfter - offset);
            }
            std::string chunk;
            if (!source.Read(offset, n, chunk)) {
                *deliberate = true;
                return false;
            }
            // A failed write means the client is gone, so `deliberate` stays false and the drop is
            // counted.
            if (!sink.write(chunk.data(), chunk.size())) {
                return false;
            }
            {
                std::lock_guard lock(mutex);
                bodyBytes += n;
            }
            // There is no pause after the last piece, which would only delay the end of the
            // answer.
            if (reply.dripInterval.count() > 0 && offset + n < total &&
                !Pause(reply.dripInterval)) {
                *deliberate = true;
                return false;
            }
            return true;
        };
        const std::string path = req.path;
        const bool head = req.method == "HEAD";
        // Runs when the provider is finished with. A HEAD answer carries no body, so it is not
        // counted as a client that left.
        auto released = [this, path, head, deliberate](bool success) {
            if (success || head || *deliberate) {
                return;
            }
            {
                std::lock_guard lock(mutex);
                ++gone[path];
            }
            changed.notify_all();
        };
        if (reply.length == TestReply::Length::Exact) {
            res.set_content_provider(
                total, reply.contentType,
                [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return send(offset, sink);
                },
                released);
            return;
        }
        // Without a length the body ends with the connection.
        res.set_header("Connection", "close");
        if (reply.length == TestReply::Length::Stated) {
            res.set_header("Content-Length", reply.statedLength);
        }
        res.set_content_provider(
            reply.contentType,
            [send, total, deliberate](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= total) {
                    *deliberate = true; // the whole body is out: close to end it
                    return false;
                }
                return send(offset, sink);
            },
            released);
    }
};

TestReply TestReply::Body(std::string body, std::string contentType) {
    TestReply reply;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

// Goes through Body and so is "text/plain", unlike Redirect, which keeps the default type.
TestReply TestReply::Status(int status, std::string body) {
    TestReply reply = Body(std::move(body));
    reply.status = status;
    return reply;
}

TestReply TestReply::Redirect(std::string location, int status) {
    TestReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsIgnoreCase(key, name)) {
            return value;
        }
    }
    return {};
}

// Returns once the server is accepting. If binding fails it throws before the thread exists, so
// nothing is left to join.
TestHttpServer::TestHttpServer() : state_(std::make_shared<State>()) {
    State* state = state_.get();
    // A delayed or held answer keeps its worker busy, so the pool must be large enough for other
    // requests to be served meanwhile.
    state->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // One request per connection: no idle connection can hold up stopping or refusing.
    state->server.set_keep_alive_max_count(1);
    const auto handler = [state](const httplib::Request& req, httplib::Response& res) {
        state->Handle(req, res);
    };
    state->server.Get(".*", handler);
    state->server.Post(".*", handler);
    port_ = state->server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the test server could not bind a port on 127.0.0.1");
    }
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    // A stop before the loop runs would be lost and leave the thread listening for ever.
    while (!state->server.is_running()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

TestHttpServer::~TestHttpServer() {
    Stop();
}

// May run more than once: Refuse and the destructor both call it, and after the first join the
// thread is no longer joinable. The flag and the wake-up come first because joining waits for the
// workers, and one asleep in Hold would otherwise never finish.
void TestHttpServer::Stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable()) {
        state_->server.stop();
        state_->thread.join();
    }
}

std::string TestHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::Serve(const std::string& path, TestReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->replies[path] = std::move(reply);
}

void TestHttpServer::ServeFolder(std::filesystem::path folder) {
    std::lock_guard lock(state_->mutex);
    state_->folder = std::move(folder);
}

void TestHttpServer::Refuse() {
    Stop();
}

void TestHttpServer::ReleaseHeld() {
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

// Returns a copy, since workers may append to the list as soon as the lock is released.
std::vector<RecordedRequest> TestHttpServer::Requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<RecordedRequest> TestHttpServer::RequestsFor(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& request : state_->requests) {
        if (request.path == path) {
            out.push_back(request);
        }
    }
    return out;
}

std::uint64_t TestHttpServer::bodyBytesSent() const {
    std::lock_guard lock(state_->mutex);
    return state_->bodyBytes;
}

std::size_t TestHttpServer::ClientsGone(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->gone.find(path);
    return it == state_->gone.end() ? 0 : it->second;
}

// Counts requests to all paths since the server was made, not since this call.
bool TestHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

// The counts are not reset, so a client that left before this call satisfies it at once.
bool TestHttpServer::WaitForClientGone(const std::string& path,
                                       std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
        auto it = state_->gone.find(path);
        return it != state_->gone.end() && it->second > 0;
    });
}

} // namespace lumora::test
