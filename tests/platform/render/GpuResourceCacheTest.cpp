#include <gtest/gtest.h>

#include "RenderFixture.h"
#include "platform/render/GpuResourceCache.h"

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

} // namespace
} // namespace lumora::test
