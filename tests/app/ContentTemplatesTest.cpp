/*
 * Loads the app's first scene and sends test videos through its content spawner, then checks the
 * players, materials and textures that come out. A test first makes a marker current, then spawns
 * its content, and playback is run until the activation reports completion. The spawner is reached
 * through the scene's control object, so the right scene must be active before it is asked for.
 * Cancelling and the second scene's spawner are checked without playing anything.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "AppRegistration.h"
#include "content/ContentSpawner.h"
#include "content/ContentTestSupport.h"
#include "content/LoadVideo.h"
#include "content/LoadVideoAlpha.h"
#include "platform/engine/Scene.h"
#include "platform/video/VideoMaterial.h"
#include "support/media/TestMedia.h"
#include "support/media/VideoFixture.h"
#include "tracking/CamfeedSceneControl.h"
#include "tracking/MainSceneControl.h"

namespace lumora::test {
namespace {

// The scenes' content templates, played for real: a marker's video reaches the plane the
// template gives it.
class ContentTemplatesTest : public VideoTest {
protected:
    // The scenes can be loaded only once the app has registered them. Spawner() expects Main to be
    // active after these two frames.
    ContentTemplatesTest() {
        app::RegisterApp();
        SceneManager::LoadScene(app::FirstScene());
        RunFrames(2);
    }

    ContentSpawner& Spawner() {
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_EQ(SceneManager::GetActiveScene().name(), "Main");
        return *SceneControl::Instance.get()->ContentSpawner();
    }

    // Spawns the current marker's content and runs until its activation completed.
    template <class K> K& ShowCurrentMarker() {
        // A marker must be current before this is called, and K must match its type: video_mp4
        // gives LoadVideo, video_alpha gives LoadVideoAlpha. Any other pairing makes the cast
        // null. The returned reference is good only while the content stays loaded.
        ContentSpawner& spawner = Spawner();
        spawner.SpawnLoadedAsset("test");
        K* asset = dynamic_cast<K*>(spawner.CurrentLoaded().TryGet());
        EXPECT_NE(asset, nullptr);
        bool shown = false;
        spawner.ActivateCurrentLoaded([&] { shown = true; });
        EXPECT_TRUE(RunPlaybackUntil([&] { return shown; }));
        return *asset;
    }

    const TestMediaLibrary& media = TestMediaLibrary::Get();
};

TEST_F(ContentTemplatesTest, MainSceneSpawnerHoldsTheFourTemplates) {
    ContentSpawner& spawner = Spawner();
    EXPECT_EQ(spawner.loadVideoPrefab.name, "LoadVideo");
    EXPECT_EQ(spawner.loadVideoAlphaPrefab.name, "LoadVideoAlpha");
    EXPECT_EQ(spawner.loadModelPrefab.name, "LoadModel");
    EXPECT_EQ(spawner.loadVideoModelPrefab.name, "LoadVideoModel");
}

TEST_F(ContentTemplatesTest, PlainVideoShowsOnItsPlaneAsItIs) {
    MakeCurrentMarker("video_mp4", "online", {MakeVideoSet("A", {MakeVideo(1, media.timecoded)})});
    auto& video = ShowCurrentMarker<LoadVideo>();
    ASSERT_TRUE(video.MainVideoPlayer());
    MediaPlayer& player = *video.MainVideoPlayer()->GetPlayer();
    RunPlayback(5);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_FALSE(LoadingImageShown(video));
    // Plain video must carry no packing hint, and below it must not get the alpha shader either.
    EXPECT_EQ(player.hints(), MediaHints{});
    auto* renderer = video.MainVideoPlayer()->gameObject().GetComponentInChildren<MeshRenderer>();
    ASSERT_TRUE(renderer && renderer->material());
    EXPECT_NE(renderer->material()->shader, VideoResources::kAlphaPackedShader);
    EXPECT_EQ(renderer->material()->mainTexture(), player.texture());
    // The timecoded clip has a number in its pictures that can be read back, so this proves that
    // decoded frames reach the texture, which IsPlaying alone would not.
    EXPECT_GE(ReadFrameNumber(*player.texture()), 1);
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

TEST_F(ContentTemplatesTest, AlphaVideoPlaysOnBothSurfacesThroughTheVideoMaterial) {
    MakeCurrentMarker("video_alpha", "online", {MakeVideoSet("A", {MakeVideo(1, media.alpha)})});
    auto& alpha = ShowCurrentMarker<LoadVideoAlpha>();
    // The marker's set has one video, yet two controls are expected: both surfaces play the same
    // source, each with its own player.
    const auto& controls = alpha.Media()->videoPlayerControls;
    ASSERT_EQ(controls.size(), 2u);
    // The two players may present their first frames at different times, so both are awaited
    // before either material is looked at.
    ASSERT_TRUE(RunPlaybackUntil([&] {
        return controls[0]->GetPlayer()->presentedFrameCount() > 0 &&
               controls[1]->GetPlayer()->presentedFrameCount() > 0;
    }));
    RunPlayback(1);
    for (const auto& control : controls) {
        MediaPlayer& player = *control->GetPlayer();
        EXPECT_TRUE(player.IsPlaying());
        EXPECT_EQ(player.hints().alphaPacking, AlphaPacking::LeftRight);
        auto* renderer = control->gameObject().GetComponent<MeshRenderer>();
        ASSERT_TRUE(renderer && renderer->material());
        EXPECT_EQ(renderer->material()->shader, VideoResources::kAlphaPackedShader);
        EXPECT_EQ(renderer->material()->mainTexture(), player.texture());
    }
    EXPECT_EQ(controls[0]->GetPlayer()->source().location,
              controls[1]->GetPlayer()->source().location);
}

TEST_F(ContentTemplatesTest, CancellingTheMarkerRoadRemovesTheContent) {
    MakeCurrentMarker("video_mp4", "online", {MakeVideoSet("A", {MakeVideo(1, media.plain)})});
    ContentSpawner& spawner = Spawner();
    spawner.SpawnLoadedAsset("test");
    // This reference does not keep the content alive: it turns false once the object is destroyed,
    // which the last check relies on. The content is spawned but not activated here.
    const Ref<BaseLoadedAsset> shown = spawner.CurrentLoaded();
    ASSERT_TRUE(shown);

    SceneControl::Instance.get()->ForceCancelAllProcess();
    EXPECT_FALSE(spawner.CurrentLoaded());
    // The spawner must let go at once, while the object itself is given one frame to disappear.
    RunFrames(1);
    EXPECT_FALSE(shown);
}

TEST_F(ContentTemplatesTest, CamfeedSceneHasItsSpawnerToo) {
    SceneManager::LoadScene("Camfeed");
    RunFrames(1);
    ASSERT_TRUE(CamfeedSceneControl::camInstance.get());
    // This scene has its own control and instance pointer, apart from the SceneControl used by
    // Spawner().
    const auto& spawner = CamfeedSceneControl::camInstance.get()->ContentSpawner();
    ASSERT_TRUE(spawner);
    EXPECT_EQ(spawner->loadVideoPrefab.name, "LoadVideo");
}

} // namespace
} // namespace lumora::test
