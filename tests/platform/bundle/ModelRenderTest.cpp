// What a model's file says, as drawn: each feature through a small model made by the project's
// own glTF writer, packed, read by the viewer's loader, made into objects and drawn by the
// headless renderer; and the files the loader refuses, with the field they are refused for.
#include <algorithm>
#include <cmath>
#include <functional>

#include <glm/gtx/quaternion.hpp>
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include "GltfBuilder.h"
#include "platform/bundle/BundleWriter.h"
#include "platform/bundle/ContentBundle.h"
#include "platform/bundle/ModelSummary.h"
#include "platform/engine/Animator.h"
#include "platform/engine/ImageCodec.h"
#include "platform/render/RenderFixture.h"

namespace lumora::test {
namespace {

using tools::GltfBuilder;

constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kGreen{0, 255, 0, 255};
constexpr Color32 kBlue{0, 0, 255, 255};
constexpr Color32 kWhite{255, 255, 255, 255};

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// A PNG of the given pixels, rows top to bottom as files store them.
std::vector<std::uint8_t> Png(int width, int height, const std::vector<Color32>& topDown) {
    Texture2D picture(width, height, TextureFormat::RGBA32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.SetPixel32(x, height - 1 - y, topDown[static_cast<std::size_t>(y * width + x)]);
        }
    }
    return ImageCodec::EncodeToPNG(picture);
}

// sRGB: a display value (0..255) as linear light, and linear light as the display shows it.
float Linear(int display) {
    const float c = static_cast<float>(display) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
int Display(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float d = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<int>(std::lround(d * 255.0f));
}

// A lit colour that is `c` but for the faint sheen the ambient light leaves on any surface.
bool Glows(Color32 seen, Color32 c) {
    constexpr int sheen = 16;
    return std::abs(seen.r - c.r) <= sheen && std::abs(seen.g - c.g) <= sheen &&
           std::abs(seen.b - c.b) <= sheen;
}

class ModelRenderTest : public RenderTest {
protected:
    // An orthographic camera on the model's front (glTF's +z side), glTF's +x to the right:
    // the model's square from -0.6 to 0.6 fills the 128-pixel screen.
    void SetUp() override {
        RenderTest::SetUp();
        auto& go = GameObject::Create("Camera");
        go.tag = "MainCamera";
        camera = &go.AddComponent<Camera>();
        camera->orthographic = true;
        camera->orthographicSize = 0.6f;
        camera->backgroundColor = Color::blue();
        camera->nearClipPlane = 0.05f;
        camera->farClipPlane = 20.0f;
        go.transform().setLocalPosition({0, 0, 5});
        go.transform().setLocalEulerAngles({0, 180, 0});
    }

    // The model read from a bundle as the viewer reads it; empty with *error on a refusal.
    std::shared_ptr<ModelAsset> Load(const std::vector<BundleWriter::Entry>& files,
                                     std::string* error = nullptr,
                                     const std::string& manifest = "") {
        std::vector<BundleWriter::Entry> entries = files;
        entries.push_back(
            {BundleManifest::kPath,
             Bytes(manifest.empty()
                       ? R"({"format": 1, "assets": [{"name": "m", "model": "m.glb"}]})"
                       : manifest)});
        const std::string path = (dir.path() / "m.lmb").string();
        BundleWriter::Write(path, entries);
        try {
            auto bundle = ContentBundle::LoadFromFile(path);
            return std::make_shared<ModelAsset>(
                "m", std::make_shared<ModelData>(bundle->ReadAsset("m")));
        } catch (const BundleError& e) {
            if (error) {
                *error = e.what();
            } else {
                ADD_FAILURE() << e.what();
            }
            return nullptr;
        }
    }
    std::shared_ptr<ModelAsset> Load(GltfBuilder& b) { return Load({{"m.glb", b.WriteGlb()}}); }

    // The screen pixel of the point (x, y) of glTF's xy plane.
    static Color32 At(const Texture2D& frame, float x, float y) {
        const float scale = 64.0f / 0.6f;
        return frame.GetPixel32(static_cast<int>(std::lround(64.0f + x * scale)),
                                static_cast<int>(std::lround(64.0f + y * scale)));
    }

    // A directional light travelling along `direction` (glTF's coordinates: +x to the
    // screen's right, +z towards the camera).
    Light& AddLight(Vector3 direction) {
        auto& go = GameObject::Create("Light");
        const Vector3 engine = glm::normalize(Vector3(-direction.x, direction.y, direction.z));
        go.transform().setLocalRotation(glm::rotation(Vector3(0, 0, 1), engine));
        return go.AddComponent<Light>();
    }

    // Gone before the next case's frame (a destruction takes effect at the frame's end).
    void Remove(GameObject& model) {
        Object::Destroy(model);
        RunFrames(1);
    }

    TempDir dir;
    Camera* camera = nullptr;
};

// A 1 x 1 quad centred on the origin with uvs from 0 to `uvs`, unlit, its texture a 2 x 2
// picture (red, green over blue, white) read through the sampler.
int QuadWithPicture(GltfBuilder& b, float uvs, int sampler) {
    GltfBuilder::MaterialDesc m;
    m.unlit = true;
    m.image = b.AddImage(Png(2, 2, {kRed, kGreen, kBlue, kWhite}), "quarters");
    m.sampler = sampler;
    GltfBuilder::MeshDesc quad = GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m));
    for (auto& v : quad.vertices) {
        v.u *= uvs;
        v.v *= uvs;
    }
    return b.AddNode("Quad", -1, nullptr, nullptr, nullptr, b.AddMesh(quad));
}

