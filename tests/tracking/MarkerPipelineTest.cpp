/*
 * Drives marker records through the processor, the spawner and a test server, and checks the order
 * in which callbacks, flags and the postponed lost action take effect. Most tests make a record
 * current, call ProcessCurrentMarkerData and run frames until the processor reports finished, then
 * read the order back from the shared step list or the engine log. Setting HeldContent::hold keeps
 * content waiting, so a test can act in the middle of a load. Other tests follow the switch to the
 * Camfeed scene, a record replaced while its files are awaited, and a content kind registered at
 * run time.
 */
#include <string>
#include <vector>

#include "RoadTestSupport.h"
#include "content/ContentKinds.h"
#include "context/CaptureRoad.h"
#include "platform/engine/Scene.h"
#include "ui/ContentFailure.h"

namespace lumora::test {
namespace {

class MarkerPipelineTest : public RoadTest {
protected:
    // Publishes the record directly, without the cache folder and view count that
    // MarkerDataProcessor::SetCurrentMarkerData adds. The returned pointer is the published record
    // itself, so a test can still set flags such as IsCamfeedContent before processing starts.
    std::shared_ptr<MarkerData> CurrentVideoMarker() {
        auto marker = MakeMarker("video_mp4", "offline");
        marker->FolderName = "poster";
        marker->BackendMarkerID = 5;
        UserData::PublishCurrentMarker(marker);
        return marker;
    }

    // Records a step with the processing flags as they were when it ran.
    std::function<void()> Step(const std::string& name) {
        // The name is copied into the closure because the caller's string is gone by the time the
        // processor calls it. The flags are read at call time, so a callback run in mid-processing
        // leaves "first processing" and one run after the end leaves "lost finished".
        return [this, name] {
            steps.push_back(name + (processor->IsProcessing() ? " processing" : "") +
                            (processor->IsFinishedProcessing() ? " finished" : ""));
        };
    }

