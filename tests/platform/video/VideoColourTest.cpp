// The colours a decoded video shows, drawn by the renderer, against the ffmpeg command line's
// own RGB conversion of the same frame: the colour matrix and range of each stream, sizes whose
// colour planes do not divide evenly, the planar layouts the player hands on as they are and a
// picture that goes through the conversion to RGBA instead.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/ImageCodec.h"
#include "platform/render/MaterialShaders.h"
#include "platform/render/RenderFixture.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "platform/video/MeshTextureBinding.h"
#include "platform/video/RawImageBinding.h"
#include "platform/video/VideoMaterial.h"

extern char** environ;

namespace lumora::test {
namespace {

bool RunTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct ColourCase {
    const char* name;
    int width;
    int height;
    const char* pixelFormat;        // what the encoder is given
    std::vector<std::string> extra; // further encoder arguments (tags, the matrix used)
    const char* matrix;             // the stream's matrix and range, for the reference
    const char* range;
    TextureFormat shownAs;         // planes as they are, or converted to RGBA
    const char* codec = "libx264"; // odd sizes need one that takes them
    const char* sample = nullptr;  // a video of the sample content instead of colour bars
};

void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << c.name;
}

// One frame of colour bars (or a sample video's first), and ffmpeg's RGB of it (rows top down).
struct Clip {
    std::string path;
    std::vector<std::uint8_t> rgb;
};

Clip MakeClip(const std::string& folder, const ColourCase& c) {
    Clip clip;
    clip.path = c.sample ? std::string(LUMORA_SAMPLE_CONTENT_DIR) + "/files/videos/" + c.sample
                         : folder + "/" + c.name + ".mkv";
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::vector<std::string> encode = {
        "ffmpeg",    "-v",         "error", "-y",
        "-f",        "lavfi",      "-i",    "smptehdbars=size=" + size,
        "-frames:v", "1",          "-c:v",  c.codec,
        "-pix_fmt",  c.pixelFormat};
    encode.insert(encode.end(), c.extra.begin(), c.extra.end());
    encode.push_back(clip.path);
    const std::string raw = folder + "/" + c.name + ".rgb";
    if ((!c.sample && !RunTool(encode)) ||
        !RunTool({"ffmpeg", "-v", "error", "-y", "-i", clip.path, "-frames:v", "1", "-vf",
                  std::string("scale=in_color_matrix=") + c.matrix + ":in_range=" + c.range +
                      ",format=rgb24",
                  "-f", "rawvideo", raw})) {
        return clip;
    }
    std::ifstream in(raw, std::ios::binary);
    clip.rgb.assign(std::istreambuf_iterator<char>(in), {});
    return clip;
}

class VideoColourTest : public RenderTest, public ::testing::WithParamInterface<ColourCase> {
protected:
    // Opens the clip and runs frames until its picture is in the texture.
    FFmpegMediaPlayer& ShowFirstPicture(const std::string& path) {
        auto& player = GameObject::Create("Video").AddComponent<FFmpegMediaPlayer>();
        player.autoOpen = false;
        player.audioRoute = AudioRoute::Off;
        EXPECT_TRUE(player.OpenMedia(path, false));
        for (int i = 0; i < 200 && player.presentedFrameCount() == 0; ++i) {
            EXPECT_TRUE(player.WaitForDecoder(1.0 / 60.0, 30.0));
            RunFrames(1);
        }
        EXPECT_GT(player.presentedFrameCount(), 0);
        return player;
    }

