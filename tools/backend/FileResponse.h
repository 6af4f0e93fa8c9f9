#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "ContentFolder.h"

namespace lumora::tools {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};

struct RangeRequest {
    enum class Verdict { Whole, Partial, Unsatisfiable, TooMany };
    Verdict verdict = Verdict::Whole;
    std::vector<ByteRange> ranges; // Partial: ascending, none overlapping or touching
};

// Reads a Range header against a file of `size` bytes. A header that is absent, malformed or in
// another unit asks for the whole file; more than `maxRanges` ranges are refused; overlapping and
// touching ranges are merged, so the parts never add up to more than the file.
RangeRequest ResolveRanges(const std::string& header, std::uint64_t size, std::size_t maxRanges);

// Answers with the file (200) or the ranges that the request's Range header asks (206, several
// as multipart/byteranges), read from disk in chunks as the client takes them; 416 for ranges
// that cannot or will not be served.
void ServeFile(const httplib::Request& req, httplib::Response& res, std::shared_ptr<OpenFile> file,
               const std::string& contentType, std::size_t maxRanges);

// The media type for a file name's extension; application/octet-stream when unknown.
std::string ContentTypeFor(const std::string& name);

} // namespace lumora::tools
