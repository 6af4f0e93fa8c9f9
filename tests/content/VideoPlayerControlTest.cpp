/*
 * Checks how VideoPlayerControl opens a video record on its player and turns the player's events
 * into callbacks, loading display changes and playback, and how ContentMediaControl gathers the
 * players, animators and sounds below an object and drives them together. Scripted players let a
 * test raise single events; real ones decode the test media, from disk or from a local HTTP
 * server. Events arrive while frames run, so a test typically opens the video, runs frames or
 * playback, and then compares counters that its callbacks raised. Parameterised fixtures repeat
 * one test body over a table of cases.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ContentTestSupport.h"
#include "PanelTrace.h"
#include "TestHttpServer.h"
#include "content/ContentMediaControl.h"
#include "content/VideoPlayerControl.h"
#include "content/VideoToRendererHandler.h"
#include "platform/engine/Animator.h"
#include "platform/engine/Audio.h"
#include "platform/video/MeshTextureBinding.h"
#include "platform/video/VideoMaterial.h"
#include "support/media/TestMedia.h"
#include "support/media/VideoFixture.h"

namespace lumora::test {
namespace {

class VideoPlayerControlTest : public VideoTest {
protected:
    // Runs before the members below are destroyed, so players that may still be reading from the
    // server are stopped while it is alive.
    ~VideoPlayerControlTest() override { StopRuntime(); }

    VideoPlayerControl& MakeControl(PlayerKind kind, const std::string& name = "Surface") {
        return MakeSurface(name, nullptr, kind);
    }

    // Holds for controls made with PlayerKind::Scripted; a real surface has no such component to
    // return.
    static ScriptedMediaPlayer& Scripted(VideoPlayerControl& control) {
        return *control.gameObject().GetComponent<ScriptedMediaPlayer>();
    }

    const TestMediaLibrary& media = TestMediaLibrary::Get();
    TestHttpServer server;
};

// One way to find the video: whether the cached file exists before the play, and which kind of
// source must then be opened.
struct SourceCase {
    std::string name;
    bool fileDownloaded;
    MediaSource::Kind expected;
};

class SourceChoiceTest : public VideoPlayerControlTest,
                         public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceChoiceTest, DownloadedFileWinsOverTheAddressWhenItExists) {
    const SourceCase& c = GetParam();
    // Served in both cases, so when the file exists the address would work too, and the lack of a
    // request proves that the file was preferred.
    server.ServeFolder(std::filesystem::path(media.timecoded).parent_path());
    const std::string name = std::filesystem::path(media.timecoded).filename().string();
    // The record names this path in both cases; only its existence on disk differs.
    const std::string cached = (dir.path() / "cache" / "video.mp4").string();
    std::filesystem::create_directories(dir.path() / "cache");
    if (c.fileDownloaded) {
        std::filesystem::copy_file(media.timecoded, cached);
    }
    VideoPlayerControl& control = MakeControl(PlayerKind::Real);
    int loaded = 0;
    // The arguments after the record are a string, the loading text, and then the callbacks for
    // loaded, end, error, buffering and unstalled, in that order.
    control.PlayVideoViaURL(MakeVideo(3, cached, server.Url("/" + name)), "test", {},
                            [&] { ++loaded; });

    ASSERT_TRUE(RunPlaybackUntil([&] { return loaded > 0; }));
    const MediaPlayer& player = *control.GetPlayer();
    EXPECT_EQ(player.source().kind, c.expected);
    EXPECT_EQ(server.RequestsFor("/" + name).empty(), c.fileDownloaded);
    RunPlayback(10);
    EXPECT_TRUE(control.IsPlaying());
    EXPECT_GT(control.GetVideoCurrentTimeMs(), 0.0);
    // Despite the Ms in the names, times are in seconds: the clip of two seconds gives 2.0, not
    // 2000.
    EXPECT_NEAR(control.GetVideoDurationMs(), 2.0, 0.05);
    EXPECT_EQ(control.GetTimelineRange(), std::make_pair(0.0, control.GetVideoDurationMs()));
    EXPECT_EQ(loaded, 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceChoiceTest,
                         ::testing::Values(SourceCase{"File", true, MediaSource::Kind::File},
                                           SourceCase{"Url", false, MediaSource::Kind::Url}),
                         [](const auto& info) { return info.param.name; });

TEST_F(VideoPlayerControlTest, AddressesFromTheRecordReachOnlyTheWeb) {
    // Without a downloaded file the record's address is played; a local path there is refused
    // even when it names a playable file.
    const PanelTrace trace;
    // A plain path, a device, a file URL and a relative name: the first and third lead to a real
    // clip, so the refusal has to rest on the form of the address and not on a failed open.
    for (const std::string& address : {media.timecoded, std::string("/dev/zero"),
                                       "file://" + media.timecoded, std::string("clip.mp4")}) {
        VideoPlayerControl& control = MakeControl(PlayerKind::Real);
        int loaded = 0;
        // none.mp4 is never created, which is what makes the control turn to the address.
        control.PlayVideoViaURL(MakeVideo(1, (dir.path() / "none.mp4").string(), address), "test",
                                {}, [&] { ++loaded; });
        RunPlayback(10);
        EXPECT_FALSE(control.GetPlayer()->HasControl()) << address;
        EXPECT_EQ(loaded, 0) << address;
        EXPECT_TRUE(trace.HasError("VideoPlayerControl Play() refused : the video address is "
                                   "not http(s) : " +
                                   address))
            << address;
    }
}

TEST_F(VideoPlayerControlTest, ReadyStartedAndFirstFrameLoadOnceAndStartThreeTimes) {
    VideoPlayerControl& control = MakeControl(PlayerKind::Scripted);
    int loaded = 0;
    control.PlayVideoViaURL(MakeVideo(1, "", "http://127.0.0.1:9/a.mp4"), "test", {},
                            [&] { ++loaded; });
    ScriptedMediaPlayer& player = Scripted(control);
    EXPECT_EQ(player.playCalls, 0) << "opened without starting";
    EXPECT_FALSE(player.autoStart);

    RunFrames(1); // ReadyToPlay, then the Started and FirstFrameReady the start raises
    EXPECT_EQ(loaded, 1);
    // Ready, Started and first frame each lead to a Play call, 3 in all, while the loaded callback
    // runs for just one of them.
    EXPECT_EQ(player.playCalls, 3);
    EXPECT_TRUE(player.IsPlaying());
}

TEST_F(VideoPlayerControlTest, ConfiguredWithoutVideoItLoopsAVideoThatDoesNotAskToLoop) {
    // Two controls play the same non-looping video; only the one configured beforehand without
    // video data loops it.
    VideoPlayerControl& preconfigured = MakeControl(PlayerKind::Real, "Preconfigured");
    // Has to come before the video is opened: set up without a record, the control goes on looping
    // whatever it plays next.
    preconfigured.Initialized("test");
    VideoPlayerControl& plain = MakeControl(PlayerKind::Real, "Plain");
    int ends = 0;
    const auto video = MakeVideo(1, media.timecoded, {}, /*loop=*/false);
    preconfigured.PlayVideoViaURL(video, "test", {});
    plain.PlayVideoViaURL(video, "test", {}, {}, [&] { ++ends; });
    // The loop flag is settled by the play call itself, before a frame has run.
    EXPECT_TRUE(preconfigured.GetPlayer()->loop());
    EXPECT_FALSE(plain.GetPlayer()->loop());

    // 2.6 seconds pass on a clip of 2: the looping player is then near 0.6, below 1.0, and the
    // other has stopped at the end and reported it once.
    RunPlaybackFor(2.6, 0.04);
    EXPECT_TRUE(preconfigured.IsPlaying());
    EXPECT_LT(preconfigured.GetVideoCurrentTimeMs(), 1.0) << "back at the start";
    EXPECT_FALSE(plain.IsPlaying());
    EXPECT_EQ(ends, 1);
}

