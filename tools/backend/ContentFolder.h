#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lumora::tools {

// A regular file opened for reading, closed with its last holder.
class OpenFile {
public:
    OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // Reads all of it; false when reading fails.
    bool ReadAll(std::string& out) const;

private:
    int fd_;
    std::uint64_t size_;
};

// The content folder that the backend serves. Whatever it opens resolves inside the folder,
// symbolic links included: a link that leads out of it is treated as a missing file.
class ContentFolder {
public:
    // Empty when `dir` is not an existing folder.
    static std::optional<ContentFolder> Open(const std::string& dir);

    // Opens the regular file at `relative` (separated by '/'), or gives nothing when it does not
    // exist, is not a regular file, resolves outside the folder, or names a parent ("..").
    std::shared_ptr<OpenFile> OpenRegular(const std::string& relative) const;

    const std::filesystem::path& root() const { return root_; }

private:
    explicit ContentFolder(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_; // canonical
};

// True for a relative path of plain segments: no empty segment, ".", "..", backslash or NUL.
bool IsPlainRelativePath(const std::string& relative);

} // namespace lumora::tools