    // Compares the frame (rows bottom up) with the reference at points whose neighbourhood is
    // one flat colour in the reference: at colour edges the encoder's and the converter's
    // handling of the colour planes differ, not the colour.
    static void ExpectMatches(const ColourCase& c, const std::vector<std::uint8_t>& reference,
                              const std::function<Color32(int x, int yFromTop)>& shown,
                              const char* path) {
        constexpr int kTolerance = 4;
        constexpr int kReach = 2;
        int compared = 0;
        int worst = 0;
        std::string firstMiss;
        for (int y = kReach; y < c.height - kReach; y += 5) {
            for (int x = kReach; x < c.width - kReach; x += 5) {
                const std::uint8_t* centre =
                    &reference[(static_cast<std::size_t>(y) * c.width + x) * 3];
                bool flat = true;
                for (int dy = -kReach; dy <= kReach && flat; ++dy) {
                    for (int dx = -kReach; dx <= kReach && flat; ++dx) {
                        const std::uint8_t* p =
                            &reference[(static_cast<std::size_t>(y + dy) * c.width + x + dx) * 3];
                        for (int k = 0; k < 3; ++k) {
                            flat = flat && std::abs(p[k] - centre[k]) <= 1;
                        }
                    }
                }
                if (!flat) {
                    continue;
                }
                ++compared;
                const Color32 got = shown(x, y);
                const int error =
                    std::max({std::abs(got.r - centre[0]), std::abs(got.g - centre[1]),
                              std::abs(got.b - centre[2])});
                if (error > worst) {
                    worst = error;
                    firstMiss = "at (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") from the top: " + Show(got) + " for (" +
                                std::to_string(centre[0]) + "," + std::to_string(centre[1]) + "," +
                                std::to_string(centre[2]) + ")";
                }
            }
        }
        EXPECT_GT(compared, 100) << path;
        EXPECT_LE(worst, kTolerance) << path << ", worst " << firstMiss;
    }
};

TEST_P(VideoColourTest, DrawnPictureMatchesTheConvertersColours) {
    const ColourCase& c = GetParam();
    const Clip clip = MakeClip(dir.path().string(), c);
    ASSERT_EQ(clip.rgb.size(), static_cast<std::size_t>(c.width) * c.height * 3)
        << "ffmpeg could not make or convert " << clip.path;
    Screen::SetSize(c.width, c.height);
    FFmpegMediaPlayer& player = ShowFirstPicture(clip.path);
    const std::shared_ptr<Texture2D>& picture = player.texture();
    ASSERT_EQ(picture->width(), c.width);
    ASSERT_EQ(picture->height(), c.height);
    EXPECT_EQ(picture->format(), c.shownAs);

    // The picture read on the processor (the content tools' previews, the tests' readers).
    ExpectMatches(
        c, clip.rgb, [&](int x, int y) { return picture->GetPixel32(x, c.height - 1 - y); },
        "texture read back");

    // A full-screen raw image: the UI's path (the full-screen video, a recording's preview).
    Canvas& canvas = MakeCanvas();
    auto& image = GameObject::Create("Screen", &canvas.transform());
    Place(image, {0, 0, static_cast<float>(c.width), static_cast<float>(c.height)});
    image.AddComponent<RawImage>();
    auto& rawBinding = image.AddComponent<RawImageBinding>();
    rawBinding.player = &player;
    rawBinding.rawImage = image.GetComponent<RawImage>();
    const Texture2D ui = Frame();
    ExpectMatches(
        c, clip.rgb, [&](int x, int y) { return ui.GetPixel32(x, c.height - 1 - y); }, "raw image");
    image.SetActive(false);

    // A quad filling an orthographic camera's view: the mesh path (a video plane, a model's
    // surface through its binding).
    auto& cameraObject = GameObject::Create("Camera");
    cameraObject.tag = "MainCamera";
    auto& camera = cameraObject.AddComponent<Camera>();
    camera.orthographic = true;
    camera.orthographicSize = static_cast<float>(c.height) / 2.0f;
    camera.nearClipPlane = 0.1f;
    camera.farClipPlane = 100.0f;
    auto& quad = GameObject::Create("Plane");
    quad.transform().setPosition({0, 0, 10});
    quad.transform().setLocalScale({static_cast<float>(c.width), static_cast<float>(c.height), 1});
    quad.AddComponent<MeshFilter>().mesh = Mesh::Quad();
    auto& meshRenderer = quad.AddComponent<MeshRenderer>();
    meshRenderer.setMaterial(std::make_shared<Material>(shaders::kUnlitTexture));
    auto& meshBinding = quad.AddComponent<MeshTextureBinding>();
    meshBinding.player = &player;
    meshBinding.meshRenderer = &meshRenderer;
    const Texture2D mesh = Frame();
    ExpectMatches(
        c, clip.rgb, [&](int x, int y) { return mesh.GetPixel32(x, c.height - 1 - y); }, "mesh");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VideoColourTest,
    ::testing::Values(
        // Untagged: read as BT.601, as the converter reads it.
        ColourCase{"bt601_640x360", 640, 360, "yuv420p", {}, "bt601", "tv", TextureFormat::YCbCr},
        ColourCase{"bt709_1280x720",
                   1280,
                   720,
                   "yuv420p",
                   {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709",
                    "-color_primaries", "bt709", "-color_trc", "bt709"},
                   "bt709",
                   "tv",
                   TextureFormat::YCbCr},
        ColourCase{"even_642x362", 642, 362, "yuv420p", {}, "bt601", "tv", TextureFormat::YCbCr},
        ColourCase{
            "odd_641x361", 641, 361, "yuv420p", {}, "bt601", "tv", TextureFormat::YCbCr, "ffv1"},
        ColourCase{"full_range", 640, 360, "yuvj420p", {}, "bt601", "pc", TextureFormat::YCbCr},
        ColourCase{"bt709_full_range",
                   640,
                   360,
                   "yuvj420p",
                   {"-vf", "scale=out_color_matrix=bt709:out_range=pc", "-colorspace", "bt709"},
                   "bt709",
                   "pc",
                   TextureFormat::YCbCr},
        ColourCase{"yuv422p", 640, 360, "yuv422p", {}, "bt601", "tv", TextureFormat::YCbCr},
        ColourCase{"yuv444p", 640, 360, "yuv444p", {}, "bt601", "tv", TextureFormat::YCbCr},
        // The sample content's plain and alpha-packed videos.
        ColourCase{"sample_poster",
                   320,
                   180,
                   "",
                   {},
                   "bt601",
                   "tv",
                   TextureFormat::YCbCr,
                   "",
                   "poster.mp4"},
        ColourCase{"sample_mascot_alpha",
                   640,
                   180,
                   "",
                   {},
                   "bt601",
                   "tv",
                   TextureFormat::YCbCr,
                   "",
                   "mascot_alpha.mp4"},
        // Ten bits a sample: converted to RGBA before it reaches the texture.
        ColourCase{"ten_bit_bt709",
                   640,
                   360,
                   "yuv420p10le",
                   {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709"},
                   "bt709",
                   "tv",
                   TextureFormat::RGBA32}),
    [](const auto& info) { return std::string(info.param.name); });

class VideoPlanesTest : public RenderTest {};

// The alpha-packed material takes colour from the left half and alpha from the right half's
// grey, also from a picture's planes.
TEST_F(VideoPlanesTest, AlphaPackedVideoShowsItsColourWhereItsMaskIsWhite) {
    const std::string path = dir.path().string() + "/packed.mp4";
    // Left: orange; right: the mask, white in its left half, black in its right.
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "color=c=0xE07020:size=64x64[c];"
                         "color=c=white:size=32x64[w];color=c=black:size=32x64[b];"
                         "[w][b]hstack[m];[c][m]hstack",
                         "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", path}));
    Screen::SetSize(128, 128);
    auto& cameraObject = GameObject::Create("Camera");
    cameraObject.tag = "MainCamera";
    auto& camera = cameraObject.AddComponent<Camera>();
    camera.backgroundColor = Color::blue();
    camera.orthographic = true;
    camera.orthographicSize = 64.0f;
    camera.nearClipPlane = 0.1f;
    camera.farClipPlane = 100.0f;
    auto& video = GameObject::Create("Video");
    auto& player = video.AddComponent<FFmpegMediaPlayer>();
    player.autoOpen = false;
    player.audioRoute = AudioRoute::Off;
    player.fallbackHints.alphaPacking = AlphaPacking::LeftRight;
    auto& quad = GameObject::Create("Plane");
    quad.transform().setPosition({0, 0, 10});
    quad.transform().setLocalScale({128, 128, 1});
    quad.AddComponent<MeshFilter>().mesh = Mesh::Quad();
    auto& meshRenderer = quad.AddComponent<MeshRenderer>();
    meshRenderer.setMaterial(VideoResources::LoadMaterial(VideoResources::kVideoMaterialPath));
    auto& binding = quad.AddComponent<MeshTextureBinding>();
    binding.player = &player;
    binding.meshRenderer = &meshRenderer;
    ASSERT_TRUE(player.OpenMedia(path, false));
    for (int i = 0; i < 200 && player.presentedFrameCount() == 0; ++i) {
        ASSERT_TRUE(player.WaitForDecoder(1.0 / 60.0, 30.0));
        RunFrames(1);
    }
    ASSERT_EQ(player.texture()->format(), TextureFormat::YCbCr);
    const Color32 colour = player.texture()->GetPixel32(32, 32);
    const Texture2D frame = Frame();
    EXPECT_PRED2(Near, frame.GetPixel32(20, 64), colour) << Show(frame.GetPixel32(20, 64));
    EXPECT_PRED2(Near, frame.GetPixel32(108, 64), (Color32{0, 0, 255, 255}))
        << Show(frame.GetPixel32(108, 64));
    EXPECT_NEAR(colour.r, 0xE0, 4);
    EXPECT_NEAR(colour.g, 0x70, 4);
    EXPECT_NEAR(colour.b, 0x20, 4);
}

