#include <cstdint>
#include <vector>

#include "RenderFixture.h"
#include "platform/render/FrameTap.h"

namespace lumora::test {
namespace {

// Keeps every frame it is handed; wants the frames whose number is even.
class KeepingTap : public FrameTap {
public:
    struct Kept {
        double stamp = 0.0;
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rows; // bottom to top
    };
    int frame = 0;
    std::vector<Kept> kept;

    bool WantsFrame(double* stamp) override {
        *stamp = frame;
        return frame % 2 == 0;
    }
    void OnFrame(const std::uint8_t* rows, int width, int height, int stride,
                 double stamp) override {
        Kept k{stamp, width, height, {}};
        for (int y = 0; y < height; ++y) {
            k.rows.insert(k.rows.end(), rows + static_cast<std::ptrdiff_t>(stride) * y,
                          rows + static_cast<std::ptrdiff_t>(stride) * y + width * 4);
        }
        kept.push_back(std::move(k));
    }
};

Color32 ClearOf(int frame) {
    return Color32{static_cast<std::uint8_t>(20 * frame), 40,
                   static_cast<std::uint8_t>(250 - frame), 255};
}

// Each frame the tap takes is handed over frames later, in order, with the AR view of the very
// frame it was stamped in (a colour of its own) and without the overlay control drawn over the
// left half; a new screen size midway gives frames of the new size.
TEST_F(RenderTest, TapGetsTheARViewOfEachTakenFrameInOrder) {
    auto& camera = GameObject::Create("AR Camera").AddComponent<Camera>();
    camera.clearFlags = CameraClearFlags::SolidColor;
    Canvas& canvas = MakeCanvas();
    MakeImage(canvas.transform(), Rect{0, 0, 32, 64}, Color::red(), "Control");

    KeepingTap tap;
    renderer->SetFrameTap(&tap);
    std::vector<std::vector<std::uint8_t>> screens;
    constexpr int kFrames = 12;
    for (; tap.frame < kFrames; ++tap.frame) {
        if (tap.frame == 6) {
            Screen::SetSize(96, 64);
        }
        const Color32 c = ClearOf(tap.frame);
        camera.backgroundColor = Color{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f};
        RunFrames(1);
    }
    // Letting go hands over what is still being read back.
    renderer->SetFrameTap(nullptr);

    ASSERT_FALSE(tap.kept.empty());
    EXPECT_EQ(tap.kept.size() + renderer->stats().tapSkipped,
              static_cast<std::size_t>(kFrames / 2));
    double last = -1.0;
    for (const auto& k : tap.kept) {
        SCOPED_TRACE("frame " + std::to_string(k.stamp));
        EXPECT_GT(k.stamp, last);
        last = k.stamp;
        const int frame = static_cast<int>(k.stamp);
        EXPECT_EQ(k.width, frame < 6 ? 128 : 96);
        EXPECT_EQ(k.height, frame < 6 ? 128 : 64);
        const Color32 want = ClearOf(frame);
        // The control's corner and the far corner alike show the frame's own clear colour.
        for (const auto& [x, y] : {std::pair{4, 4}, std::pair{k.width - 4, k.height - 4}}) {
            const std::uint8_t* px = &k.rows[(static_cast<std::size_t>(y) * k.width + x) * 4];
            EXPECT_TRUE(Near(Color32{px[0], px[1], px[2], px[3]}, want))
                << int(px[0]) << "," << int(px[1]) << "," << int(px[2]) << " at " << x << "," << y;
        }
    }
    // The screen itself still has the control over the view.
    const Texture2D screen = Frame();
    EXPECT_TRUE(Near(screen.GetPixel32(4, 4), Color32{255, 0, 0, 255}));
}

} // namespace
} // namespace lumora::test
