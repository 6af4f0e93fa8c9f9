#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ar/vision/PictureGenerator.h"
#include "platform/ar/vision/SyntheticCamera.h"
#include "platform/ar/vision/TargetDatabase.h"

namespace lumora::test {

// The seeded 100-picture set the quality tests run on. Target 7 carries a "Play" button.
inline constexpr int kTargetCount = 100;
inline constexpr int kButtonTarget = 7;
inline const cv::Rect2f kPlayRect{0.62f, 0.58f, 0.24f, 0.28f};

inline const std::vector<TargetSource>& TestTargets() {
    static const std::vector<TargetSource> all = [] {
        std::vector<TargetSource> sources;
        for (int i = 0; i < kTargetCount; ++i) {
            TargetSource s;
            s.name = "target" + std::to_string(i);
            s.image = PictureGenerator::Picture(5000 + i, {480, 360});
            s.widthMetres = 0.2;
            if (i == kButtonTarget) {
                s.buttons.push_back({"Play", kPlayRect});
            }
            sources.push_back(std::move(s));
        }
        return sources;
    }();
    return all;
}

// Built once per test binary build: CTest runs each test in its own process, so the database is
// kept in a temporary file named after the binary's build time and shared by those processes.
inline std::shared_ptr<const TargetDatabase> TestDatabase() {
    static std::shared_ptr<const TargetDatabase> db = [] {
        namespace fs = std::filesystem;
        std::error_code error;
        const auto stamp = fs::last_write_time("/proc/self/exe", error).time_since_epoch().count();
        const fs::path file = fs::temp_directory_path() /
                              ("lumora-vision-tests-" + std::to_string(stamp) + ".targets");
        if (fs::exists(file, error)) {
            try {
                return std::make_shared<const TargetDatabase>(TargetDatabase::Load(file.string()));
            } catch (const TargetDatabaseError&) {
            }
        }
        // Files left by earlier builds of the tests are dropped.
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("lumora-vision-tests-", 0) == 0 && entry.path() != file) {
                fs::remove(entry.path(), error);
            }
        }
        auto built = std::make_shared<const TargetDatabase>(TargetDatabase::Build(TestTargets()));
        try {
            built->Save(file.string());
        } catch (const TargetDatabaseError&) {
            // Only a shortcut for the next test process; building again is fine.
        }
        return built;
    }();
    return db;
}

inline std::unique_ptr<SyntheticCamera> CameraWithTargets(SyntheticCameraOptions options = {}) {
    auto camera = std::make_unique<SyntheticCamera>(options);
    for (const TargetSource& s : TestTargets()) {
        camera->AddPicture(s.name, s.image, s.widthMetres);
    }
    return camera;
}

inline double CornerError(const Quad& a, const Quad& b) {
    double worst = 0;
    for (int i = 0; i < 4; ++i) {
        worst = std::max(worst, static_cast<double>(cv::norm(a[i] - b[i])));
    }
    return worst;
}

} // namespace lumora::test
