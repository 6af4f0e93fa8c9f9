/*
 * Drives ContentSpawner through its life cycle for markers of different types and checks which
 * content object it makes, takes over, activates or removes. A test sets the current handler and
 * marker first, because SpawnLoadedAsset() is given only a string and finds the rest itself;
 * activation and deactivation then work on the object kept as CurrentLoaded(). The handler's asset
 * field links the visits: an offline marker may reuse the object remembered there, an online one
 * replaces it. Objects the spawner made are destroyed on removal, while an object placed in the
 * scene stays and loses just its content.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ContentTestSupport.h"
#include "EngineFixture.h"
#include "PanelTrace.h"
#include "content/ContentSpawner.h"
#include "content/ContentTransform.h"
#include "content/LoadModel.h"
#include "content/LoadVideo.h"
#include "content/LoadVideoAlpha.h"
#include "content/LoadVideoModel.h"
#include "platform/engine/Audio.h"

namespace lumora::test {
namespace {

// A content kind placed on an image target in the scene, holding a content object of its own.
class PlacedAsset : public BaseLoadedAsset {
public:
    // Sets the inherited member directly, so a test has content in place without running a load.
    void SetContent(GameObject& object) { content = object; }
};

class ContentSpawnerTest : public EngineTest {
protected:
    ContentSpawnerTest() {
        BuildScope scope;
        spawner = &GameObject::Create("ContentSpawner").AddComponent<ContentSpawner>();
        // Each template has its own name, which a copy keeps, so a test can tell from the name
        // which template was used.
        spawner->loadVideoPrefab = ContentTemplate<LoadVideo>("VideoContent");
        spawner->loadVideoAlphaPrefab = ContentTemplate<LoadVideoAlpha>("AlphaContent");
        spawner->loadModelPrefab = ContentTemplate<LoadModel>("ModelContent");
        spawner->loadVideoModelPrefab = ContentTemplate<LoadVideoModel>("VideoModelContent");
    }

    // A content object placed under the handler's target in the scene, with a content child
    // and a media registry holding one playing audio source.
    PlacedAsset& PlaceOnTarget(TestHandler& handler) {
        BuildScope scope;
        GameObject& object = GameObject::Create("PlacedContent", handler.target.get());
        auto& placed = object.AddComponent<PlacedAsset>();
        placed.loadingCanvas = MakeLoadingDisplay(object.transform());
        auto& media = object.AddComponent<ContentMediaControl>();
        GameObject& model = GameObject::Create("Model", &object.transform());
        auto& sound = model.AddComponent<AudioSource>();
        sound.clip = AudioClip::Create("tone", 100, 1, 44100);
        media.audioSources = {sound};
        placed.contentMediaControl = media;
        placed.SetContent(model);
        // This entry is how the spawner can find the object: an offline marker takes it over, an
        // online one passes it by and overwrites the entry.
        handler.asset = placed;
        return placed;
    }

    ContentSpawner* spawner = nullptr;
};

// One marker type with the template it has to select. templateName doubles as the test's suffix,
// so it must be unique and made of letters, digits and underscores. isKind uses dynamic_cast,
// which also accepts subclasses, so the name is the stricter check of the two.
struct KindCase {
    std::string type;
    std::string templateName;
    std::function<bool(BaseLoadedAsset*)> isKind;
};

class SpawnByTypeTest : public ContentSpawnerTest,
                        public ::testing::WithParamInterface<KindCase> {};

TEST_P(SpawnByTypeTest, OnlineMarkerGetsANewCopyAtTheIdentityUnderTheTarget) {
    const KindCase& c = GetParam();
    TestHandler& handler = MakeCurrentHandler("CloudTarget");
    // A cloud target never reuses what it showed before.
    PlacedAsset& earlier = PlaceOnTarget(handler);
    MakeCurrentMarker(c.type, "online");

    spawner->SpawnLoadedAsset("test");

    BaseLoadedAsset* made = spawner->CurrentLoaded().TryGet();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, &earlier);
    EXPECT_TRUE(c.isKind(made));
    EXPECT_EQ(made->gameObject().name(), c.templateName);
    EXPECT_TRUE(made->isSpawned);
    EXPECT_EQ(handler.asset.TryGet(), made);
    EXPECT_EQ(made->transform().parent(), handler.target.get());
    EXPECT_EQ(made->transform().localPosition(), Vector3(0.0f));
    EXPECT_EQ(made->transform().localScale(), Vector3(1.0f));
    // The first component is w, so this is the identity rotation.
    EXPECT_EQ(made->transform().localRotation(), Quaternion(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(made->transform().position(), handler.target->position());
    // Initialised: loading image on, a transform component added, registry built.
    EXPECT_TRUE(made->IsInitialise());
    EXPECT_TRUE(LoadingImageShown(*made));
    ASSERT_TRUE(made->Transform());
    EXPECT_EQ(made->Transform().TryGet(), made->GetComponent<ContentTransform>());
    EXPECT_FALSE(made->Media()->listOfChildren.empty());
    EXPECT_TRUE(earlier.isAlive());
}

INSTANTIATE_TEST_SUITE_P(
    Types, SpawnByTypeTest,
    ::testing::Values(
        KindCase{"video_mp4", "VideoContent",
                 [](BaseLoadedAsset* a) { return dynamic_cast<LoadVideo*>(a) != nullptr; }},
        KindCase{"video_alpha", "AlphaContent",
                 [](BaseLoadedAsset* a) { return dynamic_cast<LoadVideoAlpha*>(a) != nullptr; }},
        KindCase{"3dmodel", "ModelContent",
                 [](BaseLoadedAsset* a) { return dynamic_cast<LoadModel*>(a) != nullptr; }},
        KindCase{"3dmodel_video", "VideoModelContent",
                 [](BaseLoadedAsset* a) { return dynamic_cast<LoadVideoModel*>(a) != nullptr; }}),
    [](const auto& info) { return std::string(info.param.templateName); });

TEST_F(ContentSpawnerTest, OfflineMarkerTakesOverThePlacedObjectAndClearingKeepsIt) {
    TestHandler& handler = MakeCurrentHandler();
    PlacedAsset& placed = PlaceOnTarget(handler);
    const Ref<GameObject> model = placed.Content();
    AudioSource* sound = placed.Media()->audioSources.front().TryGet();
    sound->Play();
    MakeCurrentMarker("3dmodel", "offline");
    // Counted after the handler, the placed object and the marker exist, so any difference comes
    // from the spawn alone.
    const std::size_t objectsBefore = runtime->objectCount();

    spawner->SpawnLoadedAsset("test");
    EXPECT_EQ(spawner->CurrentLoaded().TryGet(), &placed);
    EXPECT_EQ(runtime->objectCount(), objectsBefore) << "no copy is made";
    EXPECT_FALSE(placed.IsInitialise()) << "a taken-over object is not initialised again";
    // Tells the scene's own object from a copy: this one survives removal, while the spawned
    // object of the next test does not.
    EXPECT_FALSE(placed.isSpawned);

    spawner->DeactivateCurrentLoaded();
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_FALSE(sound->isPlaying()) << "its media stops";
    // A second removal finds nothing to do: the sound started again keeps playing.
    sound->Play();
    spawner->DeactivateCurrentLoaded();
    EXPECT_TRUE(sound->isPlaying());
    RunFrames(1);
    EXPECT_FALSE(model) << "only the content proper goes";
    ASSERT_TRUE(handler.asset);
    EXPECT_EQ(handler.asset.TryGet(), &placed);

    // The next visit reuses the same object.
    spawner->SpawnLoadedAsset("again");
    EXPECT_EQ(spawner->CurrentLoaded().TryGet(), &placed);
}

TEST_F(ContentSpawnerTest, SpawnedObjectIsDestroyedAndTheNextVisitSpawnsAgain) {
    TestHandler& handler = MakeCurrentHandler();
    MakeCurrentMarker("video_mp4", "offline");
    spawner->SpawnLoadedAsset("first visit");
    // A copy of the Ref, since the deactivation clears CurrentLoaded() and the old object still
    // has to be watched.
    const Ref<BaseLoadedAsset> first = spawner->CurrentLoaded();
    ASSERT_TRUE(first);

    spawner->DeactivateCurrentLoaded();
    EXPECT_FALSE(spawner->CurrentLoaded());
    // In the same frame the object is on its way out: a new visit does not take it over.
    spawner->SpawnLoadedAsset("same frame");
    const Ref<BaseLoadedAsset> second = spawner->CurrentLoaded();
    ASSERT_TRUE(second);
    EXPECT_NE(second.TryGet(), first.TryGet());
    RunFrames(1);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);

    spawner->DeactivateCurrentLoaded();
    spawner->DeactivateCurrentLoaded();
    RunFrames(1);
    EXPECT_FALSE(second);
    EXPECT_FALSE(handler.asset) << "the handler's remembered object reads absent";
    spawner->SpawnLoadedAsset("third visit");
    EXPECT_TRUE(spawner->CurrentLoaded());
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

TEST_F(ContentSpawnerTest, UnsupportedTypeForceLosesTheHandlerAndMakesNothing) {
    TestHandler& handler = MakeCurrentHandler();
    // "video" is the beginning of both video_mp4 and video_alpha, so matching by prefix would make
    // an object here.
    MakeCurrentMarker("video", "online");
    const std::size_t objectsBefore = runtime->objectCount();

    spawner->SpawnLoadedAsset("test");

    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_EQ(runtime->objectCount(), objectsBefore);
    ASSERT_EQ(handler.losses.size(), 1u);
    EXPECT_EQ(handler.losses[0].location, "ContentSpawner SpawnLoaded()");
    EXPECT_EQ(handler.losses[0].errorMsg, "There's no support for type : video");
    EXPECT_FALSE(handler.losses[0].needCurrentMarkerData);
}

TEST_F(ContentSpawnerTest, TypesAreMatchedExactly) {
    // The recorder has to exist before the spawn to catch its error. No handler is set in this
    // test, so the trace is where the message can be checked.
    PanelTrace trace;
    MakeCurrentMarker("Video_MP4", "online");
    spawner->SpawnLoadedAsset("no handler");
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_TRUE(PanelTrace::HasError("There's no support for type : Video_MP4"));
}

TEST_F(ContentSpawnerTest, NothingHappensWithoutACurrentMarker) {
    // No marker is set here, so one left over from an earlier test would break this check; the
    // current marker must not survive its test.
    const std::size_t objectsBefore = runtime->objectCount();
    spawner->SpawnLoadedAsset("test");
    EXPECT_FALSE(spawner->CurrentLoaded());
    EXPECT_EQ(runtime->objectCount(), objectsBefore);
}

TEST_F(ContentSpawnerTest, ActivationWithoutContentNeverCallsBack) {
    PanelTrace trace;
    int activated = 0;
    spawner->ActivateCurrentLoaded([&] { ++activated; });
    // A caller gets no callback on this path, so one that waits for it would wait for good; the
    // error in the trace is the sign to look for.
    EXPECT_EQ(activated, 0);
    EXPECT_TRUE(
        PanelTrace::HasError("ContentSpawner ActivateCurrentLoaded currentLoaded is null!!"));
}

// The base's own activation: media started, callback once, loading display hidden, and the
// target's descendants listed depth first.
TEST_F(ContentSpawnerTest, DefaultActivationListsTheTargetDepthFirstThenCallsBack) {
    // With the plain base class as the model template, the base activation runs instead of a
    // bundle load. It finishes within the call, so the test can check the callback without running
    // a frame.
    spawner->loadModelPrefab = ContentTemplate<BaseLoadedAsset>("Plain");
    TestHandler& handler = MakeCurrentHandler();
    GameObject& a = GameObject::Create("A", &handler.transform());
    GameObject::Create("A1", &a.transform());
    GameObject::Create("A2", &a.transform());
    MakeCurrentMarker("3dmodel", "online");
    spawner->SpawnLoadedAsset("test");
    BaseLoadedAsset& asset = *spawner->CurrentLoaded();
    ASSERT_TRUE(LoadingImageShown(asset));

    int activated = 0;
    spawner->ActivateCurrentLoaded([&] { ++activated; });

    EXPECT_EQ(activated, 1);
    EXPECT_FALSE(LoadingImageShown(asset));
    EXPECT_FALSE(LoadingTextShown(asset));
    EXPECT_EQ(asset.Parent().TryGet(), &handler.gameObject());
    std::vector<std::string> names;
    for (const Ref<GameObject>& child : asset.listOfChildren) {
        names.push_back(child->name());
    }
    // The handler object itself is not listed. Depth first means that Plain and its whole loading
    // display come before A, although A is a direct child of the handler just like Target; breadth
    // first would start with Target, A.
    EXPECT_EQ(names, (std::vector<std::string>{"Target", "Plain", "LoadingCanvas", "Panel", "BG",
                                               "Icon", "Text", "Plane", "A", "A1", "A2"}));

    // Activated again, the list is rebuilt, not appended to.
    spawner->ActivateCurrentLoaded({});
    // Still 11 entries, where appending would give 22. The empty callback has to be accepted as
    // well.
    EXPECT_EQ(asset.listOfChildren.size(), names.size());
}

TEST_F(ContentSpawnerTest, ActivationWithoutHandlerListsTheContentItself) {
    spawner->loadModelPrefab = ContentTemplate<BaseLoadedAsset>("Plain");
    MakeCurrentMarker("3dmodel", "offline");
    spawner->SpawnLoadedAsset("test");
    BaseLoadedAsset& asset = *spawner->CurrentLoaded();
    EXPECT_EQ(asset.transform().parent(), nullptr);

    spawner->ActivateCurrentLoaded({});
    // Without a handler the content object is the root of its own list. The root is left out here
    // too, so the list starts with its first child, LoadingCanvas.
    EXPECT_EQ(asset.Parent().TryGet(), &asset.gameObject());
    ASSERT_FALSE(asset.listOfChildren.empty());
    EXPECT_EQ(asset.listOfChildren.front()->name(), "LoadingCanvas");
}

} // namespace
} // namespace lumora::test
