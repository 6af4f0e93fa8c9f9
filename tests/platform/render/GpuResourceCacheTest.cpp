#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "RenderFixture.h"
#include "platform/render/GpuResourceCache.h"
#include "platform/render/GpuWorker.h"
#include "platform/render/MaterialShaders.h"

namespace lumora::test {
namespace {

std::shared_ptr<Mesh> OwnQuad() {
    return std::make_shared<Mesh>(*Mesh::Quad());
}

// The GPU names of one object's copy in the cache.
struct Names {
    GLuint texture = 0;
    GpuMesh mesh;
    GLuint framebuffer = 0;
    GLuint colour = 0;
};

bool Alive(const Names& n) {
    return glIsTexture(n.texture) && glIsVertexArray(n.mesh.vao) && glIsBuffer(n.mesh.vbo) &&
           glIsBuffer(n.mesh.ebo) && glIsFramebuffer(n.framebuffer) && glIsTexture(n.colour);
}

bool Gone(const Names& n) {
    return !glIsTexture(n.texture) && !glIsVertexArray(n.mesh.vao) && !glIsBuffer(n.mesh.vbo) &&
           !glIsBuffer(n.mesh.ebo) && !glIsFramebuffer(n.framebuffer) && !glIsTexture(n.colour);
}

TEST_F(RenderTest, ResourceCacheSweepFreesOnlyTheCopiesOfGoneObjects) {
    ASSERT_TRUE(renderer->context().MakeCurrent());
    RenderStats stats;
    GpuResourceCache cache(stats);
    cache.Init();
    struct Owned {
        std::shared_ptr<Texture2D> texture;
        std::shared_ptr<Mesh> mesh;
        std::shared_ptr<RenderTexture> target;
        Names names;
    };
    auto make = [&](Color32 colour) {
        Owned o{Solid(4, 4, colour), OwnQuad(), std::make_shared<RenderTexture>(8, 8), {}};
        o.names.texture = cache.TextureFor(o.texture);
        o.names.mesh = *cache.MeshFor(o.mesh);
        const RenderTarget* target = cache.TargetFor(o.target);
        o.names.framebuffer = target->fbo;
        o.names.colour = target->color;
        return o;
    };
    Owned kept = make({255, 0, 0, 255});
    Owned gone = make({0, 255, 0, 255});
    ASSERT_TRUE(Alive(kept.names));
    ASSERT_TRUE(Alive(gone.names));
    EXPECT_EQ(stats.textureAllocations, 2u);

    const Names goneNames = gone.names;
    gone = {};
    cache.Sweep();
    EXPECT_TRUE(Gone(goneNames));
    EXPECT_TRUE(Alive(kept.names));
    EXPECT_EQ(cache.textureCount(), 1u);
    EXPECT_EQ(cache.meshCount(), 1u);
    EXPECT_EQ(cache.renderTextureCount(), 1u);
    // What stays is served from the cache: no upload, the same names.
    EXPECT_EQ(cache.TextureFor(kept.texture), kept.names.texture);
    EXPECT_EQ(cache.MeshFor(kept.mesh)->vao, kept.names.mesh.vao);
    EXPECT_EQ(stats.textureAllocations + stats.textureUpdates, 2u);

    const GLuint white = cache.white();
    cache.Release();
    EXPECT_TRUE(Gone(kept.names));
    EXPECT_FALSE(glIsTexture(white));
    EXPECT_EQ(cache.textureCount() + cache.meshCount() + cache.renderTextureCount(), 0u);
}

// The texture's pixels as the GPU holds them, RGBA rows from the bottom.
std::vector<std::uint8_t> GpuPixels(GLuint texture, int w, int h, int level = 0) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

std::vector<std::uint8_t> Widened(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    }
    return out;
}

TEST_F(RenderTest, ResourceCacheSendsALargePictureInBandsAndTheDrawSendsTheRest) {
    ASSERT_TRUE(renderer->context().MakeCurrent());
    RenderStats stats;
    GpuResourceCache cache(stats);
    cache.Init();
    // 1024 pixels wide: bands of 256 rows, so 600 rows take three.
    constexpr int kW = 1024;
    constexpr int kH = 600;
    auto picture = std::make_shared<Texture2D>(kW, kH, TextureFormat::RGB24);
    auto fill = [&](int seed) {
        auto& p = picture->pixels();
        for (std::size_t i = 0; i < p.size(); ++i) {
            p[i] = static_cast<std::uint8_t>(i * 13 + (i >> 12) + static_cast<std::size_t>(seed));
        }
        picture->Apply();
    };
    fill(0);
    const auto past = std::chrono::steady_clock::now();
    EXPECT_FALSE(cache.UploadTexturePart(picture, past));
    EXPECT_FALSE(cache.UploadTexturePart(picture, past));
    EXPECT_TRUE(cache.UploadTexturePart(picture, past));
    const GLuint id = cache.TextureFor(picture);
    EXPECT_EQ(GpuPixels(id, kW, kH), Widened(picture->pixels()));
    EXPECT_EQ(stats.textureAllocations, 1u);
    EXPECT_EQ(stats.textureUpdates, 0u);

    // New pixels: one band goes up, then new pixels again; the draw sends the whole of the
    // newest picture into the same texture.
    fill(1);
    EXPECT_FALSE(cache.UploadTexturePart(picture, past));
    fill(2);
    EXPECT_FALSE(cache.UploadTexturePart(picture, past));
    EXPECT_EQ(cache.TextureFor(picture), id);
    EXPECT_EQ(GpuPixels(id, kW, kH), Widened(picture->pixels()));
    EXPECT_EQ(stats.textureAllocations, 1u);
    EXPECT_EQ(stats.textureUpdates, 2u);
    // Nothing is left to send.
    EXPECT_TRUE(cache.UploadTexturePart(picture, past));
    EXPECT_EQ(stats.textureUpdates, 2u);
    cache.Release();
}

// A picture of several megabytes goes up whole on the worker: the calls return at once until
// its fence has passed, the pixels are the picture's; one drawn before that waits for it; one
// whose owner goes while it is on the worker is freed once the worker is through.
TEST_F(RenderTest, ResourceCacheSendsAPictureOfSeveralMegabytesUpOnTheWorker) {
    ASSERT_TRUE(renderer->context().MakeCurrent());
    GpuWorker worker(renderer->context());
    RenderStats stats;
    GpuResourceCache cache(stats);
    cache.Init(&worker);
    static constexpr int kW = 1400; // 5.6 MB as RGBA
    static constexpr int kH = 1000;
    auto make = [](int seed) {
        auto picture = std::make_shared<Texture2D>(kW, kH, TextureFormat::RGB24);
        auto& p = picture->pixels();
        for (std::size_t i = 0; i < p.size(); ++i) {
            p[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11) + static_cast<std::size_t>(seed));
        }
        picture->Apply();
        return picture;
    };
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);

    auto polled = make(1);
    EXPECT_FALSE(cache.UploadTexturePart(polled, later)); // handed over, not waited for
    int calls = 1;
    while (!cache.UploadTexturePart(polled, later) && calls < 5000) {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_LT(calls, 5000);
    const GLuint id = cache.TextureFor(polled);
    EXPECT_EQ(GpuPixels(id, kW, kH), Widened(polled->pixels()));

    auto drawn = make(2);
    EXPECT_FALSE(cache.UploadTexturePart(drawn, later));
    const GLuint drawnId = cache.TextureFor(drawn); // waits for the worker
    EXPECT_NE(drawnId, cache.white());
    EXPECT_EQ(GpuPixels(drawnId, kW, kH), Widened(drawn->pixels()));
    EXPECT_EQ(stats.textureAllocations, 2u);

    auto dropped = make(3);
    EXPECT_FALSE(cache.UploadTexturePart(dropped, later));
    dropped.reset();
    worker.Stop(); // runs what is queued
    cache.Sweep();
    EXPECT_EQ(cache.textureCount(), 2u);
    // Pictures under the limit still go up in bands here.
    auto small = std::make_shared<Texture2D>(64, 64, TextureFormat::RGBA32);
    EXPECT_TRUE(cache.UploadTexturePart(small, later));
    cache.Release();
    EXPECT_FALSE(glIsTexture(id));
    EXPECT_FALSE(glIsTexture(drawnId));
}

