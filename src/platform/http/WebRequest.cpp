/*
 * Sends HTTP requests through libcurl and brings the answers back to the caller's thread. A
 * WebRequest owns a WebTransfer, the caller's side; sending makes a separate WebJob from it, and
 * libcurl's callbacks fill that job while the transfer runs. The job gathers headers, checks the
 * announced length as the body starts, and puts the bytes in memory or in a DownloadFile, then
 * Finish and Conclude settle the outcome. Progress crosses over through two atomics; everything
 * else is moved across by Adopt, which must wait until the job has concluded. Options are set
 * before sending, and a request is sent once.
 */
#include "platform/http/WebRequest.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"
#include "platform/http/WebRequestManager.h"
#include "platform/http/WebSettings.h"
#include "platform/http/WebTransfer.h"

namespace lumora {
namespace {

// The sixth redirect in a row fails the transfer; libcurl reports it as an error code, which
// Conclude turns into a ConnectionError.
constexpr long kMaximumRedirects = 5;
constexpr long kReceiveBufferSize = 256 * 1024;
// A hostile length must not make us reserve the memory up front; the body still grows freely.
constexpr std::uint64_t kMaximumReserve = 256ull * 1024 * 1024;

// Throwing out of call_once leaves the flag unset, so a failed initialisation is tried again by
// the next request instead of being remembered as done.
void InitialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("libcurl could not be initialised");
        }
    });
}

// Returns a view into the caller's text, so the result must not outlive it. Text made of blanks
// alone gives an empty view.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has. The casts keep bytes above 127 from reaching tolower as negative numbers, which is
    // undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string TemporaryPathFor(const std::string& path) {
    // Unique within the process; a name left by a crash is reused (and truncated) next run.
    static std::atomic<unsigned> counter{0};
    return path + "." + std::to_string(++counter) + ".part";
}

} // namespace

// ---- form ----

std::string WebForm::Escape(const std::string& text) {
    // The length is passed along, so a zero byte inside the text is escaped as %00 instead of
    // ending it. The result belongs to libcurl and has to go back through curl_free.
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped) {
        throw std::bad_alloc();
    }
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

// Joins the fields in their stored order, with names and values both escaped. For example a = "1
// 2" and b = "x&y" give "a=1%202&b=x%26y", so a separator inside a value cannot be taken for a
// real one.
std::string WebForm::Encode() const {
    std::string out;
    for (const auto& [name, value] : fields_) {
        if (!out.empty()) {
            out += '&';
        }
        out += Escape(name);
        out += '=';
        out += Escape(value);
    }
    return out;
}

// ---- transfer ----

namespace detail {

// Accepts plain digits with blanks around them and nothing else: " 42 " is 42, while "", "+5" and
// "12abc" give no value.
std::optional<std::uint64_t> ParseContentLength(const std::string& value) {
    const std::string_view digits = Trim(value);
    // Nineteen digits cannot overflow the sum below: the largest, 9999999999999999999, is still
    // under the 64-bit maximum of 18446744073709551615.
    if (digits.empty() || digits.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return length;
}

// ---- network side ----

WebJob::~WebJob() {
    // The handle goes first because libcurl keeps a pointer to the header list rather than a copy.
    // Both may be null when Prepare threw halfway.
    if (easy) {
        curl_easy_cleanup(easy);
    }
    if (headerList) {
        curl_slist_free_all(headerList);
    }
}

void WebJob::Cancel() {
    // The flag and the file change under one lock, so OnBody either sees the cancel and makes no
    // file, or has already made one that is cancelled here.
    std::lock_guard lock(fileMutex);
    cancelled = true;
    if (file) {
        file->Cancel();
    }
}

// libcurl calls this with one header line at a time. Returning the full size accepts the line; the
// blank line that ends the headers matches no branch and is passed over.
std::size_t WebJob::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<WebJob*>(self);
    const std::size_t n = size * count;
    const std::string_view raw(data, n);
    const std::string_view line = Trim(raw);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim answer): only the last one counts.
        t.headers.clear();
        t.statusLine = std::string(line);
        t.currentStatus = 0;
        // Reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 404. A line
        // without a space leaves the status at 0.
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9';
                 ++i) {
                t.currentStatus = t.currentStatus * 10 + (line[i] - '0');
            }
        }
    } else if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) {
        // A line starting with a blank continues the previous header's value, and is joined to it
        // with a single space. With no header before it there is nothing to extend, so it is
        // dropped.
        if (!t.headers.empty() && !line.empty()) {
            t.headers.back().second += ' ';
            t.headers.back().second += line;
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so a value with colons of its own stays whole: "Date:
        // 10:30:00" gives "Date" and "10:30:00".
        t.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                               std::string(Trim(line.substr(colon + 1))));
    }
    return n;
}