TEST_F(ModelRenderTest, SamplersWrapTheTextureAsTheFileSays) {
    constexpr int kRepeat = 10497, kMirror = 33648, kClamp = 33071, kNearest = 9728;
    struct Case {
        const char* name;
        int wrapS, wrapT; // 0: no sampler at all (the format's default, repeat)
        Color32 b, c, d, e;
    };
    // Probes in the quad's uv space (0..2): a (0.25, 0.25) always the first texel; b (1.25,
    // 0.25), c (0.25, 1.25), d (1.25, 1.25), e (1.75, 1.75).
    const Case cases[] = {
        {"no sampler", 0, 0, kRed, kRed, kRed, kWhite},
        {"repeat", kRepeat, kRepeat, kRed, kRed, kRed, kWhite},
        {"mirrored repeat", kMirror, kMirror, kGreen, kBlue, kWhite, kRed},
        {"clamp: one stretched tile", kClamp, kClamp, kGreen, kBlue, kWhite, kWhite},
        {"repeat across, clamp down", kRepeat, kClamp, kRed, kBlue, kBlue, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b;
        const int sampler = c.wrapS ? b.AddSampler(c.wrapS, c.wrapT, kNearest, kNearest) : -1;
        QuadWithPicture(b, 2.0f, sampler);
        auto asset = Load(b);
        ASSERT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        if (!c.wrapS) {
            // Nearest for the probes' sake; the wrap is the default's.
            asset->data().textures[0]->magFilter = TextureFilter::Nearest;
            asset->data().textures[0]->minFilter = TextureFilter::Nearest;
        }
        const Texture2D frame = Frame();
        // uv (u, v) lies at x = u / 2 - 0.5 and y = 0.5 - v / 2 (v runs down the picture).
        auto probe = [&](float u, float v) { return At(frame, u / 2 - 0.5f, 0.5f - v / 2); };
        EXPECT_PRED2(Near, probe(0.25f, 0.25f), kRed) << Show(probe(0.25f, 0.25f));
        EXPECT_PRED2(Near, probe(1.25f, 0.25f), c.b) << Show(probe(1.25f, 0.25f));
        EXPECT_PRED2(Near, probe(0.25f, 1.25f), c.c) << Show(probe(0.25f, 1.25f));
        EXPECT_PRED2(Near, probe(1.25f, 1.25f), c.d) << Show(probe(1.25f, 1.25f));
        EXPECT_PRED2(Near, probe(1.75f, 1.75f), c.e) << Show(probe(1.75f, 1.75f));
        Remove(model);
    }
}

// A fine check (one-texel cells of red and blue) drawn far smaller than its picture: with a
// mipmap filter the levels made on upload blend it to purple; with nearest texels it stays red
// or blue.
TEST_F(ModelRenderTest, MipmapFiltersReadLevelsMadeOnUpload) {
    constexpr int kNearest = 9728, kLinearMipmapLinear = 9987, kRepeat = 10497;
    std::vector<Color32> check;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            check.push_back((x + y) % 2 ? kRed : kBlue);
        }
    }
    for (const bool mipmaps : {true, false}) {
        SCOPED_TRACE(mipmaps ? "mipmaps" : "nearest");
        GltfBuilder b;
        GltfBuilder::MaterialDesc m;
        m.unlit = true;
        m.image = b.AddImage(Png(256, 256, check), "check");
        m.sampler =
            b.AddSampler(kRepeat, kRepeat, mipmaps ? kLinearMipmapLinear : kNearest, kNearest);
        b.AddNode("Quad", -1, nullptr, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m))));
        auto asset = Load(b);
        ASSERT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        const Texture2D frame = Frame();
        int purple = 0;
        for (float x = -0.4f; x <= 0.4f; x += 0.1f) {
            const Color32 p = At(frame, x, 0.1f);
            purple += std::abs(p.r - p.b) < 40 && p.r > 80 ? 1 : 0;
        }
        if (mipmaps) {
            EXPECT_EQ(purple, 9);
        } else {
            EXPECT_EQ(purple, 0);
        }
        Remove(model);
    }
}

TEST_F(ModelRenderTest, VertexColoursShowAtTheirCorners) {
    constexpr int kFloat = 5126, kByte = 5121, kShort = 5123;
    struct Case {
        const char* name;
        int components;
        int type;
    };
    const Case cases[] = {{"vec3 float", 3, kFloat},
                          {"vec4 normalized byte", 4, kByte},
                          {"vec4 normalized short", 4, kShort},
                          {"vec3 normalized byte", 3, kByte}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b;
        GltfBuilder::MaterialDesc m;
        m.unlit = true;
        m.doubleSided = true;
        GltfBuilder::MeshDesc triangle;
        triangle.name = "Triangle";
        triangle.material = b.AddMaterial(m);
        triangle.vertices = {{-0.5f, -0.5f, 0, 0, 0, 1, 0, 0},
                             {0.5f, -0.5f, 0, 0, 0, 1, 0, 0},
                             {-0.5f, 0.5f, 0, 0, 0, 1, 0, 0}};
        triangle.indices = {0, 1, 2};
        triangle.colorComponents = c.components;
        triangle.colorType = c.type;
        for (const Color32 corner : {kRed, kGreen, kWhite}) {
            triangle.colors.insert(triangle.colors.end(),
                                   {corner.r / 255.0f, corner.g / 255.0f, corner.b / 255.0f});
            if (c.components == 4) {
                triangle.colors.push_back(1.0f);
            }
        }
        b.AddNode("Triangle", -1, nullptr, nullptr, nullptr, b.AddMesh(triangle));
        auto asset = Load(b);
        ASSERT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        const Texture2D frame = Frame();
        // Near each corner nine tenths of its colour and a twentieth of each other corner's,
        // mixed as linear light and shown encoded: the red corner's green is a tenth of the
        // light, which the display shows as 89 of 255 (a mix of the encoded values: 26).
        struct Sample {
            float x, y;
            float r, g, b; // linear
        };
        for (const Sample& at :
             {Sample{-0.45f, -0.45f, 0.95f, 0.1f, 0.05f}, Sample{0.4f, -0.45f, 0.1f, 0.95f, 0.05f},
              Sample{-0.45f, 0.4f, 0.95f, 0.95f, 0.9f}}) {
            const Color32 seen = At(frame, at.x, at.y);
            EXPECT_NEAR(seen.r, Display(at.r), 14) << Show(seen);
            EXPECT_NEAR(seen.g, Display(at.g), 14) << Show(seen);
            EXPECT_NEAR(seen.b, Display(at.b), 14) << Show(seen);
        }
        EXPECT_PRED2(Near, At(frame, 0.4f, 0.4f), kBlue); // outside: the background
        Remove(model);
    }
}

