#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/engine/ARView.h"
#include "platform/engine/Rendering.h"

// The AR view's scene parts shared by the rendering benchmarks: a still camera picture, a
// seeded picture, the main screen's UI.
namespace lumora::bench {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The AR camera's picture, always the same one.
class StillCamera : public ARRenderSource {
public:
    std::shared_ptr<Texture2D> picture;
    BackgroundFrame backgroundFrame() override { return {picture, 0, false}; }
    std::optional<CameraIntrinsics> intrinsics() override {
        return CameraIntrinsics{1000, 1000, 640, 360, kWidth, kHeight};
    }
};

// A 1280x720 picture of a pattern that differs with the seed: RGB as cameras give them, RGBA
// or YCbCr planes as the video player's frames come.
std::shared_ptr<Texture2D> Picture(int seed, TextureFormat format = TextureFormat::RGB24);

// The main screen: a top bar with the title, a status line, a row of round buttons with
// labels, a scan hint in Thai.
void MainScreen();

// One JSON line {"bench", "metric", "value", "unit"} on the standard output.
void Print(const std::string& bench, const std::string& metric, double value, const char* unit);

} // namespace lumora::bench