// A picture the worker sends up whose filter reads mipmaps has every smaller level, each the
// mean of the level above (odd sides included); the texture takes a new size afterwards, and
// then its pixels and levels are the new picture's.
TEST_F(RenderTest, ResourceCacheWorkerMakesEveryLevelAndTheTextureTakesANewSizeLater) {
    ASSERT_TRUE(renderer->context().MakeCurrent());
    GpuWorker worker(renderer->context());
    RenderStats stats;
    GpuResourceCache cache(stats);
    cache.Init(&worker);
    static constexpr int kW = 1401; // 5.6 MB as RGBA, both sides odd
    static constexpr int kH = 1001;
    auto picture = std::make_shared<Texture2D>(kW, kH, TextureFormat::RGBA32);
    picture->minFilter = TextureFilter::LinearMipmapLinear;
    auto& p = picture->pixels();
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 10));
    }
    picture->Apply();
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    EXPECT_FALSE(cache.UploadTexturePart(picture, later)); // on the worker
    const GLuint id = cache.TextureFor(picture);           // waits for it
    // Level 1 against the mean of each 2x2 of level 0, the last row and column repeated.
    const std::vector<std::uint8_t> level1 = GpuPixels(id, kW / 2, kH / 2, 1);
    int worst = 0;
    for (int y = 0; y < kH / 2; ++y) {
        for (int x = 0; x < kW / 2; ++x) {
            for (int c = 0; c < 4; ++c) {
                auto at = [&](int px, int py) {
                    return static_cast<int>(p[(static_cast<std::size_t>(py) * kW + px) * 4 + c]);
                };
                const double mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) +
                                     at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) /
                                    4.0;
                const int got = level1[(static_cast<std::size_t>(y) * (kW / 2) + x) * 4 + c];
                worst = std::max(worst, static_cast<int>(std::abs(got - mean) + 0.5));
            }
        }
    }
    EXPECT_LE(worst, 1);
    // The chain goes down to one pixel: 1401 halves ten times.
    GLint last = 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 10, GL_TEXTURE_WIDTH, &last);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    picture->Reinitialize(300, 200, TextureFormat::RGBA32);
    std::fill(picture->pixels().begin(), picture->pixels().end(), std::uint8_t{90});
    picture->Apply();
    const GLuint resized = cache.TextureFor(picture);
    EXPECT_EQ(GpuPixels(resized, 300, 200), picture->pixels());
    EXPECT_EQ(GpuPixels(resized, 150, 100, 1), std::vector<std::uint8_t>(150 * 100 * 4, 90));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    cache.Release();
}