// A red picture whose left half has alpha 0.2, over the blue background.
TEST_F(ModelRenderTest, AlphaModesCutBlendOrIgnoreTheAlpha) {
    struct Case {
        const char* mode;
        Color32 left;
    };
    const Case cases[] = {{"OPAQUE", kRed}, {"MASK", kBlue}, {"BLEND", Color32{51, 0, 204, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        GltfBuilder b;
        GltfBuilder::MaterialDesc m;
        m.unlit = true;
        m.alphaMode = c.mode;
        m.alphaCutoff = 0.5f;
        const Color32 faint{255, 0, 0, 51};
        m.image = b.AddImage(Png(2, 1, {faint, kRed}), "half");
        m.sampler = b.AddSampler(33071, 33071, 9728, 9728);
        b.AddNode("Quad", -1, nullptr, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m))));
        auto asset = Load(b);
        ASSERT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        const Texture2D frame = Frame();
        EXPECT_PRED2(Near, At(frame, -0.25f, 0.0f), c.left) << Show(At(frame, -0.25f, 0.0f));
        EXPECT_PRED2(Near, At(frame, 0.25f, 0.0f), kRed) << Show(At(frame, 0.25f, 0.0f));
        Remove(model);
    }
}

// Two half-transparent quads, the near green one first in the file: blended back to front,
// the far red one goes down first.
TEST_F(ModelRenderTest, BlendedMaterialsAreDrawnAfterTheOpaqueOnesBackToFront) {
    GltfBuilder b;
    auto quad = [&](const char* name, float z, Color32 colour) {
        GltfBuilder::MaterialDesc m;
        m.unlit = true;
        m.alphaMode = "BLEND";
        m.color[0] = colour.r / 255.0f;
        m.color[1] = colour.g / 255.0f;
        m.color[2] = colour.b / 255.0f;
        m.color[3] = 0.5f;
        const float t[3] = {0, 0, z};
        b.AddNode(name, -1, t, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Quad(name, 1, 1, b.AddMaterial(m))));
    };
    quad("Near", 0.5f, kGreen);
    quad("Far", -0.5f, kRed);
    auto asset = Load(b);
    ASSERT_TRUE(asset);
    asset->Instantiate(nullptr);
    const Color32 p = At(Frame(), 0.0f, 0.0f);
    // ((blue + red) / 2 + green) / 2.
    EXPECT_PRED2(Near, p, (Color32{64, 128, 64, 255})) << Show(p);
}

// A box turning a half turn about y in two seconds, linearly: its rotation at a time is the
// sampler's, and the picture changes as it turns.
TEST_F(ModelRenderTest, AFilesAnimationPlaysByDefaultAndPosesAtTheSamplersValue) {
    GltfBuilder b;
    GltfBuilder::MaterialDesc m;
    m.color[0] = 0.9f;
    const int box =
        b.AddNode("Box", -1, nullptr, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Box("Box", 0.8f, 0.3f, 0.3f, b.AddMaterial(m))));
    const float s = std::sqrt(0.5f);
    b.AddChannel("Spin", box, "rotation", "LINEAR", {0, 1, 2},
                 {0, 0, 0, 1, 0, s, 0, s, 0, 1, 0, 0});
    b.AddChannel("Rest", box, "translation", "STEP", {0, 1}, {0, 0, 0, 0, 0, 0});
    auto asset = Load(b);
    ASSERT_TRUE(asset);
    GameObject& model = asset->Instantiate(nullptr);
    auto* animator = model.GetComponent<Animator>();
    ASSERT_NE(animator, nullptr);
    animator->setEnabled(true); // as the content does when it is shown
    Transform* node = model.transform().Find("Box");
    ASSERT_NE(node, nullptr);
    animator->Advance(0.0f);
    EXPECT_EQ(animator->currentStateName(), "Spin"); // the first one
    const Texture2D before = Frame();
    for (const float t : {0.5f, 1.5f}) {
        animator->Play("Spin", -1, 0.0f);
        animator->Advance(t);
        const float degrees = glm::degrees(glm::angle(node->localRotation()));
        EXPECT_NEAR(degrees, 90.0f * t, 1.0f) << t;
    }
    const Texture2D after = Frame();
    int changed = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            changed += Near(before.GetPixel32(x, y), after.GetPixel32(x, y)) ? 0 : 1;
        }
    }
    EXPECT_GT(changed, 500);
    // Looping: past its end it starts again.
    animator->Play("Spin", -1, 0.0f);
    animator->Advance(2.5f);
    EXPECT_NEAR(glm::degrees(glm::angle(node->localRotation())), 45.0f, 1.0f);
}

// The manifest names another animation, or none.
TEST_F(ModelRenderTest, TheBundleNamesTheAnimationThatPlaysOrNone) {
    GltfBuilder b;
    const int node = b.AddNode("Mover", -1);
    b.AddChannel("First", node, "translation", "LINEAR", {0, 1}, {0, 0, 0, 1, 0, 0});
    b.AddChannel("Second", node, "translation", "LINEAR", {0, 1}, {0, 0, 0, 0, 1, 0});
    const auto glb = b.WriteGlb();
    auto second = Load({{"m.glb", glb}}, nullptr,
                       R"({"format": 1, "assets": [{"name": "m", "model": "m.glb",
                           "animation": "Second"}]})");
    ASSERT_TRUE(second);
    GameObject& model = second->Instantiate(nullptr);
    auto* animator = model.GetComponent<Animator>();
    ASSERT_NE(animator, nullptr);
    animator->setEnabled(true);
    animator->Advance(0.5f);
    EXPECT_EQ(animator->currentStateName(), "Second");

    auto none = Load({{"m.glb", glb}}, nullptr,
                     R"({"format": 1, "assets": [{"name": "m", "model": "m.glb",
                         "animation": false}]})");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Instantiate(nullptr).GetComponent<Animator>(), nullptr);

    std::string error;
    EXPECT_FALSE(Load({{"m.glb", glb}}, &error,
                      R"({"format": 1, "assets": [{"name": "m", "model": "m.glb",
                          "animation": "Third"}]})"));
    EXPECT_NE(error.find("names the animation \"Third\" (manifest.json), which \"m.glb\" does "
                         "not have"),
              std::string::npos)
        << error;
}