// Runs once per job, from the first OnBody or, when no body came, from Finish. By then the headers
// are those of the last answer. It settles the expected length and where the body goes, and may
// refuse the answer before a byte is kept.
void WebJob::StartBody() {
    bodyStarted = true;
    // libcurl reads "12abc" as 12 and ends the body there as if it were whole; every stated
    // length must be plain digits, and repeated ones must agree.
    std::optional<std::string> badLength;
    for (const auto& [name, value] : headers) {
        if (!EqualsIgnoreCase(name, "Content-Length")) {
            continue;
        }
        const auto length = ParseContentLength(value);
        // Two lengths of 100 pass as 100; 100 followed by 200 is refused, and the length counts as
        // unknown again.
        if (!length || (expectedLength && *expectedLength != *length)) {
            badLength = value;
            expectedLength.reset();
            break;
        }
        expectedLength = length;
    }
    // Publishing the length also tells ReadProgress that the body has started, so it is done for
    // an unknown length too, and before any of the early returns.
    announcedLength.store(expectedLength ? static_cast<std::int64_t>(*expectedLength)
                                         : kLengthUnknown,
                          std::memory_order_relaxed);
    // An error answer's body stays readable in memory even for a download to a file.
    bodyToMemory = downloadPath.empty() || currentStatus >= 400;
    if (method == "HEAD") {
        return; // no body: the length is only reported
    }
    if (badLength) {
        Refuse(WebRequestResult::ConnectionError,
               "the answer's Content-Length '" + *badLength + "' is not a length");
        return;
    }
    // BodyLimit looks at bodyToMemory, so that has to be decided before this check. An announced
    // length over the limit is refused here, without receiving the body first.
    if (const auto limit = BodyLimit(); limit && expectedLength && *expectedLength > *limit) {
        Refuse(WebRequestResult::DataProcessingError,
               "the answer's body of " + std::to_string(*expectedLength) +
                   " bytes is larger than the " + std::to_string(*limit) + " bytes allowed");
        return;
    }
    // An announced 1 GiB that passed the limit reserves 256 MiB, and append grows the rest as the
    // bytes really arrive.
    if (bodyToMemory && expectedLength) {
        body.reserve(static_cast<std::size_t>(std::min(*expectedLength, kMaximumReserve)));
    }
}

// The request's own maximum comes first, for memory and file alike, even where it is higher than
// the general one. Without it a body kept in memory has the limit copied from WebSettings, and a
// download to a file has none.
std::optional<std::uint64_t> WebJob::BodyLimit() const {
    if (maximumBodyBytes) {
        return maximumBodyBytes;
    }
    if (bodyToMemory) {
        return maxMemoryBodyBytes;
    }
    return std::nullopt;
}

void WebJob::Refuse(WebRequestResult outcome, std::string reason) {
    // The first refusal stands. An empty string means "not refused" to OnBody, Finish and
    // Conclude, so a reason must have text.
    if (refusal.empty()) {
        refusal = std::move(reason);
        refusalResult = outcome;
    }
}

