#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "MainSceneFixture.h"
#include "capture/CaptureManager.h"
#include "capture/RecordManager.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/render/RenderFixture.h"
#include "tracking/MainSceneControl.h"

namespace lumora::test {
namespace {

// The main scene drawn by the headless renderer and read back, as a person would see it.
class MainScreenRenderTest : public MainSceneTest {
protected:
    void SetUp() override {
        std::string error;
        renderer = SharedRenderer(&error);
        ASSERT_NE(renderer, nullptr) << "no headless OpenGL: " << error;
        renderer->Attach(*runtime);
        renderer->SetARSource(nullptr);
        renderer->SetEventSystem(nullptr);
        // Half the reference screen: the canvases scale everything by one half.
        Screen::SetSize(360, 640);
    }
    void TearDown() override {
        if (renderer) {
            renderer->Detach();
        }
    }
    Color32 PixelAfterAFrame(int x, int y) {
        RunFrames(1);
        Texture2D frame(Screen::width(), Screen::height(), TextureFormat::RGBA32);
        EXPECT_TRUE(frame.ReadPixels(Rect{0, 0, 360, 640}, 0, 0));
        return frame.GetPixel32(x, y);
    }

    Renderer* renderer = nullptr;
};

TEST_F(MainScreenRenderTest, PressingTheOptionButtonShowsTheOptionPanel) {
    // Above the main panel (75 pixels here), where the option sheet's title row will be, and
    // high in the view, where only its dimmed backdrop will be.
    const Color32 camera{20, 20, 26, 255};
    EXPECT_TRUE(Near(PixelAfterAFrame(180, 200), camera)) << Show(PixelAfterAFrame(180, 200));
    EXPECT_TRUE(Near(PixelAfterAFrame(180, 500), camera));

    ASSERT_TRUE(Press("OptionPanelButton"));
    RunFor(0.4); // the sheet has slid in
    const Color32 sheet{28, 31, 41, 255};
    EXPECT_TRUE(Near(PixelAfterAFrame(180, 200), sheet)) << Show(PixelAfterAFrame(180, 200));
    const Color32 dimmed{10, 10, 13, 255};
    EXPECT_TRUE(Near(PixelAfterAFrame(180, 500), dimmed)) << Show(PixelAfterAFrame(180, 500));

    ASSERT_TRUE(Press("OptionCloseButton"));
    EXPECT_TRUE(Near(PixelAfterAFrame(180, 200), camera)) << Show(PixelAfterAFrame(180, 200));
}

TEST_F(MainScreenRenderTest, CaptureAndRecordButtonsReachTheScreenshotManagerAndTheRecorder) {
    // The recorder films the renderer's frames.
    CaptureSources::Set(renderer, nullptr);
    Settings().RecordMic = false;
    auto& control = *MainSceneControl::Instance.get();
    Press("CaptureButton");
    RunFrames(2);
    EXPECT_EQ(Count("screenshot_taken"), 1);
    ASSERT_TRUE(Shown("PreviewCapturePanel"));
    const std::string picture = control.CaptureManager()->currentCaptureFilePath;
    ASSERT_TRUE(std::filesystem::exists(picture));
    // Back discards the screenshot exactly as delete does.
    Press("CaptureBackButton");
    EXPECT_FALSE(Shown("PreviewCapturePanel"));
    EXPECT_FALSE(std::filesystem::exists(picture));

    // The recording starts a second after the press, not at once.
    int starts = 0;
    control.RecordManager()->OnStartRec.AddListener([&starts] { ++starts; });
    Press("RecordButton");
    RunFor(0.9);
    EXPECT_EQ(starts, 0);
    RunFor(0.2);
    EXPECT_EQ(starts, 1);
    ASSERT_EQ(Count("recording_started"), 1);
    ASSERT_TRUE(Shown("StopRecordButton"));
    Press("StopRecordButton");
    // The recorder finishes its file on its own thread.
    for (int i = 0; i < 2000 && Count("recording_finished") + Count("recording_failed") == 0; ++i) {
        RunFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(Count("recording_finished"), 1);
    ASSERT_TRUE(Shown("PreviewRecordPanel"));
    Press("RecordBackButton");
    EXPECT_EQ(Count("recording_deleted"), 1);
    EXPECT_FALSE(Shown("PreviewRecordPanel"));
    CaptureSources::Set(nullptr, nullptr);
}

} // namespace
} // namespace lumora::test