// A strip of two rows on two joints; the upper joint turns a quarter turn about z, and the
// strip's top swings over to the side.
TEST_F(ModelRenderTest, ASkinnedStripBendsWithItsJoints) {
    GltfBuilder b;
    GltfBuilder::MaterialDesc m;
    m.unlit = true;
    m.doubleSided = true;
    GltfBuilder::MeshDesc strip = GltfBuilder::Strip("Strip", 0.2f, 1.0f, 2, b.AddMaterial(m));
    for (std::size_t v = 0; v < strip.vertices.size(); ++v) {
        const bool top = v >= 4; // the third row
        strip.joints.insert(strip.joints.end(), {static_cast<std::uint16_t>(top ? 1 : 0), 0, 0, 0});
        strip.weights.insert(strip.weights.end(), {1, 0, 0, 0});
    }
    const float down[3] = {0, -0.5f, 0};
    const int holder = b.AddNode("Holder", -1, down);
    const int mesh = b.AddNode("Strip", holder, nullptr, nullptr, nullptr, b.AddMesh(strip));
    const int lower = b.AddNode("Lower", holder);
    const float up[3] = {0, 0.5f, 0};
    const int upper = b.AddNode("Upper", lower, up);
    b.SetSkin(mesh, {lower, upper}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0,     0, 1, //
                                     1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f, 0, 1});
    const float s = std::sqrt(0.5f);
    // A quarter turn about +z: the strip's top goes to glTF's -x.
    b.AddChannel("Bend", upper, "rotation", "LINEAR", {0, 1, 2},
                 {0, 0, 0, 1, 0, 0, s, s, 0, 0, s, s});
    auto asset = Load(b);
    ASSERT_TRUE(asset);
    GameObject& model = asset->Instantiate(nullptr);
    auto* animator = model.GetComponent<Animator>();
    ASSERT_NE(animator, nullptr);
    animator->setEnabled(true);
    animator->Advance(0.0f);
    Texture2D frame = Frame();
    EXPECT_PRED2(Near, At(frame, 0.0f, 0.45f), kWhite) << Show(At(frame, 0.0f, 0.45f));
    EXPECT_PRED2(Near, At(frame, -0.4f, 0.0f), kBlue);
    animator->Advance(1.0f);
    frame = Frame();
    EXPECT_PRED2(Near, At(frame, 0.0f, 0.45f), kBlue) << Show(At(frame, 0.0f, 0.45f));
    EXPECT_PRED2(Near, At(frame, -0.4f, 0.0f), kWhite) << Show(At(frame, -0.4f, 0.0f));
    EXPECT_PRED2(Near, At(frame, 0.0f, -0.25f), kWhite); // the lower row stays
}

// A quad whose one morph target lifts its top edge by 0.4: its weight animates from 0 to 1,
// and at a half the top edge has risen by 0.2.
TEST_F(ModelRenderTest, MorphTargetWeightsAnimateTheShape) {
    for (const char* interpolation : {"LINEAR", "STEP", "CUBICSPLINE"}) {
        SCOPED_TRACE(interpolation);
        GltfBuilder b;
        GltfBuilder::MaterialDesc m;
        m.unlit = true;
        m.doubleSided = true;
        const int mesh = b.AddMesh(GltfBuilder::Quad("Sheet", 0.6f, 0.4f, b.AddMaterial(m)));
        // Quad vertices: bottom left, bottom right, top right, top left.
        b.AddMorphTarget(mesh, {0, 0, 0, 0, 0, 0, 0, 0.4f, 0, 0, 0.4f, 0});
        const float down[3] = {0, -0.2f, 0};
        const int node = b.AddNode("Sheet", -1, down, nullptr, nullptr, mesh);
        const std::string mode = interpolation;
        if (mode == "CUBICSPLINE") {
            b.AddChannel("Grow", node, "weights", mode, {0, 1}, {0, 0, 0, 0, 1, 0});
        } else {
            b.AddChannel("Grow", node, "weights", mode, {0, 1}, {0, 1});
        }
        auto asset = Load(b);
        ASSERT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        auto* animator = model.GetComponent<Animator>();
        ASSERT_NE(animator, nullptr);
        animator->setEnabled(true);
        animator->Advance(0.0f);
        Texture2D frame = Frame();
        EXPECT_PRED2(Near, At(frame, 0.0f, -0.05f), kWhite);
        EXPECT_PRED2(Near, At(frame, 0.0f, 0.05f), kBlue); // above the top edge at rest
        animator->Advance(0.5f);
        frame = Frame();
        // Linear and the smooth spline are half way (0.2 up); a step holds the first key.
        const Color32 expected = mode == "STEP" ? kBlue : kWhite;
        EXPECT_PRED2(Near, At(frame, 0.0f, 0.15f), expected) << Show(At(frame, 0.0f, 0.15f));
        EXPECT_PRED2(Near, At(frame, 0.0f, 0.28f), kBlue);
        Remove(model);
    }
}

// A lit quad's emission and occlusion maps: a black base glowing through its emission map
// (red left, green right), and a white base whose occlusion map darkens its left half.
TEST_F(ModelRenderTest, EmissionAndOcclusionMapsShowOnLitMaterials) {
    constexpr int kClamp = 33071, kNearest = 9728;
    {
        GltfBuilder b;
        GltfBuilder::MaterialDesc m;
        m.color[0] = m.color[1] = m.color[2] = 0.0f;
        m.metallic = 1.0f; // black metal: no more than a faint sheen of the ambient light
        m.emissive[0] = m.emissive[1] = m.emissive[2] = 1.0f;
        m.emissiveImage = b.AddImage(Png(2, 1, {kRed, kGreen}), "glow");
        m.sampler = b.AddSampler(kClamp, kClamp, kNearest, kNearest);
        b.AddNode("Quad", -1, nullptr, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m))));
        auto asset = Load(b);
        ASSERT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        const Texture2D frame = Frame();
        EXPECT_PRED2(Glows, At(frame, -0.25f, 0.0f), kRed) << Show(At(frame, -0.25f, 0.0f));
        EXPECT_PRED2(Glows, At(frame, 0.25f, 0.0f), kGreen) << Show(At(frame, 0.25f, 0.0f));
        Remove(model);
    }
    GltfBuilder b;
    GltfBuilder::MaterialDesc m;
    m.occlusionImage = b.AddImage(Png(2, 1, {Color32{0, 0, 0, 255}, kWhite}), "shade");
    m.sampler = b.AddSampler(kClamp, kClamp, kNearest, kNearest);
    b.AddNode("Quad", -1, nullptr, nullptr, nullptr,
              b.AddMesh(GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m))));
    auto asset = Load(b);
    ASSERT_TRUE(asset);
    asset->Instantiate(nullptr);
    const Texture2D frame = Frame();
    const Color32 shaded = At(frame, -0.25f, 0.0f);
    const Color32 open = At(frame, 0.25f, 0.0f);
    EXPECT_GT(open.r, 200) << Show(open);
    // The occluded half lacks the ambient light, which near the camera is a quarter of the
    // light a white surface facing it gets (0.26 as linear light).
    EXPECT_NEAR(Linear(open.r) - Linear(shaded.r), 0.26f, 0.06f)
        << Show(shaded) << " " << Show(open);
}