// Runs on the thread driving the transfer, once per piece of the body. Returning anything but n
// makes libcurl stop with CURLE_WRITE_ERROR, and Conclude then looks up the real cause.
std::size_t WebJob::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<WebJob*>(self);
    const std::size_t n = size * count;
    if (!t.bodyStarted) {
        t.StartBody();
    }
    if (!t.refusal.empty()) {
        return 0; // libcurl ends the transfer with a write error
    }
    // Needed even after the check in StartBody, since the length may not have been announced. With
    // a limit of 1000 and 900 received, a piece of 200 is refused whole.
    if (const auto limit = t.BodyLimit(); limit && t.received + n > *limit) {
        t.Refuse(WebRequestResult::DataProcessingError, "the answer's body is larger than the " +
                                                            std::to_string(*limit) +
                                                            " bytes allowed");
        return 0;
    }
    if (t.bodyToMemory) {
        t.body.append(data, n);
    } else {
        {
            // The file is made on the first piece, under the lock that Cancel takes, so a
            // cancelled download does not start a file.
            std::lock_guard lock(t.fileMutex);
            if (t.cancelled) {
                return 0;
            }
            if (!t.file) {
                t.file =
                    std::make_shared<DownloadFile>(t.temporaryPath, t.downloadPath, t.diskWriter);
            }
        }
        // Called without fileMutex on purpose: Append can wait for a slow disk, and Cancel needs
        // that mutex to reach the file and wake it.
        if (!t.file->Append(data, n)) {
            return 0; // libcurl ends the transfer with a write error
        }
    }
    // Counted after the piece was taken, so refused bytes never show as progress. The plain
    // counter is the job's own; the atomic copy is for ReadProgress.
    t.received += n;
    t.receivedBytes.store(t.received, std::memory_order_relaxed);
    return n;
}

void WebJob::TakeFileFailures() {
    if (!file) {
        return;
    }
    for (auto& failure : file->Failures()) {
        writeFailures.push_back(std::move(failure));
    }
    writeError = file->Error();
}

// Ends the job once libcurl has returned. A download that went well is completed first, possibly
// on the disk thread, so Conclude and then() may run after this returns; the job must stay alive
// until then() is called.
void WebJob::Finish(CURLcode code, std::function<void()> then) {
    if (easy) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &responseCode);
    }
    if (code == CURLE_OK && !bodyStarted) {
        StartBody(); // no body arrived: still read the announced length
    }
    if (code == CURLE_OK && !refusal.empty()) {
        code = CURLE_WRITE_ERROR; // refused as the body started (an empty body, say)
    }
    std::shared_ptr<DownloadFile> download;
    // An answer of 400 or above went to memory, so it leaves no file at the download path.
    if (code == CURLE_OK && responseCode < 400 && !downloadPath.empty()) {
        std::lock_guard lock(fileMutex);
        if (!file) {
            // An empty body still makes an (empty) file.
            file = std::make_shared<DownloadFile>(temporaryPath, downloadPath, diskWriter);
        }
        // Covers a cancel that came before the file existed, and so found nothing to cancel.
        if (cancelled) {
            file->Cancel();
        }
        download = file;
    }
    if (!download) {
        {
            // Nothing will be renamed into place on this path, so the temporary of a broken
            // download is removed here.
            std::lock_guard lock(fileMutex);
            if (file) {
                file->Cancel();
            }
        }
        Conclude(code, false);
        then();
        return;
    }
    // The rest runs where the file is completed, once it is in place or has failed.
    download->Complete([this, code, then = std::move(then)](bool inPlace) {
        // The outcome is written before then() announces it, because the job may be read by
        // another thread from that point on.
        Conclude(code, inPlace);
        then();
    });
}

