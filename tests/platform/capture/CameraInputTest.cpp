#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "../render/RenderFixture.h"
#include "CaptureProbe.h"
#include "platform/capture/Mp4Recorder.h"
#include "platform/capture/RecorderInputs.h"

namespace lumora::test {
namespace {

// The AR view goes into the recording through the asynchronous read-back: the picture behind
// the controls, not the overlay canvases drawn over it.
TEST_F(RenderTest, CameraInputRecordsTheARViewWithoutOverlayControls) {
    auto& cameraObject = GameObject::Create("AR Camera");
    auto& camera = cameraObject.AddComponent<Camera>();
    camera.clearFlags = CameraClearFlags::SolidColor;
    camera.backgroundColor = Color{0.0f, 0.0f, 1.0f, 1.0f};
    Canvas& canvas = MakeCanvas();
    MakeImage(canvas.transform(), Rect{0, 0, 64, 128}, Color::red(), "Control");

    Mp4RecorderSettings settings;
    settings.width = 128;
    settings.height = 128;
    settings.sampleRate = 0;
    const std::string path = dir.str() + "/view.mp4";
    auto recorder = std::shared_ptr<Mp4Recorder>(Mp4Recorder::Create(settings, path));
    ASSERT_NE(recorder, nullptr);
    CaptureSources::Set(renderer, nullptr);
    auto clock = std::make_shared<RealtimeClock>();
    {
        CameraInput input(recorder, clock);
        ASSERT_TRUE(input.attached());
        for (int i = 0; i < 12; ++i) {
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(35));
        }
        input.Dispose();
    }
    CaptureSources::Set(nullptr, nullptr);
    // The whole screen, controls included, for comparison.
    std::vector<std::uint8_t> screen;
    int w = 0;
    int h = 0;
    ASSERT_TRUE(renderer->ReadFrameTopDown(screen, w, h));
    EXPECT_GT(renderer->stats().longestTapSeconds, 0.0);

    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Mp4RecordingResult> result;
    recorder->FinishWriting([&](Mp4RecordingResult r) {
        std::lock_guard lock(mutex);
        result = std::move(r);
        ready.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ready.wait_for(lock, std::chrono::seconds(30), [&] { return result.has_value(); });
    }
    ASSERT_TRUE(result && result->error.empty()) << (result ? result->error : "timed out");
    // Every frame read back and committed was encoded; at ~28 frames a second of wall time,
    // each 1/30 slot gets at most one and most get one.
    EXPECT_GE(result->stats.framesEncoded, 8u);
    EXPECT_EQ(result->stats.framesDropped, 0u);

    const auto first = FirstFrame(path);
    ASSERT_EQ(first.size(), 128u * 128u * 4u);
    const auto at = [](const std::vector<std::uint8_t>& rgba, int x, int y) {
        return &rgba[(static_cast<std::size_t>(y) * 128 + x) * 4];
    };
    // The control covers the left half of the screen but not of the recording.
    EXPECT_GT(at(screen, 16, 64)[0], 200);
    EXPECT_LT(at(first, 16, 64)[0], 40);
    EXPECT_GT(at(first, 16, 64)[2], 200);
    // The right half is the same picture on the screen and in the recording.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(at(first, 100, 64)[c], at(screen, 100, 64)[c], 12) << "channel " << c;
    }
}

} // namespace
} // namespace lumora::test
