/*
 * Loads bundle files through the content kinds and checks the model, animation, sound and video
 * that come out, or the reason given when nothing does. Each test writes a bundle and makes its
 * marker and handler current before it activates a kind. Loading goes on over many frames with a
 * thread beside them, so a callback or a recorded loss marks the end, and RunUntil runs frames
 * until then. Several tests also watch the shared count of loaded bundles, which must be back at
 * zero after success, failure or destruction.
 */
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "ContentTestSupport.h"
#include "EngineFixture.h"
#include "GltfBuilder.h"
#include "SampleModels.h"
#include "content/BundleContentKinds.h"
#include "content/ContentTransform.h"
#include "content/LoadModel.h"
#include "content/LoadVideoModel.h"
#include "platform/bundle/BundleWriter.h"
#include "platform/bundle/ContentBundle.h"
#include "platform/engine/Animator.h"
#include "platform/engine/Audio.h"
#include "ui/ContentFailure.h"

namespace lumora {
namespace {

class BundleContentTest : public test::EngineTest {
protected:
    BundleContentTest() { RegisterBundleContentKinds(); }

    // A bundle kind as the app's templates make it: loading display, placement with a holder,
    // no media registry of its own.
    template <class Kind> Kind& MakeKind() {
        GameObject& root = GameObject::Create(Kind().GetTypeName());
        auto& kind = root.AddComponent<Kind>();
        auto& placement = root.AddComponent<ContentTransform>();
        kind.loadingCanvas = test::MakeLoadingDisplay(root.transform());
        placement.targetTransform =
            GameObject::Create("ContentHolder", &root.transform()).transform();
        kind.contentTransform = placement;
        kind.isSpawned = true;
        // Init runs last, with the loading display, the placement and its holder already wired.
        kind.Init(nullptr);
        return kind;
    }
    // Writes the named sample bundle into the test's folder, "robot" as robot_Android.lmb, and
    // points a new current marker at it. BundleFileName holds the asset to ask for inside the
    // bundle, not a file on disk, which is why tests can set it to "spin" or "statue" afterwards.
    std::shared_ptr<MarkerData> Marker(const std::string& type, const std::string& sample,
                                       std::vector<MarkerVideoSetData> sets = {}) {
        auto marker = test::MakeCurrentMarker(type, "offline", std::move(sets));
        marker->BundleFilePath = (dir.path() / (sample + "_Android.lmb")).string();
        marker->BundleFileName = sample;
        BundleWriter::Write(marker->BundleFilePath, tools::SampleBundle(sample));
        return marker;
    }
    // Frames with the loading thread given time between them.
    void RunUntil(const std::function<bool()>& done, int frames = 3000) {
        // Gives up at the frame limit without failing, so callers must check the outcome
        // themselves. 3000 frames with 300 microseconds of sleep each take at least 0.9 s.
        for (int i = 0; i < frames && !done(); ++i) {
            RunFrames(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    std::string LoadingText(BaseLoadedAsset& kind) {
        return kind.LoadingCanvas()->GetLoadingText()->text;
    }

    test::TempDir dir;
};

TEST_F(BundleContentTest, ModelWithoutVideoSetsShowsAnimatedWithSound) {
    Marker("3dmodel", "robot");
    test::TestHandler& handler = test::MakeCurrentHandler();
    auto& kind = MakeKind<LoadModel>();
    int activated = 0;
    std::vector<std::string> texts;
    kind.ActivateLoadedAsset([&] { ++activated; });
    // The predicate runs before each frame, so it also samples the loading text. The stages
    // replace one another and would be gone by the time the model is shown.
    RunUntil([&] {
        texts.push_back(LoadingText(kind));
        return activated > 0;
    });
    ASSERT_EQ(activated, 1);
    EXPECT_TRUE(handler.losses.empty());
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.rfind("Preparing ", 0) == 0; }),
              texts.end());
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.rfind("Initializing ", 0) == 0; }),
              texts.end());
    GameObject* model = kind.Content().TryGet();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->transform().parent(), kind.contentTransform->targetTransform.TryGet());
    auto* animator = model->GetComponentInChildren<Animator>();
    ASSERT_NE(animator, nullptr);
    EXPECT_TRUE(animator->enabled());
    RunFrames(30);
    EXPECT_EQ(animator->currentStateName(), "Idle");
    EXPECT_GT(animator->currentTime(), 0.0f);
    auto* audio = model->GetComponentInChildren<AudioSource>();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->isPlaying());
    EXPECT_TRUE(kind.Media()->videoPlayerControls.empty());
    EXPECT_FALSE(kind.LoadingCanvas()->loadingBG->gameObject().activeSelf());
    EXPECT_EQ(ContentBundle::LoadedCount(), 0); // unloaded once the model was made
}