// Picks one result from several possible causes, the most telling first. A refusal or a failed
// disk write reaches libcurl as a bare write error, so both are looked at before libcurl's own
// message.
void WebJob::Conclude(CURLcode code, bool inPlace) {
    TakeFileFailures();
    if (code != CURLE_OK) {
        if (!refusal.empty() && responseCode >= 400) {
            // An error answer too large to keep is still the error answer it was.
            result = WebRequestResult::ProtocolError;
            error = !statusLine.empty() ? statusLine : "HTTP error " + std::to_string(responseCode);
        } else if (!refusal.empty()) {
            result = refusalResult;
            error = refusal;
        } else if (!writeError.empty()) {
            result = WebRequestResult::DataProcessingError;
            error = writeError;
        } else {
            result = WebRequestResult::ConnectionError;
            // libcurl's buffer has the detailed message but may stay empty; the general text for
            // the code stands in then.
            error = errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(code);
        }
    } else if (responseCode >= 400) {
        result = WebRequestResult::ProtocolError;
        error = !statusLine.empty() ? statusLine : "HTTP error " + std::to_string(responseCode);
    } else if (!downloadPath.empty() && !inPlace) {
        // The HTTP exchange went well but the file is not at its path. With no write failure
        // recorded, a cancel is what remains.
        result = WebRequestResult::DataProcessingError;
        error = !writeError.empty() ? writeError : "the download was cancelled";
    } else {
        result = WebRequestResult::Success;
    }
    finishedAt = std::chrono::steady_clock::now();
}

// ---- main-thread side ----

WebTransfer::WebTransfer(std::string method_, std::string url_)
    : method(std::move(method_)), url(std::move(url_)) {}

WebTransfer::~WebTransfer() {
    // Takes the transfer out of its manager before the memory goes, so the manager is not left
    // pointing at it.
    if (manager) {
        manager->Remove(*this);
    }
}

// Copies what the job needs, so the transfer's thread does not read this object. The job is built
// in a local and stored at the very end: if a step throws, its destructor frees the handle and
// list, and the request stays without a job.
void WebTransfer::Prepare() {
    InitialiseCurl();
    auto next = std::make_shared<WebJob>();
    WebJob& j = *next;
    j.method = method;
    j.url = url;
    j.postBody = postBody;
    j.maximumBodyBytes = maximumBodyBytes;
    j.maxMemoryBodyBytes = WebSettings::maxMemoryBodyBytes.get();
    j.downloadPath = downloadPath;
    j.easy = curl_easy_init();
    if (!j.easy) {
        throw std::runtime_error("libcurl could not create a transfer");
    }
    CURL* easy = j.easy;
    curl_easy_setopt(easy, CURLOPT_URL, j.url.c_str());
    // The raw pointers given to libcurl stay good because the job lives on the heap and moving the
    // shared_ptr does not move it.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, next.get());
    // Keeps libcurl from using signals for time-outs, which does not work with transfers on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, j.errorBuffer);
    // Addresses come from server data: nothing but web schemes, before and after redirects.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaximumRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    const std::string agent = "Lumora/" + Application::version();
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WebJob::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, next.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WebJob::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, next.get());
    if (timeoutSeconds > 0.0) {
        // Rounded up because libcurl reads 0 as no limit: 0.0004 seconds becomes 1 ms.
        const double ms = std::ceil(timeoutSeconds * 1000.0);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1.0, ms)));
    }
    // A server that never completes the connection, or accepts and then sends nothing or a
    // trickle, must not hold the request for ever.
    const double connectMs = std::ceil(WebSettings::connectTimeoutSeconds.get() * 1000.0);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1.0, connectMs)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, WebSettings::lowSpeedBytesPerSecond.get());
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, WebSettings::lowSpeedSeconds.get());
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        // The explicit size lets the body contain zero bytes. libcurl does not copy the body, so
        // it points at the job's own string, which lives as long as the handle.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(j.postBody.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, j.postBody.c_str());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    for (const auto& header : requestHeaders) {
        // A failed append returns null and leaves the old list as it was, so the old pointer is
        // kept until success and the job's destructor can still free it.
        curl_slist* grown = curl_slist_append(j.headerList, header.c_str());
        if (!grown) {
            throw std::bad_alloc();
        }
        j.headerList = grown;
    }
    if (j.headerList) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, j.headerList);
    }
    if (!downloadPath.empty()) {
        j.temporaryPath = TemporaryPathFor(downloadPath);
    }
    job = std::move(next);
}

