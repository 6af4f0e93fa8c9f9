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
    EXPECT_EQ(VideoResources::LoadMaterial("VideoMat/Other"), nullptr);
    StartRuntime(); // a fresh run gets a fresh material
    EXPECT_NE(VideoResources::LoadMaterial("VideoMat/VideoMaterial"), material);
}

TEST_F(BindingTest, MeshAndRawImageShowThePlayersPicture) {
    GameObject& video = GameObject::Create("Video");
    auto& player = video.AddComponent<FFmpegMediaPlayer>();
    player.autoOpen = false;
    player.fallbackHints = {true, AlphaPacking::LeftRight, StereoPacking::None};

    GameObject& plane = GameObject::Create("Plane");
    auto& renderer = plane.AddComponent<MeshRenderer>();
    renderer.setMaterial(VideoResources::LoadMaterial(VideoResources::kVideoMaterialPath));
    renderer.material()->SetTextureOffset("_MainTex", {0.5f, 0.0f});
    auto& binding = plane.AddComponent<MeshTextureBinding>();
    binding.player = &player;
    binding.meshRenderer = &renderer;

    GameObject& ui = GameObject::Create("Screen");
    auto& image = ui.AddComponent<RawImage>();
    auto& uiBinding = ui.AddComponent<RawImageBinding>();
    uiBinding.player = &player;

    ASSERT_TRUE(player.OpenMedia(TestMediaLibrary::Get().alpha, true));
    ASSERT_TRUE(RunPlaybackUntil([&] { return player.presentedFrameCount() > 0; }));
    RunPlayback(1);

    const auto material = renderer.material();
    EXPECT_EQ(material->mainTexture(), player.texture());
    EXPECT_EQ(material->GetTextureOffset("_MainTex"), Vector2(0.0f, 0.0f));
    EXPECT_EQ(material->GetTextureScale("_MainTex"), Vector2(1.0f, 1.0f));
    EXPECT_EQ(material->mainTexture()->width(), 128);

    EXPECT_EQ(image.texture, player.texture());
    EXPECT_EQ(image.uvRect, (Rect{0.0f, 0.0f, 0.5f, 1.0f})); // the colour half
}

TEST(AudioOutputRing, ReaderThatFallsBehindLosesOnlyTheOldestSound) {
    VirtualClock clock;
    test::TempDir dir;
    Runtime runtime(clock, {(dir.path() / "d").string(), (dir.path() / "c").string()});
    GameObject& object = GameObject::Create("Sound");
    auto& output = object.AddComponent<AudioOutput>();
    output.bufferSeconds = 0.001f; // 48 frames at 48 kHz
    std::vector<float> block(2 * 40);
    for (std::size_t i = 0; i < 40; ++i) {
        block[i * 2] = static_cast<float>(i);
        block[i * 2 + 1] = -static_cast<float>(i);
    }
    std::uint64_t cursor = 0;
    output.Write(block.data(), 40, 2, 48000, 1.0f);
    output.Write(block.data(), 40, 2, 48000, 0.5f);
    EXPECT_EQ(output.samplesWritten(), 80u);
    std::vector<float> read(2 * 100);
    EXPECT_EQ(output.Read(cursor, read.data(), 100), 48u);
    EXPECT_EQ(cursor, 80u);
    EXPECT_EQ(read[0], 32.0f); // frame 32 of the first block is the oldest kept
    EXPECT_EQ(read[8 * 2 + 1], -0.0f);
    EXPECT_EQ(read[9 * 2], 0.5f);
    EXPECT_EQ(read[9 * 2 + 1], -0.5f);
    EXPECT_EQ(output.Read(cursor, read.data(), 100), 0u);
    EXPECT_NE(output.audioSource(), nullptr);
    EXPECT_EQ(output.audioSource()->clip->frequency, 48000);
}

} // namespace
} // namespace lumora
