#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bundle/BundleLimits.h"

struct zip;

namespace lumora {

// A bundle that cannot be used; the message says what is wrong with it.
class BundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The zip of a content bundle, read from memory (libzip). Opening checks the whole catalogue
// against the limits: the entry count, each entry's path (relative, no "..", no backslash or
// drive letter) and uncompressed size, and their total. Entries are then read by path, never
// past the size the catalogue declared, so a lying catalogue cannot make a read larger. Not
// thread-safe: one thread at a time.
class BundleArchive {
public:
    // Throws BundleError for a file that is not a zip or breaks a limit.
    BundleArchive(std::vector<std::uint8_t> bytes, const BundleLimits& limits);
    ~BundleArchive();
    BundleArchive(const BundleArchive&) = delete;
    BundleArchive& operator=(const BundleArchive&) = delete;

    bool Contains(const std::string& path) const { return entries_.count(path) != 0; }
    // The declared uncompressed size; 0 for a missing entry.
    std::uint64_t SizeOf(const std::string& path) const;
    std::vector<std::string> Paths() const;
    std::uint64_t totalBytes() const { return totalBytes_; }
    // The whole entry; throws BundleError when it is missing, damaged or not the declared size.
    std::vector<std::uint8_t> Read(const std::string& path) const;

    // Whether a path inside a bundle is acceptable (relative, normalised, no "..", no
    // backslashes, no control characters).
    static bool IsSafePath(const std::string& path, std::uint64_t maxLength);
    // `relative` resolved against the folder of `from` ("models/a.gltf" + "tex/b.png" ->
    // "models/tex/b.png"), percent-escapes decoded; empty when it would leave the bundle.
    static std::string Resolve(const std::string& from, const std::string& relative);

private:
    struct Entry {
        std::uint64_t index = 0;
        std::uint64_t size = 0;
    };
    std::vector<std::uint8_t> bytes_;
    BundleLimits limits_;
    ::zip* archive_ = nullptr;
    std::map<std::string, Entry> entries_;
    std::uint64_t totalBytes_ = 0;
};

} // namespace lumora