// Usable while the job is running, since it reads nothing but the atomics. The two loads are
// independent, so the count and the length may be from slightly different moments. Without a
// length, expectedLength is left alone.
void WebTransfer::ReadProgress() {
    received = job->receivedBytes.load(std::memory_order_relaxed);
    const std::int64_t length = job->announcedLength.load(std::memory_order_relaxed);
    bodyStarted = length != WebJob::kBodyNotStarted;
    if (length >= 0) {
        expectedLength = static_cast<std::uint64_t>(length);
    }
}

// Takes over the results of a concluded job, moving headers and body out of it, so the job must no
// longer be running. A transfer already cancelled keeps its cancelled result and is not completed
// twice.
void WebTransfer::Adopt() {
    if (done) {
        return;
    }
    WebJob& j = *job;
    for (const auto& [path, reason] : j.writeFailures) {
        Debug::LogWriteFailure(path, reason);
    }
    result = j.result;
    error = j.error;
    responseCode = j.responseCode;
    headers = std::move(j.headers);
    expectedLength = j.expectedLength;
    bodyStarted = j.bodyStarted;
    body = std::move(j.body);
    received = j.received;
    // Measured to the moment the job concluded, so time spent waiting to be adopted is not
    // counted.
    transferSeconds = std::chrono::duration<double>(j.finishedAt - sentAt).count();
    done = true;
    Trace::Emit("request_answered", {{"method", method},
                                     {"url", url},
                                     {"status", static_cast<std::int64_t>(responseCode)},
                                     {"ok", result == WebRequestResult::Success},
                                     {"bytes", static_cast<std::int64_t>(received)},
                                     {"error", error}});
    // Last, so that whoever was waiting finds all the results in place.
    completion.Complete();
}

// Settles the transfer without waiting for the job, which may still be running: of its results,
// just the progress is read. Marking it done makes a later Adopt do nothing.
void WebTransfer::Cancel(const std::string& reason) {
    if (done) {
        return;
    }
    if (job) {
        job->Cancel();
        ReadProgress();
    }
    result = WebRequestResult::ConnectionError;
    error = reason;
    done = true;
    completion.Complete();
}

} // namespace detail

// ---- request ----

WebRequest::WebRequest(std::unique_ptr<detail::WebTransfer> transfer)
    : transfer_(std::move(transfer)) {}
// Defaulted here because destroying the unique_ptr needs the full WebTransfer type. Assigning over
// a request destroys its old transfer, which also leaves the manager.
WebRequest::WebRequest(WebRequest&&) noexcept = default;
WebRequest& WebRequest::operator=(WebRequest&&) noexcept = default;
WebRequest::~WebRequest() = default;

WebRequest WebRequest::Get(std::string url) {
    return WebRequest(std::make_unique<detail::WebTransfer>("GET", std::move(url)));
}

WebRequest WebRequest::Post(std::string url, const WebForm& form) {
    auto transfer = std::make_unique<detail::WebTransfer>("POST", std::move(url));
    // No Content-Type is set: libcurl sends application/x-www-form-urlencoded with a POST by
    // default, which is what Encode produces.
    transfer->postBody = form.Encode();
    return WebRequest(std::move(transfer));
}

WebRequest WebRequest::Post(std::string url, std::string body, const std::string& contentType) {
    auto transfer = std::make_unique<detail::WebTransfer>("POST", std::move(url));
    transfer->postBody = std::move(body);
    transfer->postIsForm = false;
    WebRequest request(std::move(transfer));
    // Goes through the usual header check, so a content type with a line break throws.
    request.SetRequestHeader("Content-Type", contentType);
    return request;
}

