/*
 * Opens files beneath one root directory and reads them whole. A path is first checked as text,
 * then opened, and the descriptor itself is tested for type and real location before an OpenFile
 * takes ownership of it. A refusal yields null, with an already opened descriptor closed first.
 */
#include "ContentFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumora::tools {
namespace {

namespace fs = std::filesystem;

// Compares whole path components, so with the root /srv/content the path /srv/content2/a is
// outside, which a string prefix test would let in.
bool Inside(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

} // namespace

OpenFile::~OpenFile() {
    ::close(fd_);
}

bool OpenFile::ReadAll(std::string& out) const {
    out.resize(size_);
    std::uint64_t done = 0;
    while (done < size_) {
        const ssize_t n = ::pread(fd_, out.data() + done, size_ - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Zero means the file is now shorter than the size taken at opening; `out` then holds
            // what was read, padded with zero bytes.
            return false;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::optional<ContentFolder> ContentFolder::Open(const std::string& dir) {
    std::error_code error;
    const fs::path root = fs::canonical(dir, error);
    if (error || !fs::is_directory(root, error)) {
        return std::nullopt;
    }
    return ContentFolder(root);
}

std::shared_ptr<OpenFile> ContentFolder::OpenRegular(const std::string& relative) const {
    if (!IsPlainRelativePath(relative)) {
        return nullptr;
    }
    // Non-blocking, so that a named pipe in the folder cannot hold the caller.
    const int fd = ::open((root_ / relative).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Where the opened file really is, every link followed: checking the open descriptor
    // leaves no gap for a link swapped in between a check and the open.
    std::error_code error;
    // /proc gives the descriptor's resolved path, so root_ must be canonical too for the
    // comparison to hold.
    const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error || !Inside(real, root_)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_shared<OpenFile>(fd, static_cast<std::uint64_t>(info.st_size));
}

bool IsPlainRelativePath(const std::string& relative) {
    if (relative.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view segment(relative.data() + start, end - start);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
            return false;
        }
        // A trailing slash still gets one more round: "a/" reaches start 2, equal to the size,
        // which gives an empty segment and a refusal.
        start = end + 1;
    }
    return true;
}

} // namespace lumora::tools
