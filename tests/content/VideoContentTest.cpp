/*
 * Runs plain and alpha video content from spawning to activation, and checks which video is chosen
 * and when the content shows. A test publishes a marker, spawns the content its type calls for,
 * then activates it with callbacks that count successes and failures. Real players decode test
 * media and need playback time to pass; scripted ones wait for events sent by the test. A changed
 * template must be assigned before Spawn, and player or choice settings must be made between Spawn
 * and activation.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ContentTestSupport.h"
#include "PanelTrace.h"
#include "content/ContentSpawner.h"
#include "content/LoadVideo.h"
#include "content/LoadVideoAlpha.h"
#include "content/MultiVideoChoiceController.h"
#include "platform/engine/Random.h"
#include "support/media/TestMedia.h"
#include "support/media/VideoFixture.h"
#include "ui/ContentFailure.h"

namespace lumora::test {
namespace {

// Players report absolute locations, so an expected path is made absolute and rid of "." and ".."
// parts before comparing. Normalising works on the text alone.
std::string Absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

class VideoContentTest : public VideoTest {
protected:
    VideoContentTest() {
        BuildScope scope;
        spawner = &GameObject::Create("ContentSpawner").AddComponent<ContentSpawner>();
        // One surface for a plain video and two for alpha, where both play the same source. Tests
        // that need another player kind or count replace these templates.
        spawner->loadVideoPrefab = ContentTemplate<LoadVideo>("VideoContent", 1);
        spawner->loadVideoAlphaPrefab = ContentTemplate<LoadVideoAlpha>("AlphaContent", 2);
    }

    // The current marker's type decides what is spawned, so it must be published first and fit K:
    // "video_mp4" for LoadVideo, "video_alpha" for LoadVideoAlpha.
    template <class K> K& Spawn() {
        spawner->SpawnLoadedAsset("test");
        K* asset = dynamic_cast<K*>(spawner->CurrentLoaded().TryGet());
        EXPECT_NE(asset, nullptr);
        return *asset;
    }

    const TestMediaLibrary& media = TestMediaLibrary::Get();
    ContentSpawner* spawner = nullptr;
};

TEST_F(VideoContentTest, PlainVideoActivatesOnlyWhenThePlayerIsReady) {
    spawner->loadVideoPrefab = ContentTemplate<LoadVideo>("VideoContent", 1, PlayerKind::Scripted);
    MakeCurrentMarker("video_mp4", "online",
                      {MakeVideoSet("A", {MakeVideo(1, "", "http://127.0.0.1:9/slow.mp4")})});
    auto& video = Spawn<LoadVideo>();
    ASSERT_TRUE(video.MainVideoPlayer());
    auto& player = *video.MainVideoPlayer()->gameObject().GetComponent<ScriptedMediaPlayer>();
    // Set before activation, which is what opens the video, so the player stays open without
    // reporting itself ready.
    player.readyAfterOpen = false; // the first picture takes long
    int activated = 0;

    spawner->ActivateCurrentLoaded([&] { ++activated; });
    RunFrames(30);
    EXPECT_EQ(activated, 0);
    EXPECT_TRUE(LoadingImageShown(video));
    // The control must write to this content's own label, not merely to one with the same text.
    EXPECT_EQ(video.MainVideoPlayer()->loadingText.TryGet(),
              video.LoadingCanvas()->GetLoadingText().TryGet());

    // The test decides when the picture arrives; the frame after it lets the content respond to
    // the event.
    player.Emit(VideoEvent::ReadyToPlay);
    RunFrames(1);
    EXPECT_EQ(activated, 1);
    EXPECT_FALSE(LoadingImageShown(video));
    EXPECT_FALSE(LoadingTextShown(video));
}

TEST_F(VideoContentTest, PlainVideoPlaysTheFirstVideoOfTheFirstSetAndLoops) {
    // Three different files, so the source location alone tells which video was picked. The first
    // one says not to loop, which the end of the test relies on.
    MakeCurrentMarker("video_mp4", "online",
                      {MakeVideoSet("A", {MakeVideo(1, media.timecoded, {}, /*loop=*/false),
                                          MakeVideo(2, media.plain)}),
                       MakeVideoSet("B", {MakeVideo(3, media.alpha)})});
    auto& video = Spawn<LoadVideo>();
    int activated = 0;
    spawner->ActivateCurrentLoaded([&] { ++activated; });
    ASSERT_TRUE(RunPlaybackUntil([&] { return activated > 0; }));
    MediaPlayer& player = *video.MainVideoPlayer()->GetPlayer();
    EXPECT_EQ(player.source().location, Absolute(media.timecoded));
    EXPECT_EQ(video.videoData->ID, 1);

    RunPlaybackFor(2.5, 0.04);
    EXPECT_TRUE(player.IsPlaying()) << "configured at initialisation, it loops every video";
    // After 2.5 seconds of playback, a position under one second means that the video has started
    // over.
    EXPECT_LT(player.GetCurrentTime(), 1.0);
    // Starting over must not report the activation a second time.
    EXPECT_EQ(activated, 1);
}

