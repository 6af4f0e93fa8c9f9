/*
 * Checks how decoded pictures reach what is drawn, and how the sound ring treats a slow reader.
 * The fixture tests open generated clips, run the engine until a picture has been presented, then
 * compare the renderer or image with the player's texture. Materials come from a cache that lives
 * as long as one runtime, so the shared material must stay untouched while surfaces get copies.
 * The ring test uses no clip: it builds its own Runtime and feeds samples by hand.
 */
#include <gtest/gtest.h>

#include "platform/engine/UI.h"
#include "platform/video/AudioOutput.h"
#include "platform/video/FFmpegMediaPlayer.h"
#include "platform/video/MeshTextureBinding.h"
#include "platform/video/RawImageBinding.h"
#include "platform/video/VideoMaterial.h"
#include "support/media/TestMedia.h"
#include "support/media/VideoFixture.h"

namespace lumora {
namespace {

using test::TestMediaLibrary;

class BindingTest : public test::VideoTest {};

TEST_F(BindingTest, VideoMaterialIsTheSharedAlphaPackedMaterial) {
    auto material = VideoResources::LoadMaterial("VideoMat/VideoMaterial");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->shader, "Lumora/VideoAlphaPackedLR");
    EXPECT_EQ(VideoResources::LoadMaterial("VideoMat/VideoMaterial"), material);
    // A name with no material yields null rather than a default one.
    EXPECT_EQ(VideoResources::LoadMaterial("VideoMat/Other"), nullptr);
    StartRuntime(); // a fresh run gets a fresh material
    EXPECT_NE(VideoResources::LoadMaterial("VideoMat/VideoMaterial"), material);
}

TEST_F(BindingTest, EachSurfaceShowsItsOwnPlayersPicture) {
    const auto shared = VideoResources::LoadMaterial(VideoResources::kVideoMaterialPath);
    // An offset the bindings must not carry over: the surfaces are later expected at (0, 0), so
    // inheriting 0.5 from the shared material would fail there.
    shared->SetTextureOffset("_MainTex", {0.5f, 0.0f});
    struct Surface {
        FFmpegMediaPlayer* player;
        MeshRenderer* renderer;
    };
    std::vector<Surface> surfaces;
    // The clips differ in picture width, 128 against 160, so a surface showing the other player's
    // picture is caught by the width checks at the end.
    for (const std::string& clip : {TestMediaLibrary::Get().alpha, TestMediaLibrary::Get().plain}) {
        GameObject& video = GameObject::Create("Video");
        auto& player = video.AddComponent<FFmpegMediaPlayer>();
        // The clip is opened explicitly below, once the binding has been wired up.
        player.autoOpen = false;
        GameObject& plane = GameObject::Create("Plane", &video.transform());
        auto& renderer = plane.AddComponent<MeshRenderer>();
        renderer.setMaterial(shared);
        auto& binding = plane.AddComponent<MeshTextureBinding>();
        binding.player = &player;
        binding.meshRenderer = &renderer;
        ASSERT_TRUE(player.OpenMedia(clip, false));
        surfaces.push_back({&player, &renderer});
    }
    // No picture yet: the surfaces keep the material as it is.
    EXPECT_EQ(surfaces[0].renderer->material(), shared);

    ASSERT_TRUE(RunPlaybackUntil([&] {
        return surfaces[0].player->presentedFrameCount() > 0 &&
               surfaces[1].player->presentedFrameCount() > 0;
    }));
    // One frame more after both pictures exist, so the checks do not depend on whether a binding
    // or its player updates first within a frame.
    RunPlayback(1);
    for (const Surface& surface : surfaces) {
        const auto material = surface.renderer->material();
        EXPECT_NE(material, shared);
        EXPECT_EQ(material->shader, "Lumora/VideoAlphaPackedLR");
        EXPECT_EQ(material->mainTexture(), surface.player->texture());
        EXPECT_EQ(material->GetTextureOffset("_MainTex"), Vector2(0.0f, 0.0f));
        EXPECT_EQ(material->GetTextureScale("_MainTex"), Vector2(1.0f, 1.0f));
    }
    EXPECT_EQ(surfaces[0].renderer->material()->mainTexture()->width(), 128);
    EXPECT_EQ(surfaces[1].renderer->material()->mainTexture()->width(), 160);
    // The pictures went into per-renderer materials; writing to the shared one would make both
    // surfaces show the same player.
    EXPECT_EQ(shared->mainTexture(), nullptr);
}

TEST_F(BindingTest, RawImageShowsTheColourHalfOfAnAlphaPackedPicture) {
    GameObject& video = GameObject::Create("Video");
    auto& player = video.AddComponent<FFmpegMediaPlayer>();
    player.autoOpen = false;
    // The hints say that colour fills the left half and alpha the right, which is what narrows
    // uvRect to a width of 0.5 below.
    player.fallbackHints = {true, AlphaPacking::LeftRight, StereoPacking::None};
    GameObject& ui = GameObject::Create("Screen");
    auto& image = ui.AddComponent<RawImage>();
    auto& binding = ui.AddComponent<RawImageBinding>();
    binding.player = &player;

    ASSERT_TRUE(player.OpenMedia(TestMediaLibrary::Get().alpha, true));
    ASSERT_TRUE(RunPlaybackUntil([&] { return player.presentedFrameCount() > 0; }));
    RunPlayback(1);
    EXPECT_EQ(image.texture, player.texture());
    EXPECT_EQ(image.uvRect, (Rect{0.0f, 0.0f, 0.5f, 1.0f}));
    // Hints are followed while the media stays open: without the packing, the next frame widens
    // the rectangle to the full picture.
    player.fallbackHints = {};
    RunPlayback(1);
    EXPECT_EQ(image.uvRect, (Rect{0.0f, 0.0f, 1.0f, 1.0f}));
}

TEST(AudioOutputRing, ReaderThatFallsBehindLosesOnlyTheOldestSound) {
    VirtualClock clock;
    test::TempDir dir;
    // A plain TEST has no fixture to start the engine, so the runtime must exist before the first
    // GameObject is created.
    Runtime runtime(clock, {(dir.path() / "d").string(), (dir.path() / "c").string()});
    GameObject& object = GameObject::Create("Sound");
    auto& output = object.AddComponent<AudioOutput>();
    output.bufferSeconds = 0.001f; // 48 frames at 48 kHz
    // Interleaved stereo: frame i holds i on the left and -i on the right, so a value read back
    // tells both its frame and its channel.
    std::vector<float> block(2 * 40);
    for (std::size_t i = 0; i < 40; ++i) {
        block[i * 2] = static_cast<float>(i);
        block[i * 2 + 1] = -static_cast<float>(i);
    }
    // The cursor is a running frame position, not an index into the ring. Read moves it from 0 to
    // 32, the oldest frame still held (80 - 48), and then past the 48 frames it returns, to 80.
    std::uint64_t cursor = 0;
    output.Write(block.data(), 40, 2, 48000, 1.0f);
    output.Write(block.data(), 40, 2, 48000, 0.5f);
    EXPECT_EQ(output.samplesWritten(), 80u);
    std::vector<float> read(2 * 100);
    EXPECT_EQ(output.Read(cursor, read.data(), 100), 48u);
    EXPECT_EQ(cursor, 80u);
    EXPECT_EQ(read[0], 32.0f); // frame 32 of the first block is the oldest kept
    // Index 8 is overall frame 40, the first of the second block; index 9 is that block's frame 1,
    // halved by its volume of 0.5.
    EXPECT_EQ(read[8 * 2 + 1], -0.0f);
    EXPECT_EQ(read[9 * 2], 0.5f);
    EXPECT_EQ(read[9 * 2 + 1], -0.5f);
    // The cursor has caught up with the writer, so nothing is left to return.
    EXPECT_EQ(output.Read(cursor, read.data(), 100), 0u);
    EXPECT_NE(output.audioSource(), nullptr);
    EXPECT_EQ(output.audioSource()->clip->frequency, 48000);
}

} // namespace
} // namespace lumora
