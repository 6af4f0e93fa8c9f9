/*
 * Gives each test a Runtime driven by hand through RunFrames, with data and cache folders under a
 * temporary directory. StartRuntime may be called again to imitate a restart: the clock and the
 * folders carry on, only the Runtime is new.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/engine/Clock.h"
#include "platform/engine/Runtime.h"

namespace lumora::test {

// A temporary folder removed with the fixture.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("lumora-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Every test starts from a fresh start of the app on a virtual clock, with its own folders.
class EngineTest : public ::testing::Test {
protected:
    EngineTest() { StartRuntime(); }

    void StartRuntime() {
        // Ends the old Runtime first; the assignment alone would construct the new one while the
        // old still lived.
        runtime.reset();
        runtime = std::make_unique<Runtime>(
            clock, RuntimeOptions{(dir.path() / "data").string(), (dir.path() / "cache").string()});
    }
    void StopRuntime() { runtime.reset(); }

    void RunFrames(int n, double dt = 1.0 / 60.0) {
        for (int i = 0; i < n; ++i) {
            clock.Advance(dt);
            runtime->Tick(dt);
        }
    }
    void RunFor(double seconds, double dt = 1.0 / 60.0) {
        // Rounds to the nearest frame: 0.5 s at 1/60 gives 30, even if the division lands just
        // under.
        const int frames = static_cast<int>(seconds / dt + 0.5);
        RunFrames(frames, dt);
    }

    // Declared before runtime, as dir is, so both outlive it.
    VirtualClock clock;
    TempDir dir;
    std::unique_ptr<Runtime> runtime;
};

} // namespace lumora::test