    // Filled in call order by the closures a test hands to the processor; a test with a second
    // round clears it in between.
    std::vector<std::string> steps;
};

TEST_F(MarkerPipelineTest, CallbacksRunInOrderThenFlagsThenThePostponedLostOnce) {
    CurrentVideoMarker();
    // Has to be set before the content activates, or the processing would run to its end without
    // waiting for Show().
    HeldContent::hold = true;
    processor->ProcessCurrentMarkerData(Step("first"), nullptr);
    EXPECT_TRUE(processor->IsProcessing());
    EXPECT_FALSE(processor->IsFinishedProcessing());
    ASSERT_TRUE(Shown()) << "the content object appears at once";
    // The object exists as soon as processing starts, but Waiting() turns true only when
    // OnActivate has been called, so frames have to run first.
    ASSERT_TRUE(RunUntil([&] { return Shown()->Waiting(); }));
    // A second request while the first is under way joins the same list.
    processor->ProcessCurrentMarkerData(nullptr, nullptr);
    // The request before this one passed no callbacks and must leave no step, while this one must
    // run after "first".
    processor->ProcessCurrentMarkerData(Step("second"), nullptr);
    // The slot holds a single action: the second assignment overwrites the first, so "replaced"
    // must not appear among the steps.
    processor->OnLostWhileNotLoaded = Step("replaced");
    processor->OnLostWhileNotLoaded = Step("lost");
    ASSERT_TRUE(RunUntil([&] { return Shown() && Shown()->Waiting(); }));

    // No frame runs between this call and the checks, so the callbacks, the flag change and the
    // lost action all have to happen inside Show().
    Shown()->Show();

    // The loaded callbacks still see the processing flag, while the lost action sees it cleared
    // and finished set, so the flags change between the two.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"first processing", "second processing", "lost finished"}));
    EXPECT_FALSE(processor->IsProcessing());
    EXPECT_TRUE(processor->IsFinishedProcessing());
    EXPECT_FALSE(processor->OnLostWhileNotLoaded);
    EXPECT_TRUE(processor->onloadedContent.empty());

    // What ran belonged to that processing: the next one runs only its own callback.
    HeldContent::hold = false;
    steps.clear();
    CurrentVideoMarker();
    processor->ProcessCurrentMarkerData(Step("third"), nullptr);
    ASSERT_TRUE(RunUntil([&] { return processor->IsFinishedProcessing(); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"third processing"}));
}

TEST_F(MarkerPipelineTest, UnreachableNetworkRemovesTheContentAndEndsTheProcessing) {
    // Replaces the fixture's 200 answer, so the connectivity check fails and the load ends in the
    // error callback.
    server.Serve("/probe", TestReply::Status(503));
    CurrentVideoMarker();
    bool contentLiveOnError = false;
    processor->ProcessCurrentMarkerData(Step("loaded"), [&] {
        contentLiveOnError = Shown() != nullptr;
        steps.push_back("error");
    });
    // Taken while the content is alive; the Ref turns empty once the object is destroyed, which is
    // what the check on it below relies on.
    const Ref<GameObject> made = Shown()->gameObject();
    // Adds " content" to the step if content is still loaded at that moment, so the expected plain
    // "lost finished" also proves that the removal came first.
    processor->OnLostWhileNotLoaded = [&] {
        Step("lost")();
        steps.back() += Shown() ? " content" : "";
    };
    ASSERT_TRUE(RunUntil([&] { return processor->IsFinishedProcessing(); }));
    // Gives the destroyed object a frame to go before its Ref is read.
    RunFrames(1);

    EXPECT_TRUE(contentLiveOnError) << "the error callback runs before the removal";
    EXPECT_EQ(steps, (std::vector<std::string>{"error", "lost finished"}));
    EXPECT_FALSE(processor->IsProcessing());
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_FALSE(made) << "its loading display goes with it";
    EXPECT_FALSE(processor->OnLostWhileNotLoaded);
    EXPECT_TRUE(
        PanelTrace::HasError("SpawnMarkerContent on LoadMarkerContentsFromBackend error callback"));
}

TEST_F(MarkerPipelineTest, EmergencyRunsThePostponedLostThenRemovesContentThenStopsPosts) {
    CurrentVideoMarker();
    // The second round shows that the event can be raised again and that nothing from the first
    // one is left behind to run twice.
    for (int raise = 1; raise <= 2; ++raise) {
        SCOPED_TRACE(raise);
        // The answer is kept back until ReleaseHeld(), so the post is still waiting when the
        // emergency is raised.
        server.Serve(kOfflinePath, [] {
            TestReply held = TestReply::Body(OfflineAnswer("OFF", "other"), "application/json");
            held.holdAfter = 0;
            return held;
        }());
        bool answered = false;
        poster->PostOfflineMarkerData("OFF", "scanning",
                                      [&](std::shared_ptr<MarkerData>) { answered = true; });
        spawner->SpawnLoadedAsset("test");
        ASSERT_TRUE(Shown());
        bool duringEvent = false;
        int postponedRuns = 0;
        // The log line gives this action a place in the engine log, where it can be ordered
        // against the lines written on content removal and on stopping the posts.
        processor->OnLostWhileNotLoaded = [&] {
            ++postponedRuns;
            duringEvent = processor->EmergencyEventIsTriggered();
            Debug::Log("test postponed lost");
        };
        // LogIndex returns the first match, so without clearing, the second round would find the
        // first round's lines.
        Debug::ClearHistory();

        processor->TriggerEmergencyEvent("Test", "why", nullptr);

        EXPECT_EQ(postponedRuns, 1);
        EXPECT_TRUE(duringEvent);
        EXPECT_FALSE(processor->EmergencyEventIsTriggered());
        EXPECT_FALSE(processor->OnLostWhileNotLoaded);
        EXPECT_FALSE(spawner->CurrentLoaded());
        const std::size_t lost = LogIndex("test postponed lost");
        const std::size_t removed = LogIndex("HeldContent OnClear Destroy loaded");
        const std::size_t stopped = LogIndex("Poster stop all posting");
        // npos is the largest size_t, so a missing later line would still pass EXPECT_LT; the
        // three lines must be known to exist before they are compared.
        ASSERT_NE(lost, std::string::npos);
        ASSERT_NE(removed, std::string::npos);
        ASSERT_NE(stopped, std::string::npos);
        EXPECT_LT(lost, removed);
        EXPECT_LT(removed, stopped);
        EXPECT_EQ(LogCount("Poster stop all posting"), 1u);
        EXPECT_TRUE(PanelTrace::HasError("Triggered emergency lost event from : Test || "
                                         "reasons : why"));
        EXPECT_TRUE(PanelTrace::Has("EmergencyForceLostEvent was performed"));

        // The waiting post was stopped: its answer, once it comes, calls nobody.
        server.ReleaseHeld();
        // That nothing happens cannot be waited for, so a fixed number of frames gives the
        // released answer time to arrive.
        RunFrames(20);
        EXPECT_FALSE(answered);
    }
}

TEST_F(MarkerPipelineTest, CamfeedMarkerLoadsItsSceneHalfASecondLater) {
    int camfeedBuilds = 0;
    SceneManager::RegisterScene("Camfeed", [&] {
        ++camfeedBuilds;
        GameObject::Create("CamfeedRoot");
    });
    TestHandler& handler = MakeCurrentHandler();
    auto marker = CurrentVideoMarker();
    marker->IsCamfeedContent = true;
    // Both are switched on beforehand so that their change can be seen: scanning stops at once,
    // while isFindingOfflineMarker stays set until the scene has changed.
    cloud->SetScanning(true);
    UserData::isFindingOfflineMarker = true;

    processor->ProcessCurrentMarkerData(nullptr, nullptr);

    // The handler was told of the loss before any frame ran, so the tracked target is given up at
    // once and only the scene change is delayed.
    ASSERT_EQ(handler.losses.size(), 1u);
    EXPECT_EQ(handler.losses[0].location, "MarkerDataProcessor ProcessMarkerData");
    EXPECT_EQ(handler.losses[0].errorMsg, "Proceed to camfeed scene");
    EXPECT_TRUE(handler.losses[0].needCurrentMarkerData);
    EXPECT_FALSE(cloud->IsScanning());
    EXPECT_FALSE(spawner->CurrentLoaded()) << "nothing is spawned in the main scene";
    EXPECT_TRUE(processor->IsProcessing());

    RunFrames(28); // 0.47 s
    EXPECT_EQ(camfeedBuilds, 0);
    EXPECT_TRUE(UserData::isFindingOfflineMarker);
    // Brings the total to 32 frames, about 0.53 s at 60 frames a second, so the half second has to
    // run out within these four.
    RunFrames(4);
    ASSERT_EQ(camfeedBuilds, 1);
    RunFrames(1);
    EXPECT_EQ(SceneManager::GetActiveScene().name(), "Camfeed");
    EXPECT_EQ(UserData::CurrentMarkerData(), marker);
    EXPECT_FALSE(UserData::isFindingOfflineMarker);
    EXPECT_TRUE(server.RequestsFor("/probe").empty()) << "no download was started";
}

// A recorder whose file is written when the test says so.
class HeldRecorder : public Component, public IScreenRecorder {
public:
    // Only notes the call. CaptureRoad::IsRecording stays true until the test clears it, which
    // plays the part of the file being finished.
    void StopRecord(bool showPreview) override { stops.push_back(showPreview); }
    void SaveCurrentVideo() override { ++saves; }
    std::vector<bool> stops;
    int saves = 0;
};

TEST_F(MarkerPipelineTest, CamfeedSwitchWaitsForAStoppedRecordingsFile) {
    int camfeedBuilds = 0;
    SceneManager::RegisterScene("Camfeed", [&] { ++camfeedBuilds; });
    MakeCurrentHandler();
    CurrentVideoMarker()->IsCamfeedContent = true;
    auto& recorder = GameObject::Create("Recorder").AddComponent<HeldRecorder>();
    CaptureRoad::recorder = Ref<IScreenRecorder>(recorder);
    CaptureRoad::IsRecording = true;

    processor->ProcessCurrentMarkerData(nullptr, nullptr);
    // The stop and the save are both requested before any frame runs; only the scene change waits.
    ASSERT_EQ(recorder.stops, std::vector<bool>{true});
    EXPECT_EQ(recorder.saves, 1);
    // The gallery copy is made by this scene's recorder when the file is written.
    RunFor(2.0);
    // Two seconds are four times the usual half-second delay, so it can only be the recording that
    // holds the switch back.
    EXPECT_EQ(camfeedBuilds, 0);
    CaptureRoad::IsRecording = false;
    // The delay is long over by now, so two frames are enough once the flag is cleared.
    RunFrames(2);
    EXPECT_EQ(camfeedBuilds, 1);
}

} // namespace
} // namespace lumora::test