TEST_F(VideoPlayerControlTest, SeekToZeroPlaysAtOnceAndLeavesTheSeekCallbacksForLater) {
    VideoPlayerControl& control = MakeControl(PlayerKind::Real);
    bool loaded = false;
    control.PlayVideoViaURL(MakeVideo(1, media.timecoded), "test", {}, [&] { loaded = true; });
    ASSERT_TRUE(RunPlaybackUntil([&] { return loaded; }));
    control.PausePlayer("test");
    RunPlayback(2);
    ASSERT_FALSE(control.IsPlaying());

    std::vector<std::string> calls;
    // A null record means going on with the video already open. At time 0 no seek is made:
    // playback resumes inside the call and the callbacks are kept.
    control.PlayVideoViaUrlWithSpecificTime(
        nullptr, 0.0, [&] { calls.push_back("seeking"); }, [&] { calls.push_back("load"); },
        [&] { calls.push_back("end"); });
    EXPECT_TRUE(control.IsPlaying());
    // Ten frames of plain playback must not trigger the kept callbacks; they wait for a finished
    // seek.
    RunPlayback(10);
    EXPECT_TRUE(calls.empty());

    EventLog log;
    log.Attach(*control.GetPlayer());
    // This seek, though made by another call, sets them off: load first, then seeking. The end
    // callback stays unused.
    control.SeekTargetVideoMilliseconds(1.0);
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::FinishedSeeking) > 0; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"load", "seeking"}));
    EXPECT_TRUE(control.IsPlaying());
}

