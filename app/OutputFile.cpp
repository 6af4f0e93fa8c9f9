/*
 * Wraps a POSIX file descriptor together with the first error met. After a failure further writes
 * are refused, while closing still releases the descriptor and returns false. The destructor
 * closes without reporting, so call Close to learn the final result.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace lumora::app {

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void OutputFile::Fail(int error) {
    // The first failure is kept; a later one from closing does not replace it.
    if (error_.empty()) {
        reason_ = std::strerror(error);
        error_ = "cannot write " + path_ + ": " + reason_;
    }
}

bool OutputFile::Open(const std::string& path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) {
        Fail(errno);
        return false;
    }
    return true;
}

bool OutputFile::Write(std::string_view text) {
    if (fd_ < 0 || !error_.empty()) {
        return false;
    }
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno);
            return false;
        }
        // A write may take only part of the text; the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool OutputFile::Close() {
    if (fd_ >= 0) {
        if (::close(fd_) != 0) {
            Fail(errno);
        }
        // Cleared even when closing failed, so the destructor does not close the same number
        // again.
        fd_ = -1;
    }
    return error_.empty();
}

bool OutputFile::WriteWhole(const std::string& path, std::string_view content,
                            std::string& reason) {
    OutputFile file;
    const bool ok = file.Open(path) && file.Write(content) && file.Close();
    reason = file.reason();
    return ok;
}

} // namespace lumora::app