TEST_F(VideoContentTest, PlainVideoWithoutPlayerNeverActivates) {
    // With no surfaces there is no control and no player, so nothing can ever report that it is
    // ready.
    spawner->loadVideoPrefab = ContentTemplate<LoadVideo>("VideoContent", 0);
    MakeCurrentMarker("video_mp4", "online", {MakeVideoSet("A", {MakeVideo(1, media.plain)})});
    auto& video = Spawn<LoadVideo>();
    int activated = 0;
    spawner->ActivateCurrentLoaded([&] { ++activated; });
    RunFrames(5);
    EXPECT_EQ(activated, 0);
    // The loading image stays up, as no video arrives to take its place.
    EXPECT_TRUE(LoadingImageShown(video));
}

TEST_F(VideoContentTest, AlphaVideoShowsWithItsVideoAndPlaysTheSameVideoOnBothPlayers) {
    const auto chosen = MakeVideo(1, media.alpha, {}, /*loop=*/false);
    MakeCurrentMarker("video_alpha", "online",
                      {MakeVideoSet("A", {chosen, MakeVideo(2, media.plain)})});
    auto& alpha = Spawn<LoadVideoAlpha>();
    // A reference to the registry's own list, whose first entry is the main player.
    const auto& controls = alpha.Media()->videoPlayerControls;
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(alpha.MainVideoPlayer().TryGet(), controls[0].TryGet());
    int activated = 0;
    int failed = 0;

    spawner->ActivateCurrentLoaded([&] { ++activated; }, [&] { ++failed; });
    // The loading image covers the plane until the video shows.
    EXPECT_EQ(activated, 0);
    EXPECT_TRUE(LoadingImageShown(alpha));
    // The content keeps the very record from the marker, so the pointers are equal.
    EXPECT_EQ(alpha.videoData, chosen);
    // No frame has run since activation, so both sources must have been set within that call.
    for (const auto& control : controls) {
        EXPECT_EQ(control->GetPlayer()->source().location, Absolute(media.alpha));
        EXPECT_FALSE(control->loadingText) << "alpha players show no loading display";
    }

    ASSERT_TRUE(RunPlaybackUntil([&] { return activated == 1; }));
    EXPECT_FALSE(LoadingImageShown(alpha));
    EXPECT_FALSE(LoadingTextShown(alpha));
    // Waited for separately, since activation alone does not promise that both players are already
    // running.
    ASSERT_TRUE(
        RunPlaybackUntil([&] { return controls[0]->IsPlaying() && controls[1]->IsPlaying(); }));
    // Both surfaces loop alike, although the video does not ask to loop.
    RunPlaybackFor(1.3, 0.04);
    EXPECT_TRUE(controls[0]->IsPlaying());
    EXPECT_TRUE(controls[1]->IsPlaying());
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(failed, 0);
}

// An alpha video that cannot play fails its activation, with the reason, and never shows: no
// empty plane is left on the print.
TEST_F(VideoContentTest, AlphaVideoThatCannotPlayFailsItsActivation) {
    const std::string broken = (dir.path() / "broken.mp4").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // player opens the file.
    std::ofstream(broken) << "not a video";
    // Two ways to fail: a file whose contents are no video, and an endless run of zero bytes in
    // which no format can be recognised.
    for (const std::string& source : {broken, std::string("/dev/zero")}) {
        // Cleared in each round, or the second source could pass on the failure left by the first.
        ContentFailure::Clear();
        // The broken file is given as a local path and the other source as an address, so both
        // fields are exercised.
        const auto video =
            source == broken ? MakeVideo(1, source) : MakeVideo(1, "", source, false);
        MakeCurrentMarker("video_alpha", "online", {MakeVideoSet("A", {video})});
        auto& alpha = Spawn<LoadVideoAlpha>();
        int activated = 0;
        int failed = 0;
        spawner->ActivateCurrentLoaded([&] { ++activated; }, [&] { ++failed; });
        ASSERT_TRUE(RunPlaybackUntil([&] { return failed == 1; })) << source;
        // Two players open the same source, so extra time is allowed for a second failure report
        // or a late activation to show up in the counts.
        RunPlaybackFor(0.3, 0.04);
        EXPECT_EQ(activated, 0) << source;
        EXPECT_EQ(failed, 1) << source;
        EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::VideoFailed) << source;
        // The content is put away before the next round spawns its own.
        spawner->DeactivateCurrentLoaded();
        RunFrames(1);
        (void)alpha;
    }
}