// Of videos 11, 30 and 31 in two sets, the one expected is 31, the second of "alpha"; simply
// taking the first video would give 11. The player control must hold that same video.
TEST_F(BundleContentTest, VideoModelStartsTheMultiChoiceStartVideoOnItsPlayers) {
    Marker(
        "3dmodel_video", "kiosk",
        {test::MakeVideoSet("first", {test::MakeVideo(11, "", "")}),
         test::MakeVideoSet("alpha", {test::MakeVideo(30, "", ""), test::MakeVideo(31, "", "")})});
    test::TestHandler& handler = test::MakeCurrentHandler();
    auto& kind = MakeKind<LoadVideoModel>();
    // Under the target, as the spawner places it: the activation lists the target's objects.
    kind.transform().SetParent(handler.target.TryGet(), false);
    bool activated = false;
    kind.ActivateLoadedAsset([&] { activated = true; });
    RunUntil([&] { return activated; });
    ASSERT_TRUE(activated);
    ASSERT_TRUE(kind.videoData);
    EXPECT_EQ(kind.videoData->ID, 31);
    ASSERT_EQ(kind.Media()->videoPlayerControls.size(), 1u);
    EXPECT_EQ(kind.Media()->videoPlayerControls[0]->_videoData, kind.videoData);
}

// Stops while "Initializing" shows, when the bundle is open but the load has not finished, so the
// count has to fall from 1 to 0 through destruction alone.
TEST_F(BundleContentTest, DestroyedWhileInitializingUnloadsTheBundle) {
    Marker("3dmodel", "robot");
    test::MakeCurrentHandler();
    auto& kind = MakeKind<LoadModel>();
    kind.ActivateLoadedAsset(nullptr);
    RunUntil([&] { return LoadingText(kind).rfind("Initializing", 0) == 0; });
    ASSERT_EQ(LoadingText(kind).rfind("Initializing", 0), 0u);
    EXPECT_EQ(ContentBundle::LoadedCount(), 1);
    Object::Destroy(kind.gameObject());
    // Destruction is given one frame to take effect before the count is read.
    RunFrames(1);
    EXPECT_EQ(ContentBundle::LoadedCount(), 0);
}

// The callbacks add 1 and 10, so the total says which ran: 10 is the second alone, 1 the first
// alone, 11 both. The twenty extra frames give a late first load time to show itself, and the
// single child in the holder shows that it left no model behind.
TEST_F(BundleContentTest, SecondActivationRestartsFromTheFile) {
    Marker("3dmodel", "robot");
    test::MakeCurrentHandler();
    auto& kind = MakeKind<LoadModel>();
    int activated = 0;
    kind.ActivateLoadedAsset([&] { ++activated; });
    RunFrames(2);
    kind.ActivateLoadedAsset([&] { activated += 10; });
    RunUntil([&] { return activated > 0; });
    RunFrames(20);
    EXPECT_EQ(activated, 10); // only the second load finished
    EXPECT_EQ(kind.contentTransform->targetTransform->childCount(), 1);
}