// A secondary map (normal, metallic-roughness, occlusion, emission) never holds the frame for
// the worker: a picture of several megabytes draws as the neutral map given until its upload
// has passed, then as itself; a small one is itself at once.
TEST_F(RenderTest, ResourceCacheDrawsASecondaryMapNeutralUntilItIsOnTheGpu) {
    ASSERT_TRUE(renderer->context().MakeCurrent());
    GpuWorker worker(renderer->context());
    RenderStats stats;
    GpuResourceCache cache(stats);
    cache.Init(&worker);
    auto big = std::make_shared<Texture2D>(1400, 1000, TextureFormat::RGBA32);
    auto& p = big->pixels();
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    }
    big->Apply();
    EXPECT_EQ(cache.ResidentTextureFor(big, cache.flatNormal()), cache.flatNormal());
    GLuint id = cache.flatNormal();
    for (int calls = 0; id == cache.flatNormal() && calls < 5000; ++calls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        id = cache.ResidentTextureFor(big, cache.flatNormal());
    }
    ASSERT_NE(id, cache.flatNormal());
    EXPECT_EQ(GpuPixels(id, 1400, 1000), big->pixels());
    EXPECT_EQ(cache.ResidentTextureFor(big, cache.black()), id);
    EXPECT_EQ(stats.textureAllocations, 1u);

    auto small = std::make_shared<Texture2D>(8, 8, TextureFormat::RGBA32);
    std::fill(small->pixels().begin(), small->pixels().end(), std::uint8_t{77});
    small->Apply();
    const GLuint smallId = cache.ResidentTextureFor(small, cache.black());
    EXPECT_NE(smallId, cache.black());
    EXPECT_EQ(GpuPixels(smallId, 8, 8), small->pixels());
    // The neutral maps themselves.
    EXPECT_EQ(GpuPixels(cache.flatNormal(), 1, 1), (std::vector<std::uint8_t>{128, 128, 255, 255}));
    EXPECT_EQ(GpuPixels(cache.black(), 1, 1), (std::vector<std::uint8_t>{0, 0, 0, 255}));
    cache.Release();
}