// New pictures of the same shape go into the same GPU planes; another size makes new ones.
TEST_F(VideoPlanesTest, NewPicturesReuseTheirPlanes) {
    Canvas& canvas = MakeCanvas();
    auto& go = GameObject::Create("Video", &canvas.transform());
    Place(go, {0, 0, 128, 128});
    auto& raw = go.AddComponent<RawImage>();
    auto picture = std::make_shared<Texture2D>();
    picture->ReinitializeYCbCr(64, 36, YCbCrLayout{});
    raw.texture = picture;
    Frame();
    const RenderStats before = renderer->stats();
    for (int i = 1; i <= 5; ++i) {
        std::fill_n(picture->pixels().begin(), picture->PlaneOffset(1),
                    static_cast<std::uint8_t>(16 + 40 * i));
        picture->Apply();
        RunFrames(1);
    }
    EXPECT_EQ(renderer->stats().textureAllocations, before.textureAllocations);
    EXPECT_EQ(renderer->stats().textureUpdates, before.textureUpdates + 5);
    const Color32 grey = picture->GetPixel32(10, 10);
    EXPECT_EQ(grey.r, 233); // (216 - 16) * 255 / 219, limited range
    EXPECT_PRED2(Near, Frame().GetPixel32(64, 64), grey);
    picture->ReinitializeYCbCr(32, 32, YCbCrLayout{});
    Frame();
    EXPECT_EQ(renderer->stats().textureAllocations, before.textureAllocations + 1);
}

// A first picture saved as PNG (the content manager's preview) holds its colours, not planes.
TEST_F(VideoPlanesTest, PictureEncodesAsTheColourItShows) {
    auto picture = std::make_shared<Texture2D>();
    YCbCrLayout layout;
    layout.fullRange = true;
    picture->ReinitializeYCbCr(3, 3, layout);
    std::fill_n(picture->pixels().begin(), 9, std::uint8_t{200});
    Texture2D decoded;
    ASSERT_TRUE(ImageCodec::LoadImage(decoded, ImageCodec::EncodeToPNG(*picture)));
    EXPECT_EQ(decoded.width(), 3);
    EXPECT_PRED2(Near, decoded.GetPixel32(2, 0), (Color32{200, 200, 200, 255}));
    EXPECT_THROW(picture->SetPixel32(0, 0, {}), std::logic_error);
    EXPECT_FALSE(picture->ReadPixels(Rect{0, 0, 3, 3}, 0, 0)); // nor the frame's pixels
}

} // namespace
} // namespace lumora::test