// The metallic-roughness model on a grey sphere lit from above the camera: how metallic the
// file says it is decides whether the light's side shows the grey (a metal shows only its
// reflection of the ambient light there), how rough decides whether the light shows as a small
// bright highlight. Factors alone, and factors times the map's blue (metallic) and green
// (roughness).
TEST_F(ModelRenderTest, MetallicAndRoughnessShadeAsTheFileSays) {
    AddLight({0.0f, -0.5f, -1.0f});
    struct Case {
        const char* name;
        float metallic, roughness;
        int mapGreen, mapBlue; // -1: no map
        bool metal, highlight;
    };
    const Case cases[] = {
        {"rough dielectric", 0.0f, 1.0f, -1, -1, false, false},
        {"smooth metal", 1.0f, 0.2f, -1, -1, true, true},
        {"smooth dielectric", 0.0f, 0.2f, -1, -1, false, true},
        {"rough metal", 1.0f, 1.0f, -1, -1, true, false},
        {"smooth metal by its map", 1.0f, 1.0f, 51, 255, true, true},
        {"rough dielectric by its map", 1.0f, 1.0f, 255, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b;
        GltfBuilder::MaterialDesc m;
        m.color[0] = m.color[1] = m.color[2] = 0.5f;
        m.metallic = c.metallic;
        m.roughness = c.roughness;
        if (c.mapGreen >= 0) {
            m.metallicRoughnessImage =
                b.AddImage(Png(1, 1,
                               {Color32{0, static_cast<std::uint8_t>(c.mapGreen),
                                        static_cast<std::uint8_t>(c.mapBlue), 255}}),
                           "metal_rough");
        }
        b.AddNode("Ball", -1, nullptr, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Sphere("Ball", 0.5f, 48, 96, b.AddMaterial(m))));
        auto asset = Load(b);
        ASSERT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        const Texture2D frame = Frame();
        // Lit from the side, far from where the light is mirrored towards the camera.
        const Color32 side = At(frame, 0.3f, -0.15f);
        int peak = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const Color32 p = frame.GetPixel32(x, y);
                if (!Near(p, kBlue)) {
                    peak = std::max(peak, static_cast<int>(std::min({p.r, p.g, p.b})));
                }
            }
        }
        // The grey is 0.5 as linear light: lit from the side, a dielectric shows about half of
        // it (0.3 as light, 150 on the display), a metal its reflections only (a rough one
        // spreads the light's over its side, 0.13 as light: 100 on the display).
        if (c.metal) {
            EXPECT_LT(side.r, 115) << Show(side);
        } else {
            EXPECT_GT(side.r, 135) << Show(side);
        }
        if (c.highlight) {
            EXPECT_GE(peak, 250);
        } else {
            EXPECT_LT(peak, 220);
        }
        Remove(model);
    }
}

// A grey quad lit from the left, its normal map tilting its left half to the left and its
// right half to the right: the half facing the light is the brighter one, through the file's
// tangents or through tangents made from the coordinates, turned round where they say so (by
// the file or by a morph target's tangent offsets), and flat with a scale of 0.
TEST_F(ModelRenderTest, ANormalMappedQuadShadesAsItsMap) {
    AddLight({1.0f, 0.0f, -1.0f});
    struct Case {
        const char* name;
        std::vector<float> tangents; // one for all four corners; empty: made from the uvs
        bool mirroredU;
        float scale;
        int brighter;                    // -1 the left half, 1 the right one, 0 neither
        std::vector<float> morphTangent; // a morph target's offset for all four corners
        float morphWeight = 0.0f;        // its default weight
    };
    const Case cases[] = {
        {"made from the coordinates", {}, false, 1.0f, -1, {}},
        {"the file's", {1, 0, 0, 1}, false, 1.0f, -1, {}},
        {"the file's, turned round", {-1, 0, 0, 1}, false, 1.0f, 1, {}},
        {"flat at scale 0", {}, false, 0.0f, 0, {}},
        {"made from mirrored coordinates", {}, true, 1.0f, -1, {}},
        {"the file's, turned round by its morph target",
         {1, 0, 0, 1},
         false,
         1.0f,
         1,
         {-2, 0, 0},
         1.0f},
        {"the file's, its morph target at weight 0",
         {1, 0, 0, 1},
         false,
         1.0f,
         -1,
         {-2, 0, 0},
         0.0f},
    };
    constexpr int kClamp = 33071, kNearest = 9728;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b;
        GltfBuilder::MaterialDesc m;
        m.color[0] = m.color[1] = m.color[2] = 0.5f;
        m.roughness = 1.0f;
        m.normalScale = c.scale;
        m.normalImage = b.AddImage(
            Png(2, 1, {Color32{51, 128, 230, 255}, Color32{204, 128, 230, 255}}), "tilts");
        m.sampler = b.AddSampler(kClamp, kClamp, kNearest, kNearest);
        GltfBuilder::MeshDesc quad = GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m));
        for (auto& v : quad.vertices) {
            v.u = c.mirroredU ? 1.0f - v.u : v.u;
            if (!c.tangents.empty()) {
                quad.tangents.insert(quad.tangents.end(), c.tangents.begin(), c.tangents.end());
            }
        }
        const int mesh = b.AddMesh(quad);
        if (!c.morphTangent.empty()) {
            std::vector<float> offsets;
            for (int corner = 0; corner < 4; ++corner) {
                offsets.insert(offsets.end(), c.morphTangent.begin(), c.morphTangent.end());
            }
            b.AddMorphTarget(mesh, std::vector<float>(12, 0.0f), c.morphWeight, offsets);
        }
        b.AddNode("Quad", -1, nullptr, nullptr, nullptr, mesh);
        auto asset = Load(b);
        ASSERT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        const Texture2D frame = Frame();
        const int left = At(frame, -0.25f, 0.0f).r;
        const int right = At(frame, 0.25f, 0.0f).r;
        if (c.brighter < 0) {
            EXPECT_GT(left, right + 50) << left << " " << right;
        } else if (c.brighter > 0) {
            EXPECT_GT(right, left + 50) << left << " " << right;
        } else {
            EXPECT_LT(std::abs(left - right), 6) << left << " " << right;
        }
        Remove(model);
    }
}

