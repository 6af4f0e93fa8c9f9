/*
 * Puts parts of a model in front of a camera, taps them with simulated touches and checks what the
 * click components on them do. The fixture redirects opened pages and trace events into its own
 * lists; Part() places a part, Tap() sends the touch where that part appears on screen, and
 * Actions() counts the recorded clicks. A frame has to run after the parts are set up and before
 * the first tap. The last test needs no camera, since it calls the click handler and toggles
 * objects directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ContentTestSupport.h"
#include "EngineFixture.h"
#include "content/BaseClickTo.h"
#include "content/ContentMediaControl.h"
#include "platform/engine/Application.h"
#include "platform/engine/Input.h"
#include "platform/engine/Physics.h"
#include "platform/engine/Trace.h"

namespace lumora::test {
namespace {

// A model's parts in front of the main camera, tapped where a finger would tap them.
class ClickToTest : public EngineTest {
protected:
    ClickToTest() {
        Application::SetPlatformHooks(
            {[this](const std::string& url) { opened.push_back(url); }, {}});
        Trace::SetSink([this](const TraceEvent& e) { events.push_back(e); });
        auto& cameraObject = GameObject::Create("Camera");
        cameraObject.tag = "MainCamera";
        cameraObject.AddComponent<Camera>();
        Screen::SetSize(1000, 1000);
        model = &GameObject::Create("Model");
    }
    ~ClickToTest() override {
        // The hook and the sink both capture this fixture. This body runs before opened and events
        // are destroyed and before EngineTest's own teardown, so no late event can be written into
        // a list that is gone.
        Trace::SetSink({});
        Application::SetPlatformHooks({});
    }

    // A part of the model at x across, 5 ahead, with a collider unless told otherwise.
    GameObject& Part(const std::string& name, float x, bool collider = true) {
        GameObject& part = GameObject::Create(name, &model->transform());
        part.transform().setPosition({x, 0.0f, 5.0f});
        if (collider) {
            part.AddComponent<BoxCollider>();
        }
        return part;
    }
    void Tap(GameObject& part) {
        // The point follows from the part's world position, so moving a part needs no new screen
        // coordinates. Began and Ended get one frame each at the same point; without the frame
        // between them, the second call would replace the first before anything saw it.
        const Vector2 at(Camera::main()->WorldToScreenPoint(part.transform().position()));
        Input::SetTouches({Touch{0, at, {}, 0.0f, 1, TouchPhase::Began}});
        RunFrames(1);
        Input::SetTouches({Touch{0, at, {}, 0.0f, 1, TouchPhase::Ended}});
        RunFrames(1);
    }
    int Actions(const std::string& kind) const {
        int n = 0;
        for (const auto& e : events) {
            for (const auto& [key, value] : e.fields) {
                // The comparison yields 0 or 1, so a click_action event adds 1 when its kind field
                // matches. Events pile up over the whole test, so the count covers all taps so
                // far.
                n += e.name == "click_action" && key == "kind" && value == TraceValue{kind};
            }
        }
        return n;
    }

    GameObject* model = nullptr;
    std::vector<std::string> opened;
    std::vector<TraceEvent> events;
};

TEST_F(ClickToTest, TapsShowAndHidePartsOpenPagesAndSwitchAnimations) {
    GameObject& banner = GameObject::Create("Banner", &model->transform());
    GameObject& hidden = GameObject::Create("Hidden", &model->transform());
    hidden.SetActive(false);
    auto& hide = Part("Hide", -1.5f).AddComponent<ClickToDisableObj>();
    hide.disableObj = {banner, Ref<GameObject>{}}; // a missing entry is passed over
    auto& show = Part("Show", -0.5f).AddComponent<ClickToEnableObj>();
    show.enableObjs = {hidden};
    auto& web = Part("Link", 0.5f).AddComponent<ClickToWeb>();
    web.url = "https://example.org/page";
    auto& animator = model->AddComponent<Animator>();
    GameObject& changer = Part("Wave", 1.5f);
    auto& floatChanger = changer.AddComponent<ChangeAnimatorFloat>();
    floatChanger.animator = animator;
    auto& wave = changer.AddComponent<ChangeAnimButton>();
    // The button is given the float changer, not the animator; its animID of 2 has to arrive there
    // as the float AnimID, 2.0.
    wave.changeAnimatorFloat = floatChanger;
    wave.animID = 2;
    RunFrames(1);

    Tap(hide.gameObject());
    EXPECT_FALSE(banner.activeSelf());
    Tap(show.gameObject());
    EXPECT_TRUE(hidden.activeSelf());
    Tap(web.gameObject());
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/page"});
    Tap(changer);
    EXPECT_EQ(animator.GetFloat("AnimID"), 2.0f);
    for (const char* kind :
         {"ClickToDisableObj", "ClickToEnableObj", "ClickToWeb", "ChangeAnimButton"}) {
        EXPECT_EQ(Actions(kind), 1) << kind;
    }
}

TEST_F(ClickToTest, APartWhoseColliderAppearsLateIsTappableFromTheNextFrame) {
    GameObject& link = Part("Link", 0.0f, false);
    link.AddComponent<ClickToWeb>().url = "https://example.org/late";
    RunFrames(2);
    Tap(link);
    EXPECT_TRUE(opened.empty());
    link.AddComponent<BoxCollider>();
    // The new collider counts from the next frame on. One opened page in the end also shows that
    // the earlier tap was not kept for later.
    RunFrames(1);
    Tap(link);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ClickToTest, StopAllActionsReachEveryMediumOfTheRegistry) {
    auto& media = model->AddComponent<ContentMediaControl>();
    std::vector<ScriptedMediaPlayer*> players;
    std::vector<AudioSource*> sources;
    std::vector<Animator*> animators;
    // Two of each medium, so that an action that stops only the first one found fails the test.
    for (int i = 0; i < 2; ++i) {
        auto& surface =
            MakeSurface("Surface" + std::to_string(i), &model->transform(), PlayerKind::Scripted);
        players.push_back(surface.GetComponent<ScriptedMediaPlayer>());
        surface.videoPlayer = players.back();
        auto& holder = GameObject::Create("Media" + std::to_string(i), &model->transform());
        sources.push_back(&holder.AddComponent<AudioSource>());
        animators.push_back(&holder.AddComponent<Animator>());
    }
    // The test never hands the media to the registry itself, so Initialize() has to come after the
    // players, sources and animators exist.
    media.Initialize(Ref<Text>{});
    for (int i = 0; i < 2; ++i) {
        auto* player = players[static_cast<std::size_t>(i)];
        player->OpenMedia("clip.mp4", true);
        sources[static_cast<std::size_t>(i)]->Play();
    }
    RunFrames(2);
    for (auto* player : players) {
        ASSERT_TRUE(player->IsPlaying());
    }
    GameObject& stops = Part("Stops", 0.0f);
    GameObject& animation = Part("Animation", -1.0f);
    animation.AddComponent<ClickToStopAllAnimation>();
    GameObject& audio = Part("Audio", 1.0f);
    audio.AddComponent<ClickToStopAllAudio>();
    stops.AddComponent<ClickToStopAllVideo>();
    RunFrames(1);

    // Confirms that everything runs before the taps; otherwise the checks for stopped media would
    // prove nothing.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sources[static_cast<std::size_t>(i)]->isPlaying());
        ASSERT_TRUE(animators[static_cast<std::size_t>(i)]->enabled());
    }
    Tap(stops);
    Tap(animation);
    Tap(audio);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(players[static_cast<std::size_t>(i)]->IsPlaying());
        EXPECT_FALSE(sources[static_cast<std::size_t>(i)]->isPlaying());
        EXPECT_FALSE(animators[static_cast<std::size_t>(i)]->enabled());
    }
    // A model without audio: the stop-all-audio tap stops nothing and raises nothing.
    for (AudioSource* source : sources) {
        Object::Destroy(*source);
    }
    RunFrames(1);
    Tap(audio);
    // The 2 includes the tap that found no audio: the action is recorded even when there is
    // nothing to stop.
    EXPECT_EQ(Actions("ClickToStopAllAudio"), 2);
    EXPECT_EQ(runtime->exceptionCount(), 0);
}

TEST_F(ClickToTest, VideoTapsPlayTheNamedOrADrawnVideoOfTheMarkersSet) {
    auto first = MakeVideo(1, (dir.path() / "one.mp4").string());
    auto second = MakeVideo(2, (dir.path() / "two.mp4").string());
    auto only = MakeVideo(7, (dir.path() / "seven.mp4").string());
    MakeCurrentMarker("3dmodel_video", "offline",
                      {MakeVideoSet("clips", {first, second}), MakeVideoSet("single", {only})});
    auto& screen = MakeSurface("Screen", &model->transform(), PlayerKind::Scripted);
    auto& next = Part("Next", -1.0f).AddComponent<ClickToPlayVideo>();
    next.videoSetName = "clips";
    // Video 2 is the second of its set, so a lookup that ignores the ID and takes the first one
    // fails.
    next.videoID = 2;
    // All three parts drive the same screen, so its _videoData shows which tap last had an effect.
    next.videoPlayerControl = screen;
    auto& missing = Part("Missing", 0.0f).AddComponent<ClickToPlayVideo>();
    missing.videoSetName = "clips";
    missing.videoID = 9;
    missing.videoPlayerControl = screen;
    auto& random = Part("Random", 1.0f).AddComponent<ClickToRandomVideo>();
    random.videoSetName = "single";
    random.videoPlayerControl = screen;
    RunFrames(1);

    Tap(next.gameObject());
    EXPECT_EQ(screen._videoData, second);
    EXPECT_EQ(next.videoData, second);
    Tap(missing.gameObject()); // no such video: the current one goes on
    EXPECT_EQ(screen._videoData, second);
    Tap(random.gameObject());
    Tap(random.gameObject()); // one pair: the same video each draw
    EXPECT_EQ(screen._videoData, only);
    EXPECT_EQ(random.videoData, only);

    next.videoSetName = "nothing"; // a set the marker lacks plays nothing
    Tap(next.gameObject());
    EXPECT_EQ(screen._videoData, only);
    // Three taps went to ClickToPlayVideo parts and two actions are expected, so not every tap is
    // recorded.
    EXPECT_EQ(Actions("ClickToPlayVideo"), 2);
}

TEST_F(ClickToTest, UIClicksHideTheirTargetAndEnablingShowsOne) {
    GameObject& panel = GameObject::Create("Panel");
    auto& touch = GameObject::Create("Close").AddComponent<TouchToDisable>();
    touch.targetGameobj = panel;
    touch.OnPointerClick(PointerEventData{});
    EXPECT_FALSE(panel.activeSelf());
    touch.OnPointerClick(PointerEventData{}); // already hidden: nothing changes
    EXPECT_FALSE(panel.activeSelf());

    GameObject& opener = GameObject::Create("Opener");
    // Inactive before the component is added, so that TargetEnable is not enabled at once and the
    // panel stays hidden until the object is switched on.
    opener.SetActive(false);
    opener.AddComponent<TargetEnable>().target = panel;
    EXPECT_FALSE(panel.activeSelf());
    opener.SetActive(true);
    EXPECT_TRUE(panel.activeSelf());
}

} // namespace
} // namespace lumora::test
