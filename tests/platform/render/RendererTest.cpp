/*
 * Draws small scenes through the shared headless renderer and checks the pixels that come back.
 * The tests cover materials and draw order, interface layout and widgets, the camera picture
 * behind the scene, render targets, frame readback, dialogs and scroll clipping. Each builds its
 * objects in the runtime, runs a frame with Frame(), and samples points whose colour follows from
 * simple arithmetic on the layout; y counts from the bottom unless a check says otherwise. Changes
 * to objects or to the screen size show only in the next frame, so a test that changes state calls
 * Frame() or RunFrames() again before it looks.
 */
#include <gtest/gtest.h>

#include "RenderFixture.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/ImageCodec.h"
#include "platform/engine/ScrollRect.h"
#include "platform/render/MaterialShaders.h"
#include "platform/render/UILayout.h"

namespace lumora::test {
namespace {

constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kGreen{0, 255, 0, 255};
constexpr Color32 kBlue{0, 0, 255, 255};
constexpr Color32 kWhite{255, 255, 255, 255};
constexpr Color32 kBlack{0, 0, 0, 255};

// The camera keeps the pose it is created with, and tests place content at positive z to be in
// front of it. The clip planes equal the 0.05 and 100 that the target pose test passes to
// ProjectionFromIntrinsics, so change them together.
Camera& MakeCamera(Color background = Color::black()) {
    auto& go = GameObject::Create("AR Camera");
    go.tag = "MainCamera";
    auto& camera = go.AddComponent<Camera>();
    camera.backgroundColor = background;
    camera.nearClipPlane = 0.05f;
    camera.farClipPlane = 100.0f;
    return camera;
}

// A null parent puts the quad at the root of the scene. The mesh is one unit wide, which the pixel
// ranges in the tests rely on.
MeshRenderer& MakeQuad(Transform* parent, std::shared_ptr<Material> material,
                       const char* name = "Quad") {
    auto& go = GameObject::Create(name, parent);
    go.AddComponent<MeshFilter>().mesh = Mesh::Quad();
    auto& renderer = go.AddComponent<MeshRenderer>();
    renderer.setMaterial(std::move(material));
    return renderer;
}

// With a focal length of 100 pixels, a target one unit wide fills 64 of the 128 pixels at a
// distance of 100 / 64 = 1.5625, so centred it reaches from 32 to 96.
TEST_F(RenderTest, TexturedQuadOnATargetAtItsDefaultPoseCoversItsPixels) {
    // A 128-pixel picture seen through known intrinsics; the target gets the default pose
    // (half the screen wide, centred) and carries a picture-sized quad lying on it.
    FixedARSource source;
    source.cameraIntrinsics = CameraIntrinsics{100, 100, 64, 64, 128, 128};
    // The renderer gets a pointer to a local object, so the source must live until the last frame
    // of the test has run; TearDown clears the pointer.
    renderer->SetARSource(&source);
    Camera& camera = MakeCamera();
    auto& target = GameObject::Create("ImageTarget");
    const Matrix4x4 projection = ProjectionFromIntrinsics(
        *source.cameraIntrinsics, PictureToScreen(128, 128, 0, false, 128, 128), 128, 128, 0.05f,
        100.0f);
    PlaceAtCameraPose(target.transform(), camera.transform(), DefaultTargetPose(projection, 1.0f));

    // Quadrants: bottom red, green; top blue, white.
    auto texture = std::make_shared<Texture2D>(8, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            texture->SetPixel32(x, y, y < 4 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kBlue : kWhite));
        }
    }
    texture->Apply();
    auto material = std::make_shared<Material>(shaders::kUnlitTexture);
    material->setMainTexture(texture);
    auto& quad = MakeQuad(&target.transform(), material);
    quad.transform().setLocalEulerAngles({90, 0, 0}); // lie on the picture, face its front