// Each map reads its own coordinates: the emission map (red left, green right) through the
// second set (mirrored here) or its own transform, whatever the base colour's are.
TEST_F(ModelRenderTest, EachMapReadsItsOwnCoordinates) {
    struct Case {
        const char* name;
        bool secondSet;
        bool emissionTransform;
        bool baseTransform;
        Color32 left, right;
    };
    const Case cases[] = {
        {"the first set", false, false, false, kRed, kGreen},
        {"the second set, mirrored", true, false, false, kGreen, kRed},
        {"its own transform: the right half only", false, true, false, kGreen, kGreen},
        {"the base colour's transform is its own", false, false, true, kRed, kGreen},
    };
    constexpr int kClamp = 33071, kNearest = 9728;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b;
        GltfBuilder::MaterialDesc m;
        m.metallic = 1.0f;
        m.image = b.AddImage(Png(1, 1, {Color32{0, 0, 0, 255}}), "black");
        m.uvTransform = c.baseTransform;
        m.uvOffset[0] = 0.5f;
        m.uvScale[0] = 0.5f;
        m.emissive[0] = m.emissive[1] = m.emissive[2] = 1.0f;
        m.emissiveImage = b.AddImage(Png(2, 1, {kRed, kGreen}), "glow");
        m.emissiveCoords.texCoord = c.secondSet ? 1 : 0;
        m.emissiveCoords.transform = c.emissionTransform;
        m.emissiveCoords.offset[0] = 0.5f;
        m.emissiveCoords.scale[0] = 0.5f;
        m.sampler = b.AddSampler(kClamp, kClamp, kNearest, kNearest);
        GltfBuilder::MeshDesc quad = GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m));
        for (const auto& v : quad.vertices) {
            quad.uv2.insert(quad.uv2.end(), {1.0f - v.u, v.v});
        }
        b.AddNode("Quad", -1, nullptr, nullptr, nullptr, b.AddMesh(quad));
        auto asset = Load(b);
        ASSERT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        const Texture2D frame = Frame();
        EXPECT_PRED2(Glows, At(frame, -0.25f, 0.0f), c.left) << Show(At(frame, -0.25f, 0.0f));
        EXPECT_PRED2(Glows, At(frame, 0.25f, 0.0f), c.right) << Show(At(frame, 0.25f, 0.0f));
        Remove(model);
    }
}

// A picture's texture transform (KHR_texture_transform): scaled by a half and offset by a half
// across, the quad shows the picture's right column top half only: green.
TEST_F(ModelRenderTest, TextureTransformsMoveTheCoordinates) {
    GltfBuilder b;
    GltfBuilder::MaterialDesc m;
    m.unlit = true;
    m.image = b.AddImage(Png(2, 2, {kRed, kGreen, kBlue, kWhite}), "quarters");
    m.sampler = b.AddSampler(33071, 33071, 9728, 9728);
    m.uvTransform = true;
    m.uvOffset[0] = 0.5f;
    m.uvScale[0] = 0.5f;
    m.uvScale[1] = 0.5f;
    b.AddNode("Quad", -1, nullptr, nullptr, nullptr,
              b.AddMesh(GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m))));
    auto asset = Load(b);
    ASSERT_TRUE(asset);
    asset->Instantiate(nullptr);
    const Texture2D frame = Frame();
    for (const auto& [x, y] : {std::pair{-0.4f, 0.4f}, {0.4f, -0.4f}, {0.0f, 0.0f}}) {
        EXPECT_PRED2(Near, At(frame, x, y), kGreen) << x << "," << y;
    }
}

// A compressed mesh (KHR_draco_mesh_compression, decoded while the model is read) draws the
// pixels of its plain twin: a textured box turned to show three faces, with vertex colours.
TEST_F(ModelRenderTest, ACompressedMeshDrawsAsItsPlainTwin) {
    auto frameOf = [&](bool compressed) {
        GltfBuilder b;
        GltfBuilder::MaterialDesc m;
        m.image = b.AddImage(Png(2, 2, {kRed, kGreen, kBlue, kWhite}), "quarters");
        m.sampler = b.AddSampler(10497, 10497, 9728, 9728);
        GltfBuilder::MeshDesc box = GltfBuilder::Box("Box", 0.6f, 0.6f, 0.6f, b.AddMaterial(m));
        box.colorComponents = 3;
        for (std::size_t i = 0; i < box.vertices.size(); ++i) {
            box.colors.insert(box.colors.end(), {1.0f, i % 2 ? 0.5f : 1.0f, 1.0f});
        }
        const float turn[4] = {0.2f, 0.35f, 0.1f, 0.91f};
        b.AddNode("Box", -1, nullptr, turn, nullptr,
                  compressed ? b.AddCompressedMesh(box) : b.AddMesh(box));
        auto asset = Load(b);
        EXPECT_TRUE(asset);
        if (!asset) {
            return Texture2D();
        }
        EXPECT_EQ(asset->data().meshes[0].primitives[0].mesh->triangleCount(), 12u);
        GameObject& model = asset->Instantiate(nullptr);
        Texture2D frame = Frame();
        Remove(model);
        return frame;
    };
    const Texture2D plain = frameOf(false);
    const Texture2D compressed = frameOf(true);
    ASSERT_EQ(plain.width(), compressed.width());
    int differ = 0;
    int drawn = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            differ += Near(plain.GetPixel32(x, y), compressed.GetPixel32(x, y)) ? 0 : 1;
            drawn += Near(plain.GetPixel32(x, y), kBlue) ? 0 : 1;
        }
    }
    EXPECT_GT(drawn, 3000);
    EXPECT_LT(differ, 40); // edge pixels of the quantized positions at most
}

