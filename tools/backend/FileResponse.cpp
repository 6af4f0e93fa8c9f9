/*
 * Answers a file request, whole or by byte ranges, without loading the file into memory.
 * ResolveRanges turns the Range header into a verdict and a sorted list of ranges that neither
 * overlap nor touch; ServeFile picks the status and headers from it and lays the answer out as a
 * Body of segments, each literal text or a slice of the file. Provide hands that Body to the
 * server's streaming, which pulls bytes by offset through Body::Read. The Body shares ownership of
 * the open file, so the descriptor stays valid until the last piece has been sent.
 */
#include "FileResponse.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>

#include "BoundedServer.h"

namespace lumora::tools {
namespace {

// Upper bound for one read, however large a buffer the caller offers.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Strips spaces and tabs only. The result is a view into the caller's text and must not outlive
// it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Digits only; a number too large for 64 bits reads as the largest one.
bool ReadNumber(std::string_view text, std::uint64_t& value) {
    // Signs and inner spaces are refused here, so "+5" and "5 0" are not numbers. With digits
    // alone left, overflow is the one way the conversion below can fail.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched on overflow, so it is set by hand. A huge last
        // position then simply gets capped to the file's end by the caller.
        value = std::numeric_limits<std::uint64_t>::max();
    }
    return true;
}

// One piece of the answer's body: literal text, or a slice of the file.
struct Segment {
    // For literal text, `length` must equal text.size(), since Size and Read go by `length` alone;
    // `fileOffset` counts only for file slices.
    std::string text;
    std::uint64_t fileOffset = 0;
    std::uint64_t length = 0;
    bool fromFile = false;
};

struct Body {
    std::shared_ptr<OpenFile> file;
    std::vector<Segment> segments;

    // This sum is announced as the answer's length, so it has to cover part headers and the
    // closing boundary as well as file bytes.
    std::uint64_t Size() const {
        std::uint64_t total = 0;
        for (const auto& segment : segments) {
            total += segment.length;
        }
        return total;
    }

    // Reads at most `size` bytes from `offset` on, within one segment; 0 or less when the file
    // cannot be read.
    long Read(std::uint64_t offset, char* out, std::size_t size) const {
        // Walks the segments to find the one holding `offset`. With lengths 50 and 100, offset 60
        // skips the first and reads from byte 10 of the second. A read stops at the segment's end,
        // so the next one continues from a later offset.
        std::uint64_t start = 0;
        for (const auto& segment : segments) {
            if (offset >= start + segment.length) {
                start += segment.length;
                continue;
            }
            const std::uint64_t within = offset - start;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>({segment.length - within, size, kChunkBytes}));
            if (!segment.fromFile) {
                std::memcpy(out, segment.text.data() + within, n);
                return static_cast<long>(n);
            }
            ssize_t got = -1;
            // pread takes an explicit position and leaves the descriptor's own offset alone, so
            // reads do not depend on one another. A call interrupted by a signal is repeated.
            do {
                got = ::pread(file->fd(), out, n, static_cast<off_t>(segment.fileOffset + within));
            } while (got < 0 && errno == EINTR);
            // A file cut short while it is being sent ends the answer; nothing is made up.
            return static_cast<long>(got);
        }
        // Reached when `offset` is at or past the end of the last segment.
        return 0;
    }
};

// Joins a fixed prefix with 24 random hex digits, 96 bits, so that the boundary is very unlikely
// to occur inside the file's data. Each thread has its own generator, which needs no lock.
std::string Boundary() {
    static const char digits[] = "0123456789abcdef";
    thread_local std::mt19937_64 generator(std::random_device{}());
    std::string boundary = "lumora-";
    for (int i = 0; i < 24; ++i) {
        boundary += digits[generator() % 16];
    }
    return boundary;
}

// Both ends are inclusive: the first 100 bytes of a 1000-byte file read "bytes 0-99/1000".
std::string ContentRange(const ByteRange& range, std::uint64_t size) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
           std::to_string(size);
}

// The callback captures the shared pointer by value, because the body is read after the request
// handler has returned.
void Provide(httplib::Response& res, std::shared_ptr<Body> body, const std::string& type) {
    const std::uint64_t size = body->Size();
    // Sent as the client takes it, without a worker waiting on a slow reader.
    BoundedServer::StreamBody(res, size, type,
                              [body](std::uint64_t offset, char* out, std::size_t length) {
                                  return body->Read(offset, out, length);
                              });
}

} // namespace

