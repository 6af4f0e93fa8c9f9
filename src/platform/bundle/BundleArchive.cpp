/*
 * Opens a zip held in memory, checks its whole catalogue once, and then serves files from an index
 * of path to entry number and declared size. The constructor fills that index and the running
 * total, throwing at the first entry that breaks a rule, so an object that exists has passed every
 * check. Lookups and reads go through the index and not through libzip's own name search. The path
 * rules used on the catalogue also judge the references that Resolve joins, so both kinds of path
 * meet the same tests.
 */
#include "platform/bundle/BundleArchive.h"

#include <cctype>
#include <string>

#include <zip.h>

namespace lumora {

BundleArchive::BundleArchive(std::vector<std::uint8_t> bytes, const BundleLimits& limits)
    : bytes_(std::move(bytes)), limits_(limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the buffer with bytes_, which libzip reads in place. bytes_ must
    // therefore stay unchanged for as long as the archive is open.
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw BundleError("the bundle cannot be read");
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive_) {
        // The text belongs to the error object, so it is copied before zip_error_fini releases it.
        // A failed open also leaves the source with the caller, while a successful one hands it to
        // the archive.
        const std::string why = zip_error_strerror(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        throw BundleError("the bundle is not a readable zip (" + why + ")");
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits_.maxEntries) {
        // A constructor that throws gets no destructor call, so each failure from here on has to
        // discard the archive itself.
        zip_discard(archive_);
        archive_ = nullptr;
        throw BundleError("the bundle holds " + std::to_string(count) + " files; at most " +
                          std::to_string(limits_.maxEntries) + " are allowed");
    }
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, i, ZIP_FL_ENC_RAW, &stat) != 0 || !stat.name ||
            !(stat.valid & ZIP_STAT_SIZE)) {
            zip_discard(archive_);
            archive_ = nullptr;
            throw BundleError("the bundle's file " + std::to_string(i) + " cannot be read");
        }
        const std::string name = stat.name;
        // Folder entries count towards maxEntries but are not indexed, so Contains and Paths do
        // not know them.
        if (!name.empty() && name.back() == '/') {
            continue; // a folder
        }
        std::string why;
        // The first broken rule gives the message. The entry's own size is tested before the sum,
        // so the addition below only sees sizes within maxEntryBytes.
        if (!IsSafePath(name, limits_.maxNameLength)) {
            why = "the bundle holds a file with a path outside it or not allowed: \"" + name + "\"";
        } else if (stat.size > limits_.maxEntryBytes) {
            why = "the bundle's file \"" + name + "\" unpacks to " + std::to_string(stat.size) +
                  " bytes; at most " + std::to_string(limits_.maxEntryBytes) + " are allowed";
        } else if (entries_.count(name)) {
            why = "the bundle holds \"" + name + "\" twice";
        } else if (totalBytes_ + stat.size > limits_.maxTotalBytes) {
            why = "the bundle unpacks to more than " + std::to_string(limits_.maxTotalBytes) +
                  " bytes";
        }
        if (!why.empty()) {
            zip_discard(archive_);
            archive_ = nullptr;
            throw BundleError(why);
        }
        entries_[name] = Entry{i, stat.size};
        totalBytes_ += stat.size;
    }
}

BundleArchive::~BundleArchive() {
    if (archive_) {
        zip_discard(archive_);
    }
}

// An empty file answers 0 as well; Contains tells it from a missing one.
std::uint64_t BundleArchive::SizeOf(const std::string& path) const {
    const auto it = entries_.find(path);
    return it == entries_.end() ? 0 : it->second.size;
}

// Sorted by name, since the index is an ordered map.
std::vector<std::string> BundleArchive::Paths() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : entries_) {
        out.push_back(name);
    }
    return out;
}

std::vector<std::uint8_t> BundleArchive::Read(const std::string& path) const {
    const auto it = entries_.find(path);
    if (it == entries_.end()) {
        throw BundleError("the bundle has no file \"" + path + "\"");
    }
    zip_file_t* file = zip_fopen_index(archive_, it->second.index, 0);
    if (!file) {
        throw BundleError("the bundle's file \"" + path + "\" cannot be opened (" +
                          zip_strerror(archive_) + ")");
    }
    // One byte more than declared shows a catalogue that lies about the size.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(it->second.size) + 1);
    // A declared size of 10 gives an 11-byte buffer: got ends at 10 for an honest entry, at 11 for
    // one that is longer and below 10 for one that is shorter. The last two fail the comparison
    // after the loop.
    std::uint64_t got = 0;
    while (got < out.size()) {
        const zip_int64_t n = zip_fread(file, out.data() + got, out.size() - got);
        if (n < 0) {
            const std::string why = zip_file_strerror(file);
            zip_fclose(file);
            throw BundleError("the bundle's file \"" + path + "\" is damaged (" + why + ")");
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::uint64_t>(n);
    }
    zip_fclose(file);
    if (got != it->second.size) {
        throw BundleError("the bundle's file \"" + path + "\" is not the size its catalogue says");
    }
    out.resize(static_cast<std::size_t>(got));
    return out;
}

bool BundleArchive::IsSafePath(const std::string& path, std::uint64_t maxLength) {
    if (path.empty() || path.size() > maxLength || path.front() == '/') {
        return false;
    }
    if (path.size() >= 2 && path[1] == ':') {
        return false; // a drive letter
    }
    std::size_t start = 0;
    // The <= lets a trailing slash be seen: for "a/" the second round starts at 2, the path's
    // length, finds an empty part and refuses it. "a//b" fails on its empty middle part.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    for (const char c : path) {
        // Without the cast, bytes from 0x80 up could compare as negative where char is signed, and
        // UTF-8 names would be refused.
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// Escapes are decoded before the path is checked, so "%2e%2e/x" is judged as "../x" and refused.
// Decoding runs once: "%252e" becomes "%2e" and stays so. A '%' without two hex digits after it is
// kept as it is. The length bound is a fixed 4096, not the archive's limit.
std::string BundleArchive::Resolve(const std::string& from, const std::string& relative) {
    std::string decoded;
    for (std::size_t i = 0; i < relative.size(); ++i) {
        const char c = relative[i];
        if (c == '%' && i + 2 < relative.size() &&
            std::isxdigit(static_cast<unsigned char>(relative[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(relative[i + 2]))) {
            decoded += static_cast<char>(std::stoi(relative.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += c;
        }
    }
    const std::size_t slash = from.rfind('/');
    const std::string joined =
        slash == std::string::npos ? decoded : from.substr(0, slash + 1) + decoded;
    return IsSafePath(joined, 4096) ? joined : std::string();
}

} // namespace lumora