// A model exported with its own animation and no declared animator: shown, it moves.
TEST_F(BundleContentTest, AModelsOwnAnimationPlaysWhenItIsShown) {
    // Marker() supplies the record and the path; the robot bundle it writes is overwritten below
    // by the one built here.
    auto marker = Marker("3dmodel", "robot");
    tools::GltfBuilder b;
    const int node = b.AddNode("Spinner", -1);
    // The square root of a half is both sine and cosine of 45 degrees, so (0, s, 0, s) in x, y, z,
    // w order is a quarter turn about Y. The channel goes from no rotation at 0 s to that turn at
    // 1 s.
    const float s = std::sqrt(0.5f);
    b.AddChannel("Spin", node, "rotation", "LINEAR", {0, 1}, {0, 0, 0, 1, 0, s, 0, s});
    const std::string glb = [&] {
        const auto bytes = b.WriteGlb();
        return std::string(bytes.begin(), bytes.end());
    }();
    const std::string manifest = R"({"format": 1, "assets": [{"name": "spin", "model": "s.glb"}]})";
    BundleWriter::Write(marker->BundleFilePath,
                        {{BundleManifest::kPath, {manifest.begin(), manifest.end()}},
                         {"s.glb", {glb.begin(), glb.end()}}});
    marker->BundleFileName = "spin";
    test::MakeCurrentHandler();
    auto& kind = MakeKind<LoadModel>();
    bool activated = false;
    kind.ActivateLoadedAsset([&] { activated = true; });
    RunUntil([&] { return activated; });
    ASSERT_TRUE(activated);
    GameObject* model = kind.Content().TryGet();
    ASSERT_NE(model, nullptr);
    auto* animator = model->GetComponent<Animator>();
    ASSERT_NE(animator, nullptr);
    RunFrames(10);
    EXPECT_TRUE(animator->enabled());
    EXPECT_EQ(animator->currentStateName(), "Spin");
    EXPECT_GT(animator->currentTime(), 0.0f);
    // The animator's clock alone would not show that the pose reaches the node; its angle does.
    EXPECT_GT(glm::angle(model->transform().Find("Spinner")->localRotation()), 0.0f);
}