// Malformed headers, such as another unit, a missing dash or a last position before the first,
// yield a default-constructed RangeRequest. Well-formed ranges that select nothing are skipped,
// and only when none is left is the request unsatisfiable.
RangeRequest ResolveRanges(const std::string& header, std::uint64_t size, std::size_t maxRanges) {
    RangeRequest request;
    std::string_view text = Trim(header);
    const std::string_view unit = "bytes=";
    if (text.size() < unit.size() ||
        !std::equal(unit.begin(), unit.end(), text.begin(), [](char a, char b) {
            // Only the header's side is lowered, as `unit` is already lower case; "Bytes=" matches
            // too.
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        return request;
    }
    text.remove_prefix(unit.size());
    std::vector<ByteRange> wanted;
    std::size_t specs = 0;
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        const std::string_view spec = Trim(text.substr(0, comma));
        // The last element has no comma after it, and the bound keeps the removal within the text.
        text.remove_prefix(std::min(comma + 1, text.size()));
        if (spec.empty()) {
            continue; // empty list elements are allowed
        }
        // Counted before parsing and merging, so ranges that select nothing or overlap still use
        // up the limit.
        if (++specs > maxRanges) {
            request.verdict = RangeRequest::Verdict::TooMany;
            return request;
        }
        const std::size_t dash = spec.find('-');
        if (dash == std::string_view::npos) {
            return RangeRequest{};
        }
        const std::string_view from = Trim(spec.substr(0, dash));
        const std::string_view to = Trim(spec.substr(dash + 1));
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (from.empty()) {
            std::uint64_t suffix = 0;
            if (!ReadNumber(to, suffix)) {
                return RangeRequest{};
            }
            // Also keeps `size - 1` below from wrapping around for an empty file.
            if (suffix == 0 || size == 0) {
                continue; // asks for nothing
            }
            // A suffix asks for the last bytes: of 1000 bytes, "-200" gives 800-999, and "-5000"
            // gives the whole file, 0-999.
            first = suffix >= size ? 0 : size - suffix;
            last = size - 1;
        } else {
            if (!ReadNumber(from, first)) {
                return RangeRequest{};
            }
            if (to.empty()) {
                // An open end such as "500-" takes the largest number, which the cap below turns
                // into the last byte: 500-999 of 1000.
                last = std::numeric_limits<std::uint64_t>::max();
            } else if (!ReadNumber(to, last) || last < first) {
                return RangeRequest{};
            }
            if (first >= size) {
                continue; // past the end: unsatisfiable on its own
            }
            last = std::min(last, size - 1);
        }
        wanted.push_back({first, last});
    }
    if (specs == 0) {
        // Nothing but commas or blanks followed the unit.
        return RangeRequest{};
    }
    if (wanted.empty()) {
        request.verdict = RangeRequest::Verdict::Unsatisfiable;
        return request;
    }
    // Once sorted by start, a range can only join the last one kept, so a single pass merges them.
    // The parts are therefore sent in file order, not in the order asked.
    std::sort(wanted.begin(), wanted.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    for (const ByteRange& range : wanted) {
        // The + 1 joins ranges that merely touch: 0-99 and 100-199 become 0-199. It cannot
        // overflow, because each `last` was capped at size - 1. The max keeps the longer end when
        // one range lies inside another.
        if (!request.ranges.empty() && range.first <= request.ranges.back().last + 1) {
            request.ranges.back().last = std::max(request.ranges.back().last, range.last);
        } else {
            request.ranges.push_back(range);
        }
    }
    request.verdict = RangeRequest::Verdict::Partial;
    return request;
}

void ServeFile(const httplib::Request& req, httplib::Response& res, std::shared_ptr<OpenFile> file,
               const std::string& contentType, std::size_t maxRanges) {
    // Read before `file` is moved into the body below.
    const std::uint64_t size = file->size();
    res.set_header("Accept-Ranges", "bytes");
    const RangeRequest request = ResolveRanges(req.get_header_value("Range"), size, maxRanges);
    auto body = std::make_shared<Body>();
    body->file = std::move(file);
    switch (request.verdict) {
    case RangeRequest::Verdict::Unsatisfiable:
    case RangeRequest::Verdict::TooMany:
        res.status = 416;
        // A 416 answer names the file's size with "*" in place of a range, so the client can ask
        // again within it.
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.set_content(request.verdict == RangeRequest::Verdict::TooMany
                            ? R"({"msg":"error","reason_en":"too many ranges"})"
                            : R"({"msg":"error","reason_en":"range not satisfiable"})",
                        "application/json");
        return;
    case RangeRequest::Verdict::Whole:
        res.status = 200;
        // An empty file gives one segment of length 0, and so an empty body.
        body->segments.push_back({{}, 0, size, true});
        Provide(res, body, contentType);
        return;
    case RangeRequest::Verdict::Partial:
        break;
    }
    res.status = 206;
    // Counts ranges after merging: several requested ranges that join into one are answered as a
    // plain single part, not as multipart.
    if (request.ranges.size() == 1) {
        const ByteRange& range = request.ranges.front();
        res.set_header("Content-Range", ContentRange(range, size));
        body->segments.push_back({{}, range.first, range.last - range.first + 1, true});
        Provide(res, body, contentType);
        return;
    }
    const std::string boundary = Boundary();
    for (std::size_t i = 0; i < request.ranges.size(); ++i) {
        const ByteRange& range = request.ranges[i];
        // The line break before each later delimiter ends the file data of the part before it; the
        // first part has nothing to end. The blank line closes the part's headers.
        std::string head = (i == 0 ? "--" : "\r\n--") + boundary +
                           "\r\nContent-Type: " + contentType +
                           "\r\nContent-Range: " + ContentRange(range, size) + "\r\n\r\n";
        // Taken before the move, which may leave `head` empty by the time the length is read.
        const std::uint64_t headLength = head.size();
        body->segments.push_back({std::move(head), 0, headLength, false});
        body->segments.push_back({{}, range.first, range.last - range.first + 1, true});
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    const std::uint64_t tailLength = tail.size();
    body->segments.push_back({std::move(tail), 0, tailLength, false});
    Provide(res, body, "multipart/byteranges; boundary=" + boundary);
}

// Matches the text after the last dot in any letter case: "clip.MP4" gives video/mp4. For
// "v1.2/readme" that text is "2/readme", which is not in the table, so the general binary type is
// returned, as for a name without a dot.
std::string ContentTypeFor(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, const char*> types[] = {
        {"mp4", "video/mp4"},        {"m4v", "video/mp4"},       {"webm", "video/webm"},
        {"mov", "video/quicktime"},  {"png", "image/png"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},       {"json", "application/json"},
        {"txt", "text/plain"},       {"zip", "application/zip"}, {"glb", "model/gltf-binary"},
        {"gltf", "model/gltf+json"}, {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},
    };
    for (const auto& [ext, type] : types) {
        if (extension == ext) {
            return type;
        }
    }
    return "application/octet-stream";
}

} // namespace lumora::tools