// The renderer's upload queue: a picture handed to the upload thread does not hold back what is
// queued behind it (a second large picture goes to the thread, a small one and a mesh go up, in
// the same frame), and each item's waiter hears in the order they were queued.
TEST_F(RenderTest, UploadQueuePassesOverPicturesOnTheUploadThread) {
    auto large = [](std::uint8_t seed) {
        auto picture = std::make_shared<Texture2D>(1400, 1000, TextureFormat::RGBA32); // 5.6 MB
        std::fill(picture->pixels().begin(), picture->pixels().end(), seed);
        picture->Apply();
        return picture;
    };
    const std::vector<GpuUploads::Item> items = {large(1), large(2), Solid(4, 4, {9, 9, 9, 255}),
                                                 OwnQuad()};
    std::vector<int> heard;
    for (std::size_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(GpuUploads::Enqueue(items[i], [&heard, i] { heard.push_back(int(i)); }));
    }
    const std::uint64_t before = renderer->stats().textureAllocations;
    RunFrames(1);
    // Both large pictures handed over and the small one made in the first frame.
    EXPECT_EQ(renderer->stats().textureAllocations - before, 3u);
    for (int frame = 0; heard.size() < items.size() && frame < 500; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        RunFrames(1);
    }
    EXPECT_EQ(heard, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(GpuUploads::Pending(), 0u);
}

// A mesh warm-up goes after what was queued before it, as the first work of a frame, in two
// halves (the maps as now, then as they will be; the second in the same frame when the first
// found everything built), drawing nothing the frame shows; the way it warmed then draws
// without building a program. One that cannot be drawn (no mesh, an empty one, no material) is
// passed on all the same, so that what waits for it is not held back.
TEST_F(RenderTest, MeshWarmupsReadyTheirProgramOffScreenBeforeItIsDrawn) {
    auto& eye = GameObject::Create("Camera");
    eye.tag = "MainCamera";
    eye.AddComponent<Camera>().backgroundColor = Color::green();
    auto mesh = OwnQuad();
    auto material = std::make_shared<Material>(shaders::kStandard);
    material->setMainTexture(Solid(4, 4, {255, 0, 0, 255}));
    material->SetFloat("_Metallic", 0.25f);
    material->SetFloat("_Mode", 1.0f);
    material->SetFloat("_Cutoff", 0.5f);
    material->SetFloat("_LinearColor", 1.0f);
    material->SetTexture("_OcclusionMap", Solid(4, 4, {200, 200, 200, 255}));
    auto warmup = [](std::shared_ptr<Mesh> m, std::shared_ptr<Material> with) {
        return std::make_shared<const MeshWarmup>(MeshWarmup{std::move(m), std::move(with)});
    };
    const std::vector<GpuUploads::Item> items = {mesh, warmup(mesh, material),
                                                 warmup(std::make_shared<Mesh>(), material),
                                                 warmup(mesh, nullptr), warmup(nullptr, material)};
    std::vector<int> heard;
    for (std::size_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(GpuUploads::Enqueue(items[i], [&heard, i] { heard.push_back(int(i)); }));
    }
    EXPECT_EQ(Frame().GetPixel32(64, 64), (Color32{0, 255, 0, 255}));
    EXPECT_EQ(heard, std::vector<int>{0}); // the mesh went up: the warm-up waits a frame
    for (int frame = 0; frame < 10 && heard.size() < items.size(); ++frame) {
        EXPECT_EQ(Frame().GetPixel32(64, 64), (Color32{0, 255, 0, 255}));
    }
    EXPECT_EQ(heard, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(GpuUploads::Pending(), 0u);

    const std::uint64_t built = renderer->stats().meshPrograms;
    auto& quad = GameObject::Create("Quad");
    quad.transform().setPosition({0, 0, 2});
    quad.AddComponent<MeshFilter>().mesh = mesh;
    quad.AddComponent<MeshRenderer>().setMaterial(material);
    const Color32 drawn = Frame().GetPixel32(64, 64);
    EXPECT_EQ(renderer->stats().meshPrograms, built);
    EXPECT_GT(drawn.r, 60);
    EXPECT_LT(drawn.g, 30);
}

} // namespace
} // namespace lumora::test