// The tools' listing of a model: what it uses, and a warning for each thing the viewer reads
// past without showing it.
TEST_F(ModelRenderTest, TheListingSaysWhatAModelUsesAndWarnsAboutWhatIsNotShown) {
    GltfBuilder b;
    GltfBuilder::MaterialDesc m;
    m.name = "Leaf";
    m.alphaMode = "MASK";
    m.image = b.AddImage(Png(2, 2, {kRed, kGreen, kBlue, kWhite}), "leaf");
    m.normalImage = b.AddImage(Png(1, 1, {kBlue}), "bumps");
    m.occlusionImage = b.AddImage(Png(1, 1, {kWhite}), "shade");
    m.occlusionCoords.texCoord = 2;
    m.sampler = b.AddSampler(33648, 33071, 9987, 9728);
    const int node = b.AddNode("Leaf", -1, nullptr, nullptr, nullptr,
                               b.AddMesh(GltfBuilder::Quad("Leaf", 1, 1, b.AddMaterial(m))));
    GltfBuilder::MaterialDesc glow;
    glow.name = "Glow";
    glow.unlit = true;
    glow.image = m.image;
    glow.sampler = m.sampler;
    glow.emissiveImage = b.AddImage(Png(1, 1, {kRed}), "glow");
    b.AddNode("Glow", -1, nullptr, nullptr, nullptr,
              b.AddMesh(GltfBuilder::Quad("Glow", 1, 1, b.AddMaterial(glow))));
    b.AddChannel("Flutter", node, "rotation", "STEP", {0, 1.5f}, {0, 0, 0, 1, 0, 0, 0, 1});
    b.UseExtension("EXT_lights_somewhere", false);
    auto asset = Load(b);
    ASSERT_TRUE(asset);
    const ModelSummary summary = ModelSummary::Of(asset->data());
    auto has = [](const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    for (const char* line :
         {"material Leaf: MASK (cut-off 0.50), base colour texture 0, normal texture 1, "
          "occlusion texture 2 (TEXCOORD_2)",
          "texture 0 leaf: 2 x 2, wrap mirrored repeat / clamp, linear, mipmaps blended when "
          "small, nearest when large",
          "texture 1 bumps: 1 x 1", "texture 3 glow: not decoded (not drawn)",
          "material Glow: OPAQUE, unlit, base colour texture 0, emissive texture 3",
          "animation Flutter: 1.50 s, 1 channels", "plays Flutter, looping",
          "extension EXT_lights_somewhere"}) {
        EXPECT_TRUE(has(summary.lines, line)) << line;
    }
    EXPECT_FALSE(has(summary.warnings, "material Leaf: its normal texture"));
    EXPECT_TRUE(has(summary.warnings, "material Leaf: its occlusion texture reads TEXCOORD_2"));
    EXPECT_TRUE(has(summary.warnings, "material Glow: its emissive texture is not shown"));
    EXPECT_TRUE(has(summary.warnings, "the extension EXT_lights_somewhere is not supported"));
}

// Colours as glTF means them: colour maps (base colour, emission) hold sRGB-encoded colours,
// factors and vertex colours linear ones; the light is worked out on linear values and the
// result encoded for the display. So a map of one grey draws as a factor of that grey made
// linear, lit or unlit, through a texture transform or not, as base colour or as emission; an
// unlit map shows as it is, and an unlit factor of a half shows half the light.
TEST_F(ModelRenderTest, ColourMapsAreEncodedAndFactorsLinear) {
    constexpr int kGrey = 128;
    const float linearGrey = Linear(kGrey); // 0.216
    auto frameOf = [&](const GltfBuilder::MaterialDesc& m, GltfBuilder& b) {
        b.AddNode("Quad", -1, nullptr, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m))));
        auto asset = Load(b);
        EXPECT_TRUE(asset);
        GameObject& model = asset->Instantiate(nullptr);
        const Color32 seen = At(Frame(), 0.1f, 0.1f);
        Remove(model);
        return seen;
    };
    const Color32 grey{kGrey, kGrey, kGrey, 255};
    struct Case {
        const char* name;
        std::function<void(GltfBuilder&, GltfBuilder::MaterialDesc&)> mapped, plain;
    };
    const Case cases[] = {
        {"lit base colour",
         [&](GltfBuilder& b, GltfBuilder::MaterialDesc& m) {
             m.image = b.AddImage(Png(1, 1, {grey}), "grey");
         },
         [&](GltfBuilder&, GltfBuilder::MaterialDesc& m) {
             m.color[0] = m.color[1] = m.color[2] = linearGrey;
         }},
        {"lit base colour through a texture transform",
         [&](GltfBuilder& b, GltfBuilder::MaterialDesc& m) {
             m.image = b.AddImage(Png(1, 1, {grey}), "grey");
             m.uvTransform = true;
             m.uvOffset[0] = 0.5f;
             m.uvRotation = 0.3f;
         },
         [&](GltfBuilder&, GltfBuilder::MaterialDesc& m) {
             m.color[0] = m.color[1] = m.color[2] = linearGrey;
         }},
        {"emission",
         [&](GltfBuilder& b, GltfBuilder::MaterialDesc& m) {
             m.color[0] = m.color[1] = m.color[2] = 0.0f;
             m.emissive[0] = m.emissive[1] = m.emissive[2] = 1.0f;
             m.emissiveImage = b.AddImage(Png(1, 1, {grey}), "glow");
         },
         [&](GltfBuilder&, GltfBuilder::MaterialDesc& m) {
             m.color[0] = m.color[1] = m.color[2] = 0.0f;
             m.emissive[0] = m.emissive[1] = m.emissive[2] = linearGrey;
         }},
        {"unlit base colour",
         [&](GltfBuilder& b, GltfBuilder::MaterialDesc& m) {
             m.unlit = true;
             m.image = b.AddImage(Png(1, 1, {grey}), "grey");
         },
         [&](GltfBuilder&, GltfBuilder::MaterialDesc& m) {
             m.unlit = true;
             m.color[0] = m.color[1] = m.color[2] = linearGrey;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder mappedModel;
        GltfBuilder::MaterialDesc mapped;
        c.mapped(mappedModel, mapped);
        GltfBuilder plainModel;
        GltfBuilder::MaterialDesc plain;
        c.plain(plainModel, plain);
        const Color32 a = frameOf(mapped, mappedModel);
        const Color32 b = frameOf(plain, plainModel);
        EXPECT_NEAR(a.r, b.r, 2) << Show(a) << " " << Show(b);
        EXPECT_NEAR(a.g, b.g, 2) << Show(a) << " " << Show(b);
    }
    // Unlit, a map shows as it is, and a factor as the light it says.
    GltfBuilder shownModel;
    GltfBuilder::MaterialDesc shown;
    shown.unlit = true;
    shown.image = shownModel.AddImage(Png(1, 1, {grey}), "grey");
    EXPECT_NEAR(frameOf(shown, shownModel).r, kGrey, 2);
    GltfBuilder halfModel;
    GltfBuilder::MaterialDesc half;
    half.unlit = true;
    half.color[0] = half.color[1] = half.color[2] = 0.5f;
    EXPECT_NEAR(frameOf(half, halfModel).r, Display(0.5f), 2); // 188, not 128
}

// Broken files, each refused with the file and the field it is refused for.
TEST_F(ModelRenderTest, BrokenFilesAreRefusedNamingTheFileAndTheField) {
    auto quad = [](GltfBuilder& b, int image) {
        GltfBuilder::MaterialDesc m;
        m.image = image;
        b.AddNode("Quad", -1, nullptr, nullptr, nullptr,
                  b.AddMesh(GltfBuilder::Quad("Quad", 1, 1, b.AddMaterial(m))));
    };
    GltfBuilder good;
    quad(good, good.AddImage(Png(1, 1, {kRed}), "red"));
    std::vector<std::uint8_t> version1 = good.WriteGlb();
    version1[4] = 1;

    GltfBuilder missing;
    quad(missing, missing.AddExternalImage("pictures/wood.png", "wood"));
    std::vector<std::uint8_t> missingBuffer;
    const std::string missingText = missing.WriteGltf("m.bin", &missingBuffer);

    GltfBuilder broken;
    quad(broken, broken.AddExternalImage("pictures/wood.png", "wood"));
    std::vector<std::uint8_t> brokenBuffer;
    const std::string brokenText = broken.WriteGltf("m.bin", &brokenBuffer);

    GltfBuilder past;
    quad(past, past.AddImage(Png(1, 1, {kRed}), "red"));
    past.model().accessors[0].byteOffset = 64; // POSITION, past its four vertices' view

    GltfBuilder pastPicture;
    quad(pastPicture, pastPicture.AddImage(Png(1, 1, {kRed}), "red"));
    pastPicture.model()
        .bufferViews[static_cast<std::size_t>(pastPicture.model().images[0].bufferView)]
        .byteLength += 1 << 20; // a megabyte past the end of the file's buffer

    GltfBuilder garbledPicture; // decoded before the file is parsed, refused all the same
    quad(garbledPicture, garbledPicture.AddImage(Bytes("not a picture at all"), "red"));

    GltfBuilder required;
    quad(required, -1);
    required.UseExtension("EXT_unknown_compression", true);

    GltfBuilder garbled;
    garbled.AddNode("Box", -1, nullptr, nullptr, nullptr,
                    garbled.AddCompressedMesh(GltfBuilder::Box("Box", 1, 1, 1, -1)));
    {
        const tinygltf::BufferView& view = garbled.model().bufferViews.back();
        auto& bin = garbled.model().buffers[0].data;
        std::fill(bin.begin() + static_cast<std::ptrdiff_t>(view.byteOffset),
                  bin.begin() + static_cast<std::ptrdiff_t>(view.byteOffset + view.byteLength),
                  0x55);
    }

    // A compressed mesh whose stream declares a billion triangles (bitstream 2.2, sequential):
    // refused from what it declares, before anything is reserved for them.
    GltfBuilder huge;
    huge.AddNode("Box", -1, nullptr, nullptr, nullptr,
                 huge.AddCompressedMesh(GltfBuilder::Box("Box", 1, 1, 1, -1)));
    {
        const tinygltf::BufferView& view = huge.model().bufferViews.back();
        const std::uint8_t declared[] = {'D', 'R', 'A',  'C',  'O',  2,    2,    1,   0,
                                         0,   0,   0x80, 0x80, 0x80, 0x80, 0x04, 0x08};
        auto& bin = huge.model().buffers[0].data;
        ASSERT_GE(view.byteLength, sizeof declared);
        std::copy(std::begin(declared), std::end(declared),
                  bin.begin() + static_cast<std::ptrdiff_t>(view.byteOffset));
    }

    const std::string gltfManifest =
        R"({"format": 1, "assets": [{"name": "m", "model": "m.gltf"}]})";
    struct Case {
        const char* name;
        std::vector<BundleWriter::Entry> files;
        std::string manifest;
        std::string expected;
    };
    const Case cases[] = {
        {"GLB version 1",
         {{"m.glb", version1}},
         "",
         "\"m.glb\" is a binary glTF of version 1 (its header's version field)"},
        {"missing image",
         {{"m.gltf", Bytes(missingText)}, {"m.bin", missingBuffer}},
         gltfManifest,
         "\"m.gltf\": image 0 \"wood\" (\"pictures/wood.png\") is missing"},
        {"undecodable image",
         {{"m.gltf", Bytes(brokenText)},
          {"m.bin", brokenBuffer},
          {"pictures/wood.png", Bytes("not a picture at all")}},
         gltfManifest,
         "\"m.gltf\": image 0 \"wood\" (\"pictures/wood.png\")"},
        {"accessor out of its buffer view",
         {{"m.glb", past.WriteGlb()}},
         "",
         "\"m.glb\": mesh \"Quad\" primitive 0 POSITION (accessor 0) reaches past the end of its "
         "buffer view"},
        {"image past its buffer",
         {{"m.glb", pastPicture.WriteGlb()}},
         "",
         "\"m.glb\": image 0 \"red\": its buffer view reaches past the end of its buffer"},
        {"undecodable embedded image",
         {{"m.glb", garbledPicture.WriteGlb()}},
         "",
         "\"m.glb\": image 0 \"red\" is not a PNG or JPEG picture"},
        {"unsupported required extension",
         {{"m.glb", required.WriteGlb()}},
         "",
         "\"m.glb\" requires the extension \"EXT_unknown_compression\" (extensionsRequired)"},
        {"compressed mesh declaring too many triangles",
         {{"m.glb", huge.WriteGlb()}},
         "",
         "\"m.glb\": mesh \"Box\" primitive 0 KHR_draco_mesh_compression declares 8 vertices "
         "and 1073741824 triangles; at most 16777216"},
        {"undecodable compressed mesh",
         {{"m.glb", garbled.WriteGlb()}},
         "",
         "\"m.glb\": mesh \"Box\" primitive 0 KHR_draco_mesh_compression cannot be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(Load(c.files, &error, c.manifest));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

} // namespace
} // namespace lumora::test
