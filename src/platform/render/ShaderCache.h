#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// Where the graphics driver (Mesa) keeps the shaders it compiles: a folder of the viewer's own
// data folder, or no cache at all when that folder cannot take one (it cannot be made or
// written, or its disk has less than minimumFreeBytes free). The driver maps its cache files
// into memory and dies on a write a full disk cannot take, so a full disk must never reach it.
// A choice already made in the environment is kept (MESA_SHADER_CACHE_DISABLE; a
// MESA_SHADER_CACHE_DIR that can take the cache). Call before the first graphics context is made;
// returns what was chosen, for the log.
class ShaderCache {
public:
    static constexpr std::uint64_t kMinimumFreeBytes = 256ull * 1024 * 1024;
    static constexpr const char* kMaximumSize = "128M";

    static std::string Configure(const std::string& dataFolder,
                                 std::uint64_t minimumFreeBytes = kMinimumFreeBytes);
};

} // namespace lumora