TEST_F(VideoContentTest, MultiChoiceStartVideoWinsOverTheRandomPick) {
    spawner->loadVideoAlphaPrefab =
        ContentTemplate<LoadVideoAlpha>("AlphaContent", 1, PlayerKind::Scripted);
    // A fixed seed keeps the random pick the same from run to run.
    Random::InitState(7);
    // Video 7 is in the second set, which the random pick does not draw from, so finding it chosen
    // proves that the start video won.
    auto marker = MakeCurrentMarker(
        "video_alpha", "online",
        {MakeVideoSet("A", {MakeVideo(1, "", "http://127.0.0.1:9/1.mp4", false, 5.0f),
                            MakeVideo(2, "", "http://127.0.0.1:9/2.mp4", false, 5.0f)}),
         MakeVideoSet("B", {MakeVideo(7, "", "http://127.0.0.1:9/7.mp4")})});
    marker->RandomizeVid = true;
    auto& alpha = Spawn<LoadVideoAlpha>();
    // Added after spawning but before activation, which is when the video is chosen.
    auto& choice = alpha.gameObject().AddComponent<MultiVideoChoiceController>();
    choice.startVideoSetName = "B";
    choice.startVideoID = 7;

    spawner->ActivateCurrentLoaded({});
    // The choice is made during activation itself, so no frame has to run first.
    ASSERT_TRUE(alpha.videoData);
    EXPECT_EQ(alpha.videoData->ID, 7);

    // A start video that names nothing falls back to the first video of the first set.
    PanelTrace trace;
    // The set name stays "B", which has no video 8. The fallback is video 1 from set A, not
    // another video of the named set.
    choice.startVideoID = 8;
    EXPECT_EQ(choice.GetTargetBaseVideo()->ID, 1);
    EXPECT_TRUE(PanelTrace::HasError(
        "MultiVideoChoiceController InitiateMultiChoice can't find target video from id : 8"));
}

TEST_F(VideoContentTest, RandomPickComesFromTheFirstSetsPairs) {
    spawner->loadVideoPrefab = ContentTemplate<LoadVideo>("VideoContent", 1, PlayerKind::Scripted);
    // The weights make a wrong pool obvious: drawn across both sets, video 3 would win about 100
    // times in 101.
    auto marker = MakeCurrentMarker(
        "video_mp4", "online",
        {MakeVideoSet("A", {MakeVideo(1, "", "http://127.0.0.1:9/1.mp4", false, 0.0f),
                            MakeVideo(2, "", "http://127.0.0.1:9/2.mp4", false, 1.0f)}),
         MakeVideoSet("B", {MakeVideo(3, "", "http://127.0.0.1:9/3.mp4", false, 100.0f)})});
    marker->RandomizeVid = true;
    auto& video = Spawn<LoadVideo>();
    spawner->ActivateCurrentLoaded({});
    ASSERT_TRUE(video.videoData);
    // Checked by exclusion, since no seed is set here and the test only cares that the pick stayed
    // within the first set.
    EXPECT_NE(video.videoData->ID, 3);
}

TEST_F(VideoContentTest, LoadingTextShowsAHiddenLabelBeforeWriting) {
    GameObject& root = GameObject::Create("Content");
    LoadingCanvas& loading = MakeLoadingDisplay(root.transform());
    // Hidden first, so that the write below has to bring the label back by itself.
    loading.EnableLoadingText(false);
    loading.SetLoadingTextMsg("Preparing 10%...");
    EXPECT_TRUE(loading.loadingText->gameObject().activeSelf());
    EXPECT_EQ(loading.GetLoadingText()->text, "Preparing 10%...");
}

} // namespace
} // namespace lumora::test
