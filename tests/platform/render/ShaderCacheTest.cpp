#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/render/ShaderCache.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void ClearEnv() {
    unsetenv("MESA_SHADER_CACHE_DIR");
    unsetenv("MESA_SHADER_CACHE_DISABLE");
    unsetenv("MESA_SHADER_CACHE_MAX_SIZE");
}

TEST(ShaderCacheTest, GoesIntoTheDataFolderOrOffWhenThatCannotTakeIt) {
    TempDir dir;
    ClearEnv();
    // A folder with room: the cache lives there.
    std::string chosen = ShaderCache::Configure(dir.str());
    EXPECT_EQ(Env("MESA_SHADER_CACHE_DIR"), (dir.path() / "shader-cache").string()) << chosen;
    EXPECT_EQ(Env("MESA_SHADER_CACHE_DISABLE"), "");
    EXPECT_TRUE(fs::is_directory(dir.path() / "shader-cache"));
    EXPECT_FALSE(fs::exists(dir.path() / "shader-cache" / ".write-probe"));

    // A data folder that cannot be made (a file stands in its way), one on a read-only file
    // system, one on a disk without the room: the cache is off, the viewer starts.
    std::ofstream(dir.path() / "file") << "x";
    struct Unfit {
        std::string folder;
        std::uint64_t minimumFree;
        const char* says;
    };
    for (const Unfit& unfit :
         {Unfit{(dir.path() / "file" / "data").string(), ShaderCache::kMinimumFreeBytes,
                "cannot make"},
          Unfit{"/sys/lumora-data", ShaderCache::kMinimumFreeBytes, "cannot make"},
          Unfit{dir.str(), ~std::uint64_t{0}, "MB free on the disk"}}) {
        ClearEnv();
        chosen = ShaderCache::Configure(unfit.folder, unfit.minimumFree);
        EXPECT_EQ(Env("MESA_SHADER_CACHE_DISABLE"), "true") << unfit.folder << ": " << chosen;
        EXPECT_EQ(Env("MESA_SHADER_CACHE_DIR"), "") << unfit.folder;
        EXPECT_NE(chosen.find(unfit.says), std::string::npos) << chosen;
    }

    // A folder the person chose in the environment stays, unless it cannot take the cache.
    ClearEnv();
    const std::string chosenFolder = (dir.path() / "elsewhere").string();
    setenv("MESA_SHADER_CACHE_DIR", chosenFolder.c_str(), 1);
    ShaderCache::Configure(dir.str());
    EXPECT_EQ(Env("MESA_SHADER_CACHE_DIR"), chosenFolder);
    EXPECT_EQ(Env("MESA_SHADER_CACHE_DISABLE"), "");
    ShaderCache::Configure(dir.str(), ~std::uint64_t{0});
    EXPECT_EQ(Env("MESA_SHADER_CACHE_DISABLE"), "true");
    ClearEnv();
}

} // namespace
} // namespace lumora::test
