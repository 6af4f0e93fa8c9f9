#include <string>

#include "MainSceneFixture.h"
#include "platform/render/RenderFixture.h"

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

} // namespace
} // namespace lumora::test