WebRequest WebRequest::Head(std::string url) {
    return WebRequest(std::make_unique<detail::WebTransfer>("HEAD", std::move(url)));
}

bool WebRequest::IsWebAddress(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) {
        throw std::bad_alloc();
    }
    bool web = false;
    // Without flags libcurl does not guess a scheme, so a bare host name is not a web address.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string_view s(scheme);
            web = (s == "http" || s == "https") && host[0] != '\0';
        }
        // Both pointers start as null and curl_free accepts null, so this holds when either lookup
        // failed.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return web;
}

void WebRequest::RequireUnsent(const char* operation) const {
    if (!transfer_) {
        throw std::logic_error(std::string(operation) + " on a moved-from web request");
    }
    if (transfer_->sent) {
        throw std::logic_error(std::string(operation) + " on a web request already sent");
    }
}

WebRequest& WebRequest::SetTimeout(double seconds) {
    RequireUnsent("SetTimeout");
    // Zero, a negative number or NaN all end as 0, which Prepare takes as no overall time-out; the
    // connect and low-speed limits still apply.
    transfer_->timeoutSeconds = std::max(0.0, seconds);
    return *this;
}

WebRequest& WebRequest::SetMaximumBodySize(std::uint64_t bytes) {
    RequireUnsent("SetMaximumBodySize");
    transfer_->maximumBodyBytes = bytes;
    return *this;
}

WebRequest& WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
    RequireUnsent("SetRequestHeader");
    // A line break in a name or value would start another header line, a colon would move the end
    // of the name, and a zero byte would cut the C string given to libcurl.
    const auto unsafe = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    if (name.empty() || std::any_of(name.begin(), name.end(), unsafe) ||
        name.find(':') != std::string::npos || std::any_of(value.begin(), value.end(), unsafe)) {
        throw std::invalid_argument("invalid request header '" + name + "'");
    }
    // Setting the same name again adds a second line; it does not replace the first.
    transfer_->requestHeaders.push_back(name + ": " + value);
    return *this;
}

WebRequest& WebRequest::SetDownloadPath(std::string path) {
    RequireUnsent("SetDownloadPath");
    if (transfer_->method == "HEAD") {
        throw std::logic_error("a HEAD request has no body to download");
    }
    transfer_->downloadPath = std::move(path);
    return *this;
}

namespace {

void TraceSent(const detail::WebTransfer& transfer) {
    // A raw body, which is not a form, is traced as an empty string.
    Trace::Emit("request_sent",
                {{"method", transfer.method},
                 {"url", transfer.url},
                 {"form", transfer.postIsForm ? transfer.postBody : std::string()}});
}

} // namespace

WebRequest& WebRequest::Send() {
    RequireUnsent("Send");
    // Done before the request is marked sent, so when it throws the request can still be changed
    // and sent again.
    transfer_->Prepare();
    WebRequestManager& manager = WebRequestManager::Current();
    transfer_->sent = true;
    transfer_->sentAt = std::chrono::steady_clock::now();
    // Traced before the manager gets the transfer, so "request_sent" comes ahead of
    // "request_answered".
    TraceSent(*transfer_);
    manager.Add(*transfer_);
    return *this;
}

WebRequest& WebRequest::SendBlocking(double timeoutSeconds) {
    RequireUnsent("SendBlocking");
    // Written as a negation so that NaN is rejected as well.
    if (!(timeoutSeconds > 0.0)) {
        throw std::invalid_argument("a blocking web request needs a positive time-out");
    }
    // The shorter time-out wins: with 30 given here, a request set to 10 keeps 10, while one set
    // to 60, or to none, gets 30.
    if (transfer_->timeoutSeconds <= 0.0 || transfer_->timeoutSeconds > timeoutSeconds) {
        transfer_->timeoutSeconds = timeoutSeconds;
    }
    transfer_->Prepare();
    transfer_->sent = true;
    transfer_->sentAt = std::chrono::steady_clock::now();
    TraceSent(*transfer_);
    detail::WebJob& job = *transfer_->job;
    // Without a disk thread the file is completed on the spot, before Finish returns.
    job.Finish(curl_easy_perform(job.easy), [] {});
    transfer_->Adopt();
    return *this;
}

