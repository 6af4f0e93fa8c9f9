/*
 * Formats byte counts, sums folder sizes, decodes picture files and replaces files in one step.
 * The size text picks a unit first, then a digit pattern for the scaled number. A write goes to a
 * temporary file beside the target, is synced and then renamed, so order matters there. Its
 * failures end in one helper that logs and throws.
 */
#include "cache/FileManagement.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/engine/Culture.h"
#include "platform/engine/Debug.h"
#include "platform/engine/ImageCodec.h"

namespace lumora {
namespace fs = std::filesystem;
namespace {

constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    const std::error_code code(error, std::generic_category());
    Debug::LogWriteFailure(path, code.message());
    throw fs::filesystem_error(what, path, code);
}

} // namespace

std::string FileManagement::ThreeNonZeroDigits(double value) {
    const char* format = value >= 100 ? "0,0" : value >= 10 ? "0.0" : "0.00";
    return Culture::Current().Format(value, format);
}

std::string FileManagement::ToFileSize(double value) {
    double unitSize = 1.0; // 1024^i
    for (int i = 0; i < 9; ++i) {
        // The bound is inclusive, so 1024 still reads "1,024 bytes". 1536 fails at i = 0, passes
        // at i = 1 and is divided by 1024: "1.50 KB".
        if (value <= unitSize * 1024.0) {
            return ThreeNonZeroDigits(value / unitSize) + " " + kUnits[i];
        }
        // Holds unitSize at 1024^8 after the last round, so the fallback below still divides by
        // the YB unit.
        if (i < 8) {
            unitSize *= 1024.0;
        }
    }
    return ThreeNonZeroDigits(value / unitSize) + " YB";
}

std::int64_t FileManagement::GetDirectorySize(const std::string& p) {
    std::int64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(p)) {
        if (entry.is_regular_file()) {
            total += static_cast<std::int64_t>(entry.file_size());
        }
    }
    return total;
}

std::shared_ptr<Texture2D> FileManagement::LoadImage(const std::string& filePath) {
    std::error_code ec;
    if (!fs::is_regular_file(filePath, ec)) {
        return nullptr;
    }
    std::ifstream in(filePath, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    auto texture = std::make_shared<Texture2D>();
    if (!ImageCodec::LoadImage(*texture, bytes)) {
        return nullptr;
    }
    return texture;
}

void FileManagement::WriteAllBytes(const std::string& path, std::string_view content) {
    // Gives concurrent writers of one path in this process separate temporary files.
    static std::atomic<unsigned> counter{0};
    const std::string temporary = path + "." + std::to_string(++counter) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail("cannot write", temporary, errno);
    }
    // Takes the error as an argument because close and unlink may overwrite errno. It does not
    // return, since Fail throws.
    const auto discard = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        Fail("cannot write", temporary, error);
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            discard(errno);
        }
        // write may accept fewer bytes than offered, so the next round continues from here.
        written += static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave the path naming a file whose data never
    // reached the disk.
    if (::fsync(fd) != 0) {
        discard(errno);
    }
    // discard is not used here because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("cannot write", temporary, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail("cannot move into place", path, error);
    }
}

} // namespace lumora