namespace lumora::test {
namespace {

// A newer record made current while an older road still waits for its files (opened from the
// history, a link): the older road asks whether its record is still the current one, and gives
// way without showing anything or touching the newer record's content.
TEST_F(MarkerPipelineTest, AnOlderRoadWhoseRecordIsNoLongerCurrentGivesWay) {
    // The probe answers late: the road is still waiting for its files.
    TestReply late = TestReply::Status(200);
    late.delay = std::chrono::milliseconds(300);
    server.Serve("/probe", late);
    auto older = MakeMarker("video_alpha", "offline");
    older->MarkerName = "Older";
    UserData::PublishCurrentMarker(older);
    processor->ProcessCurrentMarkerData(Step("older shown"), nullptr);
    ASSERT_TRUE(Shown());
    const Ref<BaseLoadedAsset> olderContent = spawner->CurrentLoaded();

    // The newer record takes the screen; its content is the spawner's now.
    auto newer = MakeMarker("video_mp4", "offline");
    newer->MarkerName = "Newer";
    UserData::PublishCurrentMarker(newer);
    // Spawning directly replaces the content without a second processing request, so the older
    // road is the only one running in the processor.
    spawner->SpawnLoadedAsset("test");
    const Ref<BaseLoadedAsset> newerContent = spawner->CurrentLoaded();
    ASSERT_NE(newerContent.TryGet(), olderContent.TryGet());

    // Giving way still ends the processing, so finished is set although no callback ran.
    ASSERT_TRUE(RunUntil([&] { return processor->IsFinishedProcessing(); }));
    RunFrames(2);
    EXPECT_TRUE(steps.empty()) << "the older road's callbacks never ran";
    EXPECT_FALSE(processor->IsProcessing());
    EXPECT_EQ(spawner->CurrentLoaded().TryGet(), newerContent.TryGet());
    EXPECT_TRUE(IsLiveContent(newerContent.TryGet()));
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::None) << "nothing failed";
}

// How to add a content kind (docs/architecture.md), followed for a kind made for this test: a
// table entry with its template, its files and its flags is all the road needs.
TEST_F(MarkerPipelineTest, AKindAddedToTheTableTravelsTheWholeRoad) {
    ContentKind hologram;
    hologram.type = "hologram";
    hologram.templateOf = [](const ContentSpawner&) {
        // Static because its address is returned and has to stay valid after the call.
        static const Template made = HeldTemplate("HologramContent");
        return &made;
    };
    hologram.files.readyAfter = ContentFiles::ReadyAfter::Videos; // nothing to wait for
    hologram.files.storesVideos = false;
    hologram.viewCounted = false;
    hologram.englishName = "Hologram";
    hologram.thaiName = "โฮโลแกรม";
    ContentKinds::Add(hologram);

    auto marker = MakeMarker("hologram", "offline");
    marker->BackendMarkerID = 9;
    // Uses the full step instead of a direct publish, because a view would be counted there and
    // the test checks that none is.
    MarkerDataProcessor::SetCurrentMarkerData(marker);
    processor->ProcessCurrentMarkerData(Step("shown"), nullptr);
    ASSERT_TRUE(RunUntil([&] { return processor->IsFinishedProcessing(); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"shown processing"}));
    ASSERT_TRUE(Shown());
    EXPECT_EQ(Shown()->gameObject().name(), "HologramContent");
    EXPECT_TRUE(server.RequestsFor("/v2/api/plus_view").empty()) << "not view-counted";

    // Taken out of the table, the same record is refused at the spawner, with its reason.
    ContentKinds::Remove("hologram");
    // Drops the content of the first round, so that the second starts with nothing loaded.
    spawner->DeactivateCurrentLoaded();
    steps.clear();
    processor->ProcessCurrentMarkerData(Step("shown"), nullptr);
    // A refused record also ends its processing; without that, the processor would stay busy.
    ASSERT_TRUE(RunUntil([&] { return processor->IsFinishedProcessing(); }));
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(ContentFailure::Latest(), ContentFailure::Kind::UnusableRecord);
    EXPECT_EQ(ContentFailure::reason(), "unknown content type \"hologram\"");
    EXPECT_FALSE(processor->IsProcessing());
}

} // namespace
} // namespace lumora::test