void WebRequest::Abort() {
    // Does nothing for a request that was moved from, not sent or already done, so it can be
    // called at any point.
    if (!transfer_ || !transfer_->sent || transfer_->done) {
        return;
    }
    if (transfer_->manager) {
        transfer_->manager->Remove(*transfer_);
    }
    transfer_->Cancel("Request aborted");
}

Completion WebRequest::operator co_await() const {
    if (!transfer_ || !transfer_->sent) {
        throw std::logic_error("a web request was awaited before it was sent");
    }
    return transfer_->completion;
}

namespace {
// Gives the accessors a clear exception in place of a null dereference after a move.
const detail::WebTransfer& Checked(const std::unique_ptr<detail::WebTransfer>& transfer) {
    if (!transfer) {
        throw std::logic_error("use of a moved-from web request");
    }
    return *transfer;
}
} // namespace

const std::string& WebRequest::url() const {
    return Checked(transfer_).url;
}
const std::string& WebRequest::method() const {
    return Checked(transfer_).method;
}
bool WebRequest::isSent() const {
    return Checked(transfer_).sent;
}
bool WebRequest::isDone() const {
    return Checked(transfer_).done;
}
WebRequestResult WebRequest::result() const {
    return Checked(transfer_).result;
}
const std::string& WebRequest::error() const {
    return Checked(transfer_).error;
}
long WebRequest::responseCode() const {
    return Checked(transfer_).responseCode;
}

double WebRequest::transferSeconds() const {
    return Checked(transfer_).transferSeconds;
}

// Stays at 0 while the length is unknown or zero, and is 1 once done, even after a failure. In
// between, 50 of 200 bytes give 0.25.
float WebRequest::downloadProgress() const {
    const auto& t = Checked(transfer_);
    if (t.done) {
        return 1.0f;
    }
    if (!t.expectedLength || *t.expectedLength == 0) {
        return 0.0f;
    }
    const double share = static_cast<double>(t.received) / static_cast<double>(*t.expectedLength);
    return static_cast<float>(std::min(1.0, share));
}

std::uint64_t WebRequest::downloadedBytes() const {
    return Checked(transfer_).received;
}

std::optional<std::uint64_t> WebRequest::contentLength() const {
    const auto& t = Checked(transfer_);
    // Once the body has started the checked length is the answer, even when that is none.
    // Otherwise the header is read, which is there after Adopt has brought the headers over.
    if (t.bodyStarted) {
        return t.expectedLength;
    }
    if (auto value = GetResponseHeader("Content-Length")) {
        return detail::ParseContentLength(*value);
    }
    return std::nullopt;
}

const std::vector<std::pair<std::string, std::string>>& WebRequest::responseHeaders() const {
    return Checked(transfer_).headers;
}

// Names are compared without regard to case, and the first match is returned; a header that came
// several times has to be read from responseHeaders.
std::optional<std::string> WebRequest::GetResponseHeader(const std::string& name) const {
    for (const auto& [key, value] : Checked(transfer_).headers) {
        if (EqualsIgnoreCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Empty until the request is done. For a download to a file it holds the body of an error answer,
// while a successful one leaves it empty.
const std::string& WebRequest::text() const {
    return Checked(transfer_).body;
}

std::span<const std::uint8_t> WebRequest::data() const {
    const auto& body = Checked(transfer_).body;
    // A view of the same bytes as text(), without a copy; it is valid as long as the request keeps
    // its transfer.
    return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

const std::string& WebRequest::downloadPath() const {
    return Checked(transfer_).downloadPath;
}

} // namespace lumora
