#pragma once

#include <string>
#include <string_view>

namespace lumora::app {

// A file the viewer writes for the person running it (the trace, a screenshot), written
// straight to the path it was given: that path may name anything, so it is never replaced by a
// rename. Every failure keeps its reason: "cannot write <path>: <what the system said>".
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or truncates the file; false with error() set when it cannot.
    bool Open(const std::string& path);
    // Writes all of the text; false with error() set on the first failure (a full disk, say).
    bool Write(std::string_view text);
    // Closes the file, reporting what only closing may find; true when nothing failed.
    bool Close();
    bool isOpen() const { return fd_ >= 0; }
    // "cannot write <path>: <reason>" after a failure, else empty.
    const std::string& error() const { return error_; }
    // What the system said, e.g. "No space left on device".
    const std::string& reason() const { return reason_; }

    // Open, Write and Close in one go; false with the reason when anything failed.
    static bool WriteWhole(const std::string& path, std::string_view content, std::string& reason);

private:
    void Fail(int error);

    std::string path_;
    int fd_ = -1;
    std::string reason_;
    std::string error_;
};

} // namespace lumora::app
