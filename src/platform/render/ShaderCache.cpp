/*
 * Settles, through environment variables, whether and where Mesa caches shaders. Choices found in
 * the environment come first, then the data folder; either folder must pass the same trial of
 * creation, free space and a small write, and a failure switches the cache off with the reason in
 * the returned line. It changes the process environment, so no other thread may be using that
 * meanwhile.
 */
#include "platform/render/ShaderCache.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/statvfs.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Why the folder cannot hold the cache; empty when it can.
std::string Unfit(const fs::path& folder, std::uint64_t minimumFreeBytes) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
        return "cannot make " + folder.string() + (error ? ": " + error.message() : "");
    }
    struct statvfs disk {};
    if (statvfs(folder.c_str(), &disk) != 0) {
        return "cannot read the free space of " + folder.string();
    }
    // Blocks open to unprivileged processes, widened before the multiplication: 65536 blocks of
    // 4096 bytes make 256 MB, which just passes the default minimum.
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (free < minimumFreeBytes) {
        return "only " + std::to_string(free / (1024 * 1024)) + " MB free on the disk of " +
               folder.string();
    }
    const fs::path probe = folder / ".write-probe";
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "probe";
        // The stream buffers these few bytes, so without the flush a failed write would go unseen
        // by the check below.
        out.flush();
        if (!out) {
            fs::remove(probe, error);
            return "cannot write in " + folder.string();
        }
    }
    fs::remove(probe, error);
    return {};
}

} // namespace

std::string ShaderCache::Configure(const std::string& dataFolder, std::uint64_t minimumFreeBytes) {
    // An empty value counts as unset; any other, even "false", is kept without testing a folder.
    if (const char* set = std::getenv("MESA_SHADER_CACHE_DISABLE"); set && *set) {
        return std::string("shader cache: MESA_SHADER_CACHE_DISABLE=") + set + " kept";
    }
    if (const char* set = std::getenv("MESA_SHADER_CACHE_DIR"); set && *set) {
        // The person's folder, unless it too would fill a disk.
        const std::string why = Unfit(set, minimumFreeBytes);
        if (!why.empty()) {
            setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
            return "shader cache off: " + why + " (MESA_SHADER_CACHE_DIR)";
        }
        return std::string("shader cache: ") + set + " (MESA_SHADER_CACHE_DIR) kept";
    }
    const fs::path folder = fs::path(dataFolder) / "shader-cache";
    // Without the empty check the path would be relative and land in the working directory.
    const std::string why = dataFolder.empty() ? "no data folder" : Unfit(folder, minimumFreeBytes);
    if (!why.empty()) {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        return "shader cache off: " + why;
    }
    // Overwrites, as the variable may exist but be empty; the size below keeps a value already
    // set.
    setenv("MESA_SHADER_CACHE_DIR", folder.c_str(), 1);
    setenv("MESA_SHADER_CACHE_MAX_SIZE", kMaximumSize, 0);
    return "shader cache in " + folder.string();
}

} // namespace lumora