// The record's "model_animation" chooses the animation a model plays, over the bundle's
// manifest: a name, or "none"; a name the model lacks ends the road with the reason.
TEST_F(BundleContentTest, TheRecordNamesTheAnimationThatPlays) {
    struct Case {
        const char* name;
        std::string record;   // the record's model_animation; empty: no key
        std::string manifest; // the manifest's "animation" member, as JSON; empty: none
        std::string plays;    // empty: no animation plays
        std::string failure;  // the failure's reason, when the road ends without the model
    };
    const std::vector<Case> cases = {
        {"the first by default", "", "", "Spin", ""},
        {"the record names one", "Bob", "", "Bob", ""},
        {"the record wins over the manifest", "Bob", R"("Spin")", "Bob", ""},
        {"the record says none", "none", "", "", ""},
        {"the record plays one where the manifest says none", "Spin", "false", "Spin", ""},
        {"an unknown name", "Dance", "", "",
         "the marker record names the animation \"Dance\" (model_animation)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto marker = Marker("3dmodel", "robot");
        tools::GltfBuilder b;
        const int node = b.AddNode("Spinner", -1);
        const float s = std::sqrt(0.5f);
        b.AddChannel("Spin", node, "rotation", "LINEAR", {0, 1}, {0, 0, 0, 1, 0, s, 0, s});
        // Spin is added before Bob and so is the first animation, the one played by default. Bob
        // moves the node by 1 along Y over one second.
        b.AddChannel("Bob", node, "translation", "LINEAR", {0, 1}, {0, 0, 0, 0, 1, 0});
        const auto glb = b.WriteGlb();
        // Splices the case's "animation" member into the asset when it has one. The text goes in
        // as it stands, so a name needs its own JSON quotes, while false is a bare literal.
        const std::string manifest =
            R"({"format": 1, "assets": [{"name": "spin", "model": "s.glb")" +
            (c.manifest.empty() ? std::string() : R"(, "animation": )" + c.manifest) + "}]}";
        BundleWriter::Write(
            marker->BundleFilePath,
            {{BundleManifest::kPath, {manifest.begin(), manifest.end()}}, {"s.glb", glb}});
        marker->BundleFileName = "spin";
        marker->ModelAnimation = c.record;
        test::TestHandler& handler = test::MakeCurrentHandler();
        auto& kind = MakeKind<LoadModel>();
        bool activated = false;
        kind.ActivateLoadedAsset([&] { activated = true; });
        // Either end stops the wait, so a case that ends the wrong way fails on its checks at once
        // and not after the full 3000 frames.
        RunUntil([&] { return activated || !handler.losses.empty(); });
        if (!c.failure.empty()) {
            EXPECT_FALSE(activated);
            ASSERT_EQ(handler.losses.size(), 1u);
            EXPECT_EQ(ContentFailure::Shown(), ContentFailure::Kind::BundleFailed);
            EXPECT_NE(ContentFailure::reason().find(c.failure), std::string::npos)
                << ContentFailure::reason();
            RunFrames(2);
            EXPECT_EQ(ContentBundle::LoadedCount(), 0);
            // This pass skips the cleanup at the loop's end, so the kind is destroyed here;
            // otherwise it would still be in the scene for the next case.
            Object::Destroy(kind.gameObject());
            RunFrames(1);
            continue;
        }
        ASSERT_TRUE(activated);
        GameObject* model = kind.Content().TryGet();
        ASSERT_NE(model, nullptr);
        auto* animator = model->GetComponent<Animator>();
        if (c.plays.empty()) {
            // Choosing no animation means that the model's root has no Animator at all, not a
            // stopped one.
            EXPECT_EQ(animator, nullptr);
        } else {
            ASSERT_NE(animator, nullptr);
            RunFrames(10);
            EXPECT_TRUE(animator->enabled());
            EXPECT_EQ(animator->currentStateName(), c.plays);
        }
        Object::Destroy(kind.gameObject());
        RunFrames(1);
    }
}

// Each case breaks the load one step later: no path, a path with no file, then a real bundle
// without the asset asked for. The handler's message names the step and ContentFailure keeps the
// loader's reason, so the two texts differ in the second and third cases.
TEST_F(BundleContentTest, FailuresForceTheMarkerLost) {
    struct Case {
        std::string path;
        std::string asset;
        std::string message;
        std::string reason; // the failure's reason: what the loader said
    };
    const std::vector<Case> cases = {
        {"", "robot", "bundle path is null!!!", "bundle path is null!!!"},
        {"missing.lmb", "robot", "bundle is null!!!", "cannot open"},
        {"robot_Android.lmb", "statue", "Request asset Null", "no asset named \"statue\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto marker = Marker("3dmodel", "robot");
        marker->BundleFilePath = c.path.empty() ? "" : (dir.path() / c.path).string();
        marker->BundleFileName = c.asset;
        test::TestHandler& handler = test::MakeCurrentHandler();
        auto& kind = MakeKind<LoadModel>();
        bool activated = false;
        kind.ActivateLoadedAsset([&] { activated = true; });
        RunUntil([&] { return !handler.losses.empty(); });
        ASSERT_EQ(handler.losses.size(), 1u);
        EXPECT_EQ(handler.losses[0].errorMsg, c.message);
        EXPECT_NE(ContentFailure::reason().find(c.reason), std::string::npos)
            << ContentFailure::reason();
        EXPECT_FALSE(handler.losses[0].needCurrentMarkerData);
        EXPECT_FALSE(activated);
        RunFrames(2);
        // The last case gets as far as an existing bundle, so it is the one that shows a failed
        // load unloads what it opened.
        EXPECT_EQ(ContentBundle::LoadedCount(), 0);
    }
}

} // namespace
} // namespace lumora