    // 48 and 80 are the middles of the two halves of 32 to 96, so each sample sits well inside one
    // quadrant, away from the seams.
    const Texture2D frame = Frame();
    EXPECT_PRED2(Near, frame.GetPixel32(48, 48), kRed) << Show(frame.GetPixel32(48, 48));
    EXPECT_PRED2(Near, frame.GetPixel32(80, 48), kGreen);
    EXPECT_PRED2(Near, frame.GetPixel32(48, 80), kBlue);
    EXPECT_PRED2(Near, frame.GetPixel32(80, 80), kWhite);
    // The quad spans x and y from 32 to 96: just outside is background.
    for (const auto& [x, y] : {std::pair{29, 64}, {98, 64}, {64, 29}, {64, 98}}) {
        EXPECT_PRED2(Near, frame.GetPixel32(x, y), kBlack) << x << "," << y;
    }
    // Just inside each edge. These points lie on the seam between two quadrants, so the check asks
    // only that they are not background.
    for (const auto& [x, y] : {std::pair{34, 64}, {93, 64}, {64, 34}, {64, 93}}) {
        EXPECT_FALSE(Near(frame.GetPixel32(x, y), kBlack)) << x << "," << y;
    }
}

// The shader takes colour from the left half of the video and alpha from the same place in the
// right half. Screen x 30 is about 0.19 across the plane, so its alpha comes from about 0.6 across
// the video, which is white; x 100 is about 0.82 across, so its alpha comes from about 0.91, which
// is black.
TEST_F(RenderTest, VideoAlphaMaterialShowsColourWhereAlphaIsOneAndBackgroundWhereZero) {
    MakeCamera(Color::blue());
    // Left half colour (red), right half alpha: opaque for the left of the picture, clear for
    // its right.
    auto video = std::make_shared<Texture2D>(8, 2, TextureFormat::RGB24);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) {
            video->SetPixel32(x, y, x < 4 ? kRed : (x < 6 ? kWhite : kBlack));
        }
    }
    video->Apply();
    auto material = std::make_shared<Material>(shaders::kVideoAlphaPackedLR);
    material->setMainTexture(video);
    auto& plane = MakeQuad(nullptr, material, "VideoPlane");
    plane.transform().setPosition({0, 0, 1}); // 60 degree view: covers x 9..119

    const Texture2D frame = Frame();
    EXPECT_PRED2(Near, frame.GetPixel32(30, 64), kRed) << Show(frame.GetPixel32(30, 64));
    EXPECT_PRED2(Near, frame.GetPixel32(100, 64), kBlue) << Show(frame.GetPixel32(100, 64));
    // Left of the plane's edge at 9, so this is the plain camera background.
    EXPECT_PRED2(Near, frame.GetPixel32(3, 64), kBlue);
}

// Half green over black gives green 128; half red over that gives red 128 and halves green to 64.
// Blending in the opposite order would swap the two numbers.
TEST_F(RenderTest, TransparentContentIsDrawnBackToFront) {
    MakeCamera(Color::black());
    auto nearMaterial = std::make_shared<Material>(shaders::kUnlitTransparent);
    nearMaterial->color = {1, 0, 0, 0.5f};
    auto farMaterial = std::make_shared<Material>(shaders::kUnlitTransparent);
    farMaterial->color = {0, 1, 0, 0.5f};
    // Created near first: only sorting by distance gives the right blend.
    MakeQuad(nullptr, nearMaterial, "near").transform().setPosition({0, 0, 1});
    MakeQuad(nullptr, farMaterial, "far").transform().setPosition({0, 0, 1.5f});
    const Color32 c = Frame().GetPixel32(64, 64);
    EXPECT_NEAR(c.r, 128, 3) << Show(c);
    EXPECT_NEAR(c.g, 64, 3) << Show(c);
}