TEST_F(VideoPlayerControlTest, PlayingFromATimeShowsThePictureOfThatTime) {
    VideoPlayerControl& control = MakeControl(PlayerKind::Real);
    int loadedCalls = 0;
    int seekingCalls = 0;
    control.PlayVideoViaUrlWithSpecificTime(
        MakeVideo(1, media.timecoded), 1.2, [&] { ++seekingCalls; }, [&] { ++loadedCalls; }, {});
    EventLog log;
    // Attached before a frame runs, so the finished seek cannot slip by unseen.
    log.Attach(*control.GetPlayer());

    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::FinishedSeeking) > 0; }));
    EXPECT_EQ(loadedCalls, 1);
    EXPECT_EQ(seekingCalls, 0) << "not used when the video is opened here";
    // The clip's pictures carry their number: 1.2 seconds at 25 a second is picture 30.
    EXPECT_EQ(ReadFrameNumber(*control.GetPlayer()->texture()), 30);
    EXPECT_NEAR(control.GetVideoCurrentTimeMs(), 1.2, 0.05);
    EXPECT_TRUE(control.IsPlaying());
}

TEST_F(VideoPlayerControlTest, ErrorCallsTheErrorAndEndCallbacksOnce) {
    PanelTrace trace;
    server.ServeFolder(dir.path()); // nothing there: the address answers 404
    VideoPlayerControl& control = MakeControl(PlayerKind::Real);
    int errors = 0;
    int ends = 0;
    control.PlayVideoViaURL(
        MakeVideo(1, "", server.Url("/missing.mp4")), "test", {}, {}, [&] { ++ends; },
        [&] { ++errors; });
    EventLog log;
    log.Attach(*control.GetPlayer());
    ASSERT_TRUE(RunPlaybackUntil([&] { return log.Count(VideoEvent::Error) > 0; }));
    // A failed open counts as an error and as the end of the play, so both callbacks run.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(PanelTrace::HasError("VideoPlayerControl player error, code : 100"));
}

TEST_F(VideoPlayerControlTest, CallbacksOfAPlayAreDoneWithAfterItsEnd) {
    VideoPlayerControl& control = MakeControl(PlayerKind::Scripted);
    int errors = 0;
    int ends = 0;
    int buffering = 0;
    control.PlayVideoViaURL(
        MakeVideo(1, "", "http://127.0.0.1:9/a.mp4"), "test", {}, {}, [&] { ++ends; },
        [&] { ++errors; }, [&] { ++buffering; });
    // Lets the play load and start, so that the errors below hit a running video.
    RunFrames(2);
    ScriptedMediaPlayer& player = Scripted(control);
    player.Emit(VideoEvent::Error, VideoErrorCode::DecodeFailed);
    // The second error finds the callbacks already cleared by the first, which keeps both counts
    // at 1.
    player.Emit(VideoEvent::Error, VideoErrorCode::DecodeFailed);
    // In a live play this event calls the buffering callback; after the end it reaches nobody.
    player.Emit(VideoEvent::StartedBuffering);
    RunFrames(1);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(buffering, 0) << "the end cleared the buffering callback";
}

TEST_F(VideoPlayerControlTest, NoVideoOrNoSourceCallsTheErrorCallbackAndOpensNothing) {
    VideoPlayerControl& control = MakeControl(PlayerKind::Scripted);
    int errors = 0;
    // Both refusals call back at once, without a frame: the first has no record, the second a
    // record with neither file nor address.
    control.PlayVideoViaURL(nullptr, "test", {}, {}, {}, [&] { ++errors; });
    control.PlayVideoViaURL(MakeVideo(1, "", ""), "test", {}, {}, {}, [&] { ++errors; });
    EXPECT_EQ(errors, 2);
    EXPECT_TRUE(Scripted(control).openedSources.empty());

    // A file that is gone and no address: the open is refused and logged.
    PanelTrace trace;
    const std::string gone = (dir.path() / "gone.mp4").string();
    control.PlayVideoViaURL(MakeVideo(1, gone, ""), "test", {});
    EXPECT_TRUE(PanelTrace::HasError("VideoPlayerControl Play() unable to play : "));
}

