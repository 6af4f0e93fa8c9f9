/*
 * Files a finished picture or video into an album folder. Save checks the names and the source,
 * finds the album through AlbumFolder and BaseFolder, then copies to a hidden part file and
 * renames it, reporting each outcome in Result rather than throwing for a failed copy. BaseFolder
 * takes the folder given to SetFolders first, then what xdg-user-dir prints, then a default under
 * the home folder. GalleryName builds a time-stamped file name that a caller can pass to Save.
 */
#include "platform/device/Gallery.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/engine/ClassValue.h"

extern char** environ;

namespace lumora {
namespace {

namespace fs = std::filesystem;

ClassValue<std::string> gPictures{std::string{}};
ClassValue<std::string> gVideos{std::string{}};

// xdg-user-dir's answer for `which`, started with an argument vector; empty when it is missing.
std::string AskUserDir(const char* which) {
    // Every failure on the way (no pipe, no program, a non-zero exit) ends in an empty string,
    // which BaseFolder takes as a cue to fall back.
    int pipes[2];
    if (pipe(pipes) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipes[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::array<char*, 3> argv{const_cast<char*>("xdg-user-dir"), const_cast<char*>(which), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading: while it stays open, read never reports
    // the end of the output and the loop would wait forever.
    close(pipes[1]);
    std::string out;
    if (rc == 0) {
        char buffer[512];
        ssize_t n = 0;
        while ((n = read(pipes[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        // The child is reaped even when it printed nothing, so no zombie stays behind; output from
        // a failed run is thrown away.
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            out.clear();
        }
    }
    close(pipes[0]);
    // The line ending has to go before the comparison with HOME below, which would otherwise never
    // match.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    const char* home = std::getenv("HOME");
    // xdg-user-dir answers the home folder itself when the folder is not configured.
    if (home && out == home) {
        out.clear();
    }
    return out;
}

// With no folder set, each call starts xdg-user-dir and waits for it. A missing or empty HOME
// leads to the temporary folder.
std::string BaseFolder(Gallery::Kind kind) {
    const std::string& set = kind == Gallery::Kind::Image ? gPictures.get() : gVideos.get();
    if (!set.empty()) {
        return set;
    }
    std::string asked = AskUserDir(kind == Gallery::Kind::Image ? "PICTURES" : "VIDEOS");
    if (!asked.empty()) {
        return asked;
    }
    const char* home = std::getenv("HOME");
    const fs::path base = home && *home ? fs::path(home) : fs::temp_directory_path();
    return (base / (kind == Gallery::Kind::Image ? "Pictures" : "Videos")).string();
}

// A file-system error in the few words a person reads.
std::string ShortReason(const std::error_code& error) {
    switch (static_cast<std::errc>(error.value())) {
    case std::errc::no_space_on_device:
        return "the disk is full";
    case std::errc::read_only_file_system:
        return "the gallery is read-only";
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
        return "no permission to write there";
    case std::errc::not_a_directory:
    case std::errc::file_exists:
        return "the album is a file";
    default:
        return error.message();
    }
}

// Keeps a name to one path component: "..", or "a/b" would lead out of the album, and a NUL would
// cut the path short in system calls.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

std::string Gallery::AlbumFolder(const std::string& album, Kind kind) {
    return (fs::path(BaseFolder(kind)) / album).string();
}

Gallery::Result Gallery::Save(const std::string& source, const std::string& album,
                              const std::string& fileName, Kind kind) {
    Result result;
    if (!PlainName(album) || !PlainName(fileName)) {
        result.error =
            "the album \"" + album + "\" or file name \"" + fileName + "\" is not a plain name";
        return result;
    }
    // The error_code overloads are used throughout so that a file-system failure becomes a Result,
    // not an exception.
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        result.error = "there is no file " + source;
        return result;
    }
    const fs::path folder = AlbumFolder(album, kind);
    const fs::path target = folder / fileName;
    // Set before anything is written, so a failed Result still tells where the copy was meant to
    // go.
    result.target = target.string();
    fs::create_directories(folder, ec);
    if (ec) {
        result.error = "cannot make " + folder.string() + ": " + ec.message();
        result.reason = ShortReason(ec);
        result.writeFailed = true;
        return result;
    }
    // The part file sits in the album itself, so the rename stays on one file system and replaces
    // an existing target in one step. A part file left by an interrupted copy is overwritten.
    const fs::path part = folder / ("." + fileName + ".part");
    fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        fs::rename(part, target, ec);
    }
    if (ec) {
        // The reason (a full disk, a read-only album) is what the person needs to hear.
        result.error = ec.message();
        result.reason = ShortReason(ec);
        result.writeFailed = true;
        // A separate code, because failing to remove the part file does not change the outcome
        // already recorded.
        std::error_code ignored;
        fs::remove(part, ignored);
        return result;
    }
    result.saved = true;
    result.path = target.string();
    return result;
}

std::int64_t Gallery::LocalFileTimeNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::int64_t offset = local.tm_gmtoff;
    const auto ticks = duration_cast<nanoseconds>(now.time_since_epoch()).count() / 100;
    // Seconds from 1601-01-01 to 1970-01-01.
    constexpr std::int64_t kEpochGap = 11644473600LL;
    // Adding the zone offset shifts UTC to local time. At Unix time 0 in a zone one hour ahead,
    // ticks is 0 and the result is (3600 + 11644473600) * 10,000,000 = 116444772000000000.
    return ticks + (offset + kEpochGap) * 10'000'000LL;
}

std::string Gallery::GalleryName(const std::string& extension) {
    return "Lumora_" + std::to_string(LocalFileTimeNow()) + extension;
}

void Gallery::SetFolders(std::string pictures, std::string videos) {
    gPictures = std::move(pictures);
    gVideos = std::move(videos);
}

} // namespace lumora