// Group alphas multiply down the hierarchy: the first image gets 0.5, so white over black reads
// 128, and the one in the inner group gets 0.5 * 0.5 = 0.25, which reads 64.
TEST_F(RenderTest, CanvasGroupAlphaBlendsTheGroup) {
    Canvas& canvas = MakeCanvas();
    auto& group = GameObject::Create("Group", &canvas.transform());
    group.AddComponent<RectTransform>().Stretch();
    group.AddComponent<CanvasGroup>().alpha = 0.5f;
    MakeImage(group.transform(), {0, 0, 64, 128}, Color::white());
    auto& inner = GameObject::Create("Inner", &group.transform());
    inner.AddComponent<RectTransform>().Stretch();
    inner.AddComponent<CanvasGroup>().alpha = 0.5f;
    MakeImage(inner.transform(), {64, 0, 64, 128}, Color::white());
    const Texture2D frame = Frame();
    EXPECT_NEAR(frame.GetPixel32(32, 64).r, 128, 2);
    EXPECT_NEAR(frame.GetPixel32(96, 64).r, 64, 2);
}

// One layout and the pixels it must cover on two screens. The first five values go straight into
// the RectTransform; the two rectangles are x, y, width and height in pixels from the lower left
// corner.
struct RectCase {
    const char* name;
    Vector2 anchorMin, anchorMax, pivot, position, size;
    Rect wide; // at 160 x 120
    Rect tall; // at 120 x 160
};

class RectTransformPixelTest : public RenderTest, public ::testing::WithParamInterface<RectCase> {};

// Smallest rectangle around the pixels whose red channel is above 128, so it suits red or white
// content on a dark background. With no such pixel maxX stays at -1 and an empty rectangle is
// returned. The maxima are inclusive, hence the + 1: ink in columns 60 to 99 gives a width of 40.
Rect InkBounds(const Texture2D& frame) {
    int minX = frame.width(), minY = frame.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (frame.GetPixel32(x, y).r > 128) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < 0) {
        return {};
    }
    return {static_cast<float>(minX), static_cast<float>(minY), static_cast<float>(maxX - minX + 1),
            static_cast<float>(maxY - minY + 1)};
}

// The same objects are drawn at both sizes, so the second frame also checks that the layout is
// worked out again when the screen changes. The bounds are compared exactly, without tolerance.
TEST_P(RectTransformPixelTest, CoversItsRectangleAtEachScreenSize) {
    const RectCase& c = GetParam();
    Canvas& canvas = MakeCanvas();
    auto& go = GameObject::Create("Box", &canvas.transform());
    auto& rect = go.AddComponent<RectTransform>();
    rect.anchorMin = c.anchorMin;
    rect.anchorMax = c.anchorMax;
    rect.pivot = c.pivot;
    rect.anchoredPosition = c.position;
    rect.sizeDelta = c.size;
    go.AddComponent<Image>().color = Color::red();
    Screen::SetSize(160, 120);
    EXPECT_EQ(InkBounds(Frame()), c.wide);
    Screen::SetSize(120, 160);
    EXPECT_EQ(InkBounds(Frame()), c.tall);
}