// Each event of the player against what the control does with it: callback, loading display,
// start of playback.
struct EventCase {
    std::string name;
    VideoEvent event;
    int buffering;
    int unstalled;
    int seeking;
    std::optional<bool> displayShown; // none: left as it was
    bool starts;
};

class PlayerEventTest : public VideoPlayerControlTest,
                        public ::testing::WithParamInterface<EventCase> {};

TEST_P(PlayerEventTest, EventDrivesCallbacksAndTheLoadingDisplay) {
    const EventCase& c = GetParam();
    GameObject& content = GameObject::Create("Content");
    LoadingCanvas& loading = MakeLoadingDisplay(content.transform());
    VideoPlayerControl& control =
        MakeSurface("Surface", &content.transform(), PlayerKind::Scripted);
    int buffering = 0;
    int unstalled = 0;
    int seeking = 0;
    control.PlayVideoViaURL(
        MakeVideo(1, "", "http://127.0.0.1:9/a.mp4"), "test", loading.loadingText, {}, {}, {},
        [&] { ++buffering; }, [&] { ++unstalled; });
    control.onFinishedSeeking = [&] { ++seeking; };
    // Gets the ready and started events over with, so that the counters and the display react to
    // the emitted event alone.
    RunFrames(1);
    ScriptedMediaPlayer& player = Scripted(control);
    player.Pause();
    // The display starts the opposite of what the event should leave.
    const bool before = c.displayShown ? !*c.displayShown : true;
    // Stalled must show the display, so it starts hidden; Closing must leave it alone, so it
    // starts shown and has to stay shown.
    loading.gameObject().SetActive(before);
    // The start has already called Play, so what counts is whether the number grows.
    const int playsBefore = player.playCalls;

    player.Emit(c.event);
    RunFrames(1);

    EXPECT_EQ(buffering, c.buffering);
    EXPECT_EQ(unstalled, c.unstalled);
    EXPECT_EQ(seeking, c.seeking);
    EXPECT_EQ(loading.gameObject().activeSelf(), c.displayShown.value_or(before));
    EXPECT_EQ(player.playCalls > playsBefore, c.starts);
}