// Size is the anchored span plus sizeDelta, and the pivot is the point that the position moves.
// For bottom_right at 160 wide, the right edge is at 160 - 4 = 156 and the left at 156 - 30 = 126.
// For left_half, the span is 80, so the width is 80 - 10 = 70; the height is 120 - 40 = 80,
// centred from y 20.
INSTANTIATE_TEST_SUITE_P(Layouts, RectTransformPixelTest,
                         ::testing::Values(RectCase{"centre",
                                                    {0.5f, 0.5f},
                                                    {0.5f, 0.5f},
                                                    {0.5f, 0.5f},
                                                    {0, 0},
                                                    {40, 20},
                                                    {60, 50, 40, 20},
                                                    {40, 70, 40, 20}},
                                           RectCase{"stretch_margins",
                                                    {0, 0},
                                                    {1, 1},
                                                    {0.5f, 0.5f},
                                                    {0, 0},
                                                    {-20, -10},
                                                    {10, 5, 140, 110},
                                                    {10, 5, 100, 150}},
                                           RectCase{"bottom_right",
                                                    {1, 0},
                                                    {1, 0},
                                                    {1, 0},
                                                    {-4, 6},
                                                    {30, 20},
                                                    {126, 6, 30, 20},
                                                    {86, 6, 30, 20}},
                                           RectCase{"top_strip",
                                                    {0, 1},
                                                    {1, 1},
                                                    {0.5f, 1},
                                                    {0, -8},
                                                    {0, 24},
                                                    {0, 88, 160, 24},
                                                    {0, 128, 120, 24}},
                                           RectCase{"left_half",
                                                    {0, 0},
                                                    {0.5f, 1},
                                                    {0, 0.5f},
                                                    {5, 0},
                                                    {-10, -40},
                                                    {5, 20, 70, 80},
                                                    {5, 20, 50, 120}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Red fills the lower half and green the upper, so a flipped row order shows up at once in any of
// the readback paths.
TEST_F(RenderTest, FrameReadsBackBottomUpAndEncodesTopDown) {
    Canvas& canvas = MakeCanvas();
    MakeImage(canvas.transform(), {0, 0, 128, 64}, Color::red());
    MakeImage(canvas.transform(), {0, 64, 128, 64}, Color::green());
    const Texture2D frame = Frame();
    EXPECT_PRED2(Near, frame.GetPixel32(5, 0), kRed);
    EXPECT_PRED2(Near, frame.GetPixel32(5, 127), kGreen);

    // Screenshots read into an RGB picture of the screen's size.
    Texture2D shot(128, 128, TextureFormat::RGB24);
    // Reads the frame drawn by the Frame() call above, so no new frame may be needed or run in
    // between.
    ASSERT_TRUE(shot.ReadPixels(Rect{0, 0, 128, 128}, 0, 0));
    shot.Apply();
    EXPECT_PRED2(Near, shot.GetPixel32(100, 10), kRed);
    Texture2D decoded;
    ASSERT_TRUE(ImageCodec::LoadImage(decoded, ImageCodec::EncodeToPNG(shot)));
    // PNG is lossless, so the round trip is compared exactly and not with Near.
    EXPECT_EQ(decoded.GetPixels32(), shot.GetPixels32());

    std::vector<std::uint8_t> topDown;
    int w = 0;
    int h = 0;
    ASSERT_TRUE(renderer->ReadFrameTopDown(topDown, w, h));
    EXPECT_EQ(w, 128);
    EXPECT_EQ(topDown[1], 255); // first row is the top: green
    EXPECT_EQ(topDown[0], 0);

    // A part of the frame into a part of a texture; out of range is refused.
    Texture2D part(10, 10, TextureFormat::RGBA32);
    // Copies frame rows 60 to 67 to texture rows 1 to 8, starting at column 2. The colours change
    // at frame row 64, so texture rows 1 to 4 are red and 5 to 8 green; texels outside the copied
    // part keep their zeros.
    ASSERT_TRUE(part.ReadPixels(Rect{0, 60, 4, 8}, 2, 1));
    EXPECT_PRED2(Near, part.GetPixel32(2, 1), kRed);
    EXPECT_PRED2(Near, part.GetPixel32(2, 8), kGreen);
    EXPECT_EQ(part.GetPixel32(0, 0), (Color32{0, 0, 0, 0}));
    // The frame is large enough for this rectangle but the 10 x 10 texture is not.
    EXPECT_FALSE(part.ReadPixels(Rect{0, 0, 20, 20}, 0, 0));
}

// How the picture is turned or mirrored, and one screen point on a 64 x 128 screen where each half
// of it must land.
struct BackgroundCase {
    const char* name;
    int rotation;
    bool mirrored;
    Vector2 redAt;
    Vector2 greenAt;
};

class CameraBackgroundTest : public RenderTest,
                             public ::testing::WithParamInterface<BackgroundCase> {};

// Upright, the 8 x 4 picture must be scaled by 32 to reach the height of 128, which makes it 256
// wide; only its two middle columns fit in 64 pixels, one red and one green, meeting at x 32.
// Turned by a quarter it is 4 x 8 and fits exactly at 16 pixels per texel, with the halves meeting
// at y 64.
TEST_P(CameraBackgroundTest, FillsThePortraitScreenKeepingItsAspect) {
    const BackgroundCase& c = GetParam();
    Screen::SetSize(64, 128);
    MakeCamera(Color::blue());
    // A landscape picture: left half red, right half green.
    auto picture = std::make_shared<Texture2D>(8, 4, TextureFormat::RGB24);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            picture->SetPixel32(x, y, x < 4 ? kRed : kGreen);
        }
    }
    picture->Apply();
    FixedARSource source;
    source.frame = {picture, c.rotation, c.mirrored};
    renderer->SetARSource(&source);
    const Texture2D frame = Frame();
    const auto at = [&](Vector2 p) {
        return frame.GetPixel32(static_cast<int>(p.x), static_cast<int>(p.y));
    };
    EXPECT_PRED2(Near, at(c.redAt), kRed) << Show(at(c.redAt));
    EXPECT_PRED2(Near, at(c.greenAt), kGreen) << Show(at(c.greenAt));
    // Filled: no background colour anywhere, even in the corners.
    for (const Vector2 corner : {Vector2{0, 0}, Vector2{63, 127}, Vector2{0, 127}}) {
        EXPECT_FALSE(Near(at(corner), kBlue));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, CameraBackgroundTest,
    ::testing::Values(BackgroundCase{"upright", 0, false, {4, 64}, {60, 64}},
                      BackgroundCase{"mirrored", 0, true, {60, 64}, {4, 64}},
                      BackgroundCase{"quarter_turn", 90, false, {32, 100}, {32, 28}},
                      BackgroundCase{"three_quarter_turn", 270, false, {32, 28}, {32, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// Apply() after a change of pixels must lead to an update of the existing GPU texture, and only a
// change of size to a new allocation.
TEST_F(RenderTest, VideoFrameUploadsReuseTheirGpuTexture) {
    Canvas& canvas = MakeCanvas();
    auto& go = GameObject::Create("Video", &canvas.transform());
    Place(go, {0, 0, 128, 128});
    auto& raw = go.AddComponent<RawImage>();
    auto picture = std::make_shared<Texture2D>(64, 36, TextureFormat::RGB24);
    raw.texture = picture;
    Frame();
    // A copy of the counters, taken after the first frame has allocated the texture, so the later
    // checks count from there.
    const RenderStats before = renderer->stats();
    for (int i = 1; i <= 5; ++i) {
        std::fill(picture->pixels().begin(), picture->pixels().end(),
                  static_cast<std::uint8_t>(40 * i));
        picture->Apply();
        RunFrames(1);
    }
    EXPECT_EQ(renderer->stats().textureAllocations, before.textureAllocations);
    EXPECT_EQ(renderer->stats().textureUpdates, before.textureUpdates + 5);
    // The last of the five fills wrote 40 * 5 = 200 into each byte. This extra frame has no new
    // Apply().
    EXPECT_EQ(Frame().GetPixel32(64, 64).g, 200);
    // A picture of another size is a new allocation.
    picture->Reinitialize(32, 32, TextureFormat::RGB24);
    Frame();
    EXPECT_EQ(renderer->stats().textureAllocations, before.textureAllocations + 1);
}

// A single frame has to do both steps in order: the camera fills its texture, then the canvas
// shows that texture. A canvas drawn first would show the texture without the yellow.
TEST_F(RenderTest, CameraWithTargetTextureDrawsIntoIt) {
    auto& go = GameObject::Create("Preview camera");
    auto& camera = go.AddComponent<Camera>();
    camera.backgroundColor = {1, 1, 0, 1};
    camera.targetTexture = std::make_shared<RenderTexture>(32, 32);
    Canvas& canvas = MakeCanvas();
    auto& shown = GameObject::Create("Shown", &canvas.transform());
    Place(shown, {0, 0, 64, 64});
    shown.AddComponent<RawImage>().texture = camera.targetTexture;
    const Texture2D frame = Frame();
    EXPECT_PRED2(Near, camera.targetTexture->GetPixel32(16, 16), (Color32{255, 255, 0, 255}));
    EXPECT_PRED2(Near, frame.GetPixel32(32, 32), (Color32{255, 255, 0, 255}));
    // Outside the shown image. The only camera draws into its texture, so its yellow must not
    // reach the screen.
    EXPECT_PRED2(Near, frame.GetPixel32(100, 100), kBlack);
}

// Each widget is checked from the pixels of the graphic it drives. The track is 128 wide, so a
// value of 0.25 fills up to x 32, between the samples at 20 and 40, and 0.75 fills up to x 96,
// past the sample at 90.
TEST_F(RenderTest, WidgetsShowTheirState) {
    Canvas& canvas = MakeCanvas();
    // Slider at a quarter: the red fill covers the left quarter of its track.
    auto& sliderGo = GameObject::Create("Slider", &canvas.transform());
    Place(sliderGo, {0, 0, 128, 20});
    auto& slider = sliderGo.AddComponent<Slider>();
    auto& area = GameObject::Create("Fill Area", &sliderGo.transform());
    area.AddComponent<RectTransform>().Stretch();
    auto& fill = MakeImage(area.transform(), {0, 0, 0, 0}, Color::red(), "Fill");
    auto& fillRect = *fill.GetComponent<RectTransform>();
    // Replaces the empty rectangle given to MakeImage; the slider then sets how much of the area
    // the fill covers.
    fillRect.Stretch();
    slider.fillRect = fillRect;
    slider.setValue(0.25f);
    // Toggle off: its check mark is not drawn.
    auto& toggleGo = GameObject::Create("Toggle", &canvas.transform());
    Place(toggleGo, {0, 40, 20, 20});
    auto& toggle = toggleGo.AddComponent<Toggle>();
    toggle.graphic = MakeImage(toggleGo.transform(), {0, 0, 20, 20}, Color::green(), "Check");
    toggle.SetIsOnWithoutNotify(false);
    // A button that cannot be pressed shows its disabled tint.
    auto& buttonGo = GameObject::Create("Button", &canvas.transform());
    auto& button = buttonGo.AddComponent<Button>();
    button.targetGraphic = MakeImage(buttonGo.transform(), {60, 40, 40, 40}, Color::white(), "Bg");
    button.interactable = false;

    Texture2D frame = Frame();
    EXPECT_PRED2(Near, frame.GetPixel32(20, 10), kRed);
    EXPECT_PRED2(Near, frame.GetPixel32(40, 10), kBlack);
    EXPECT_PRED2(Near, frame.GetPixel32(10, 50), kBlack);
    EXPECT_NEAR(frame.GetPixel32(80, 60).r, 100, 3); // 0.78 grey at half alpha over black
    // The second frame uses the same objects, so it checks that changed state reaches the screen.
    toggle.setIsOn(true);
    slider.setValue(0.75f);
    frame = Frame();
    EXPECT_PRED2(Near, frame.GetPixel32(10, 50), kGreen);
    EXPECT_PRED2(Near, frame.GetPixel32(90, 10), kRed);
}

// The white image covers only the lower left 128 x 128 of the enlarged screen. The sample at (5,
// 5) is on it and shows the dimming, while (22, 128) is one row above it, so a bright pixel there
// can only come from the dialog.
TEST_F(RenderTest, OpenDialogDimsTheScreenAndShowsItsPanel) {
    Canvas& canvas = MakeCanvas();
    MakeImage(canvas.transform(), {0, 0, 128, 128}, Color::white());
    Screen::SetSize(256, 256);
    NativeDialog::Show("Update Version", "A new version is out", {{"Update", [] {}}});
    const Texture2D frame = Frame();
    EXPECT_NEAR(frame.GetPixel32(5, 5).r, 128, 3); // dimmed
    EXPECT_GT(frame.GetPixel32(22, 128).r, 240);   // panel
    // With the dialog closed, the next frame shows the white image at full brightness again.
    NativeDialog::CloseAll();
    EXPECT_GT(Frame().GetPixel32(5, 5).r, 250);
}

// A scroll view's rows are drawn, and hit, only inside its masked viewport, also after the
// content has scrolled; what lies outside the viewport keeps the background.
TEST_F(RenderTest, ScrollViewClipsItsContentToTheViewport) {
    // The view covers x 16 to 80 and y 32 to 96 on the screen. The content starts at screen y 32 -
    // 96 = -64 and is 160 tall, so its top meets the view's top at 96.
    Canvas& canvas = MakeCanvas();
    auto& view = GameObject::Create("Viewport", &canvas.transform());
    Place(view, {16, 32, 64, 64});
    view.AddComponent<RectMask2D>();
    auto& content = GameObject::Create("Content", &view.transform());
    RectTransform& contentRect = Place(content, {0, -96, 64, 160}); // top at the view's top
    auto& scroll = view.AddComponent<ScrollRect>();
    scroll.content = contentRect;
    scroll.viewport = *view.GetComponent<RectTransform>();
    // Rows 40 tall from the content's top: red, green, blue, white.
    const Color colours[] = {Color{1, 0, 0, 1}, Color{0, 1, 0, 1}, Color{0, 0, 1, 1},
                             Color::white()};
    // Row i starts at 120 - 40 * i in the content. At the first position, red covers screen y 56
    // to 96 and green 16 to 56, so green reaches below the view and the mask has to cut it at 32.
    for (int i = 0; i < 4; ++i) {
        // Wider than the view on both sides: the mask, not the layout, keeps it in.
        MakeImage(content.transform(), {-16, 120.0f - 40.0f * i, 96, 40}, colours[i]);
    }
    const Color32 background = Frame().GetPixel32(2, 2);

    // Checks one frame: the colours near the top and bottom of the view, points just outside it
    // that must match the background, and the view's corner pixels.
    auto check = [&](const Texture2D& frame, Color32 top, Color32 bottom, const char* when) {
        EXPECT_TRUE(Near(frame.GetPixel32(48, 90), top)) << when << Show(frame.GetPixel32(48, 90));
        EXPECT_TRUE(Near(frame.GetPixel32(48, 36), bottom))
            << when << Show(frame.GetPixel32(48, 36));
        // Beside, above and below the view, where the rows reach without the mask.
        for (auto [x, y] : {std::pair{8, 60}, std::pair{88, 60}, std::pair{48, 100},
                            std::pair{48, 28}, std::pair{48, 2}}) {
            EXPECT_TRUE(Near(frame.GetPixel32(x, y), background))
                << when << " at " << x << "," << y << Show(frame.GetPixel32(x, y));
        }
        // Edges: the first and last pixel rows inside the view are drawn.
        EXPECT_FALSE(Near(frame.GetPixel32(16, 32), background)) << when;
        EXPECT_FALSE(Near(frame.GetPixel32(79, 95), background)) << when;
    };
    check(Frame(), {255, 0, 0, 255}, {0, 255, 0, 255}, "at the top");
    // The green row covers y 20 in layout terms, so only the mask can make this miss.
    EXPECT_EQ(UILayout::Raycast({48, 20}), nullptr) << "a row below the view takes no pointer";

    // Position 0 moves the content up by 96, so its bottom meets the view's bottom at 32. White
    // then covers y 32 to 72 and blue 72 to 112, which puts blue at the sample at 90 and leaves it
    // reaching past the view's top.
    scroll.setVerticalNormalizedPosition(0.0f); // the bottom: the last rows in view
    check(Frame(), {0, 0, 255, 255}, {255, 255, 255, 255}, "at the bottom");
    EXPECT_EQ(UILayout::Raycast({48, 100}), nullptr) << "a row above the view takes no pointer";
    Graphic* hit = UILayout::Raycast({48, 40});
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->color, Color::white());
}

} // namespace
} // namespace lumora::test