// Events that announce waiting show the display, those that end it hide it, and so does a new
// resolution. Started and FinishedSeeking also call Play, which matters because the player was
// paused.
INSTANTIATE_TEST_SUITE_P(
    Events, PlayerEventTest,
    ::testing::Values(
        EventCase{"Stalled", VideoEvent::Stalled, 1, 0, 0, true, false},
        EventCase{"StartedBuffering", VideoEvent::StartedBuffering, 1, 0, 0, true, false},
        EventCase{"Unstalled", VideoEvent::Unstalled, 0, 1, 0, false, false},
        EventCase{"FinishedBuffering", VideoEvent::FinishedBuffering, 0, 1, 0, false, false},
        EventCase{"ResolutionChanged", VideoEvent::ResolutionChanged, 0, 0, 0, false, false},
        EventCase{"StartedSeeking", VideoEvent::StartedSeeking, 0, 0, 0, true, false},
        EventCase{"FinishedSeeking", VideoEvent::FinishedSeeking, 0, 0, 1, false, true},
        EventCase{"Started", VideoEvent::Started, 0, 0, 0, std::nullopt, true},
        EventCase{"Closing", VideoEvent::Closing, 0, 0, 0, std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

// Whether the surface has a renderer handler, and the hints the player must then hold for videos
// that bring none of their own.
struct HintsCase {
    std::string name;
    bool withRendererHandler;
    MediaHints expected;
};

class SurfaceHintsTest : public VideoPlayerControlTest,
                         public ::testing::WithParamInterface<HintsCase> {};

TEST_P(SurfaceHintsTest, RendererHandlerMakesHintlessVideosAlphaPackedOnTheVideoMaterial) {
    const HintsCase& c = GetParam();
    GameObject& surface = GameObject::Create("Surface");
    surface.AddComponent<MeshFilter>().mesh = Mesh::Quad();
    auto& renderer = surface.AddComponent<MeshRenderer>();
    auto& player = surface.AddComponent<FFmpegMediaPlayer>();
    player.fallbackHints.transparent = true; // as the editor left it
    // Neither case expects TopBottom, so a control that left the old hints in place would fail
    // both.
    player.fallbackHints.stereoPacking = StereoPacking::TopBottom;
    auto& control = surface.AddComponent<VideoPlayerControl>();
    if (c.withRendererHandler) {
        // Added before the play, since the hints are checked right after it and depend on this
        // handler.
        surface.AddComponent<VideoToRendererHandler>().renderers = {renderer};
    }
    control.PlayVideoViaURL(MakeVideo(1, media.alpha), "test", {});
    EXPECT_EQ(player.fallbackHints, c.expected);
    EXPECT_EQ(control.audioOutput->mediaPlayer(), &player);
    // The largest signed 32-bit value, with every bit but the sign set.
    EXPECT_EQ(control.audioOutput->channelMask, 2147483647);

    if (c.withRendererHandler) {
        ASSERT_TRUE(RunPlaybackUntil([&] { return player.presentedFrameCount() > 0; }));
        // One more frame after the first picture, so that the binding can pass the texture on to
        // the material.
        RunPlayback(1);
        auto* binding = surface.GetComponent<MeshTextureBinding>();
        ASSERT_NE(binding, nullptr);
        EXPECT_EQ(binding->player.TryGet(), &player);
        EXPECT_EQ(binding->texturePropertyName, "_MainTex");
        ASSERT_TRUE(renderer.material());
        EXPECT_EQ(renderer.material()->shader, VideoResources::kAlphaPackedShader);
        EXPECT_EQ(renderer.material()->mainTexture(), player.texture());
    }

    // Removes the control but not its surface, so the player lives on and its listener list can
    // still be read.
    Object::Destroy(control);
    RunFrames(1);
    EXPECT_EQ(player.events().GetListenerCount(), 0u) << "a destroyed control stops listening";
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, SurfaceHintsTest,
    ::testing::Values(
        HintsCase{"VideoMaterial", true, {true, AlphaPacking::LeftRight, StereoPacking::LeftRight}},
        HintsCase{"Plain", false, {true, AlphaPacking::None, StereoPacking::None}}),
    [](const auto& info) { return info.param.name; });

class MediaControlTest : public VideoPlayerControlTest {
protected:
    // A content with two surfaces, an animator and two audio sources (one without a clip),
    // its registry built.
    ContentMediaControl& MakeContent() {
        // The tree is Content with Plane (Front, Back) and Model (Silent), which gives five
        // descendants.
        GameObject& root = GameObject::Create("Content");
        auto& registry = root.AddComponent<ContentMediaControl>();
        GameObject& plane = GameObject::Create("Plane", &root.transform());
        MakeSurface("Front", &plane.transform(), PlayerKind::Real);
        MakeSurface("Back", &plane.transform(), PlayerKind::Real);
        GameObject& model = GameObject::Create("Model", &root.transform());
        // Disabled, so that a test can see PlayContent turn it on.
        model.AddComponent<Animator>().setEnabled(false);
        auto& sound = model.AddComponent<AudioSource>();
        sound.clip = AudioClip::Create("tone", 100, 1, 44100);
        GameObject::Create("Silent", &model.transform()).AddComponent<AudioSource>();
        // Comes last, since the registry collects the objects present at the time of the call.
        registry.Initialize({});
        return registry;
    }
};

TEST_F(MediaControlTest, RegistryWalksTheDescendantsDepthFirst) {
    ContentMediaControl& registry = MakeContent();
    std::vector<std::string> names;
    for (const auto& child : registry.listOfChildren) {
        names.push_back(child->name());
    }
    // Each object comes before its children, and the root is not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"Plane", "Front", "Back", "Model", "Silent"}));
    ASSERT_EQ(registry.videoPlayerControls.size(), 2u);
    EXPECT_EQ(registry.videoPlayerControls[0]->gameObject().name(), "Front");
    EXPECT_EQ(registry.animators.size(), 1u);
    EXPECT_EQ(registry.audioSources.size(), 2u);

    // A second build appends the objects again and keeps the filled lists.
    registry.Initialize({});
    // Five names listed twice make 10; the two controls are not added again.
    EXPECT_EQ(registry.listOfChildren.size(), 2 * names.size());
    EXPECT_EQ(registry.videoPlayerControls.size(), 2u);
}

TEST_F(MediaControlTest, PlayContentWithoutVideoPlaysTheFirstVideoOfTheFirstSetEverywhere) {
    const auto first = MakeVideo(1, media.timecoded);
    MakeCurrentMarker("video_alpha", "offline",
                      {MakeVideoSet("A", {first, MakeVideo(2, media.plain)}),
                       MakeVideoSet("B", {MakeVideo(3, media.alpha)})});
    ContentMediaControl& registry = MakeContent();

    registry.PlayContent(nullptr, "test", &registry.gameObject());

    for (const auto& control : registry.videoPlayerControls) {
        EXPECT_EQ(control->_videoData, first);
        EXPECT_EQ(control->GetPlayer()->source().location,
                  std::filesystem::absolute(media.timecoded).lexically_normal().string());
    }
    EXPECT_TRUE(registry.animators[0]->enabled());
    EXPECT_TRUE(registry.audioSources[0]->isPlaying());
    EXPECT_FALSE(registry.audioSources[1]->isPlaying()) << "a source without a clip stays";
    ASSERT_TRUE(RunPlaybackUntil([&] {
        return registry.videoPlayerControls[0]->IsPlaying() &&
               registry.videoPlayerControls[1]->IsPlaying();
    }));
}

// A marker type without video sets, and whether that lack is logged as an error.
struct NoSetCase {
    std::string type;
    bool logged;
};

class PlayContentWithoutSetsTest : public MediaControlTest,
                                   public ::testing::WithParamInterface<NoSetCase> {};

TEST_P(PlayContentWithoutSetsTest, PlayersStayIdleAndTheRestStarts) {
    PanelTrace trace;
    // A plain "3dmodel" may lack videos, so it stays quiet; "3dmodel_video" is expected to have
    // them and logs the lack.
    MakeCurrentMarker(GetParam().type, "offline");
    ContentMediaControl& registry = MakeContent();
    registry.PlayContent(nullptr, "test", nullptr);
    EXPECT_FALSE(
        registry.videoPlayerControls[0]->gameObject().GetComponent<MediaPlayer>()->HasControl());
    // The missing video must not hold up the animator and the sound.
    EXPECT_TRUE(registry.animators[0]->enabled());
    EXPECT_TRUE(registry.audioSources[0]->isPlaying());
    EXPECT_EQ(
        PanelTrace::HasError("ContentMediaControl PlayContent() on videoData null > There's no "
                             "markerVidSetDataList!!"),
        GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(Types, PlayContentWithoutSetsTest,
                         ::testing::Values(NoSetCase{"3dmodel", false},
                                           NoSetCase{"3dmodel_video", true}),
                         [](const auto& info) {
                             // Test names in a suite have to be distinct; the flag differs between
                             // the two rows, so it is enough.
                             return std::string(info.param.logged ? "Logged" : "Quiet");
                         });

TEST_F(MediaControlTest, PauseResumeAndStopReachEveryPart) {
    MakeCurrentMarker("video_mp4", "offline", {MakeVideoSet("A", {MakeVideo(1, media.plain)})});
    ContentMediaControl& registry = MakeContent();
    registry.PlayContent(nullptr, "test", nullptr);
    ASSERT_TRUE(RunPlaybackUntil([&] { return registry.videoPlayerControls[1]->IsPlaying(); }));
    AudioSource& sound = *registry.audioSources[0];
    AudioSource& silent = *registry.audioSources[1];
    Animator& animator = *registry.animators[0];
    sound.Stop(); // stopped before the pause

    registry.PauseContent();
    EXPECT_FALSE(registry.videoPlayerControls[0]->IsPlaying());
    EXPECT_FALSE(registry.videoPlayerControls[1]->IsPlaying());
    // Pausing works through the speed, 0 and later 1 again, whereas stopping disables the
    // animator.
    EXPECT_EQ(animator.speed, 0.0f);

    registry.ResumeContent();
    EXPECT_TRUE(registry.videoPlayerControls[0]->IsPlaying());
    EXPECT_TRUE(registry.videoPlayerControls[1]->IsPlaying());
    EXPECT_EQ(animator.speed, 1.0f);
    EXPECT_TRUE(sound.isPlaying()) << "resuming plays every source";
    // PlayContent skips a source without a clip; ResumeContent makes no such distinction.
    EXPECT_TRUE(silent.isPlaying());

    registry.StopContent();
    EXPECT_FALSE(registry.videoPlayerControls[0]->IsPlaying());
    EXPECT_EQ(registry.videoPlayerControls[0]->GetVideoCurrentTimeMs(), 0.0);
    EXPECT_FALSE(animator.enabled());
    EXPECT_FALSE(sound.isPlaying());
}

} // namespace
} // namespace lumora::test
