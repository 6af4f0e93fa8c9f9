/*
 * Checks how a press on a printed button reaches the actions carried by a content's objects. The
 * usual test adds click-tos to the target and actions to children of the content, runs a frame,
 * then hands those children to Initialize, where a click-to finds its action by kind and id. From
 * then on, pressing the button changes the look of its plane and runs the bound action. Results
 * are read from materials, the objects acted on, traced events and recorded page openings. The
 * last test instead drives a handler that collects buttons by itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ContentTestSupport.h"
#include "EngineFixture.h"
#include "content/BaseClickTo.h"
#include "content/BaseVirtualClickTo.h"
#include "context/AppSettings.h"
#include "platform/ar/Trackable.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Trace.h"

namespace lumora::test {
namespace {

// An image target's object with one printed button, its virtual click-to of kind K, and a
// content whose objects are handed over as an activation would.
class VirtualButtonTest : public EngineTest {
protected:
    VirtualButtonTest() {
        // The two materials carry the same name; tests still tell them apart, because comparing
        // shared pointers compares addresses.
        settings->m_VirtualButtonDefault = std::make_shared<Material>("Unlit/Transparent");
        settings->m_VirtualButtonPressed = std::make_shared<Material>("Unlit/Transparent");
        UserData::UserSettings = settings;
        Application::SetPlatformHooks(
            {[this](const std::string& url) { opened.push_back(url); }, [this] { ++quits; }});
        Trace::SetSink([this](const TraceEvent& e) {
            if (e.name == "virtual_action") {
                actions.push_back(e);
            }
        });
        target = &GameObject::Create("Target");
        button = &GameObject::Create("Play", &target->transform()).AddComponent<VirtualButton>();
        button->VirtualButtonName = "Play";
        content = &GameObject::Create("Content");
    }
    // The hooks and the sink capture this fixture, so left installed they could write into it
    // after its end.
    ~VirtualButtonTest() override {
        Trace::SetSink({});
        Application::SetPlatformHooks({});
    }

    // Every click-to made here points at the fixture's one button and differs by kind and id. No
    // action is bound until Initialize.
    template <class K> K& ClickTo(int id) {
        auto& clickTo = target->AddComponent<K>();
        clickTo.targetVirtualButton = *button;
        clickTo.buttonID = id;
        return clickTo;
    }
    // An object of the content carrying the given actions.
    template <class A> A& Action(const std::string& name, int id) {
        // A child that already exists is reused, so two calls with the same name stack two actions
        // on one object, in call order.
        Transform* existing = content->transform().Find(name);
        GameObject& holder =
            existing ? existing->gameObject() : GameObject::Create(name, &content->transform());
        auto& action = holder.AddComponent<A>();
        action.buttonID = id;
        return action;
    }
    // Takes the direct children at the moment of the call, so an action's object must exist by
    // then. Callers keep the result in a local because Initialize takes its address.
    std::vector<Ref<GameObject>> Children() const {
        std::vector<Ref<GameObject>> out;
        for (Transform* child : content->transform().children()) {
            out.emplace_back(child->gameObject());
        }
        return out;
    }
    void Press(bool pressed) {
        button->ApplyPressed(pressed);
        RunFrames(1);
    }
    // Gives null when there is no plane, so a comparison with a material then fails instead of
    // reading through a null renderer.
    std::shared_ptr<Material> Look(const BaseVirtualClickTo& clickTo) const {
        MeshRenderer* renderer = clickTo.ButtonRenderer();
        return renderer ? renderer->material() : nullptr;
    }

    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>();
    GameObject* target = nullptr;
    VirtualButton* button = nullptr;
    GameObject* content = nullptr;
    std::vector<std::string> opened;
    int quits = 0;
    std::vector<TraceEvent> actions;
};

TEST_F(VirtualButtonTest, EachClickToBindsTheFirstActionOfItsKindWithItsOwnId) {
    auto& one = Action<SubToDisableObj>("A", 1);
    auto& two = Action<SubToDisableObj>("B", 2);
    // A part with two actions of one kind counts only with the first.
    Action<SubToDisableObj>("C", 4);
    Action<SubToDisableObj>("C", 3);
    Action<SubToEnableObj>("D", 2); // another kind with the same id
    // Added in the order 2, 1, 3 while the actions stand as 1, 2, so binding by position instead
    // of id would show up as a swap.
    auto& byTwo = ClickTo<VirtualClickToDisableObj>(2);
    auto& byOne = ClickTo<VirtualClickToDisableObj>(1);
    auto& byThree = ClickTo<VirtualClickToDisableObj>(3);
    RunFrames(1);
    const auto children = Children();
    for (BaseVirtualClickTo* clickTo : target->GetComponents<BaseVirtualClickTo>()) {
        clickTo->Initialize(&children);
    }
    EXPECT_EQ(byTwo.subToDisableObj.TryGet(), &two);
    EXPECT_EQ(byOne.subToDisableObj.TryGet(), &one);
    // Id 3 exists only on C, behind the action with id 4 that counts for that object, so nothing
    // is found.
    EXPECT_FALSE(byThree.HasAction());
}

TEST_F(VirtualButtonTest, PressAndReleaseSwitchThePlanesLookOnceEachAndRunTheActionOnce) {
    GameObject& banner = GameObject::Create("Banner", &content->transform());
    Action<SubToDisableObj>("Hider", 5).disableObjs = {banner};
    auto& clickTo = ClickTo<VirtualClickToDisableObj>(5);
    RunFrames(1);
    const auto children = Children();
    clickTo.Initialize(&children);
    ASSERT_NE(clickTo.ButtonRenderer(), nullptr);
    const auto& mesh = *button->GetComponent<MeshFilter>()->mesh;
    EXPECT_EQ(mesh.name, "VBPlane");
    EXPECT_EQ(mesh.vertices.size(), 4u);
    // The two triangles share the edge between corners 1 and 2; the order of their corners decides
    // which side they face.
    EXPECT_EQ(mesh.triangles, (std::vector<int>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(mesh.normals[0], Vector3(0, 1, 0)); // facing out of the print
    EXPECT_EQ(Look(clickTo), settings->m_VirtualButtonDefault);

    Press(true);
    EXPECT_EQ(Look(clickTo), settings->m_VirtualButtonPressed);
    EXPECT_FALSE(banner.activeSelf());
    Press(true); // still covered: no second press
    Press(false);
    EXPECT_EQ(Look(clickTo), settings->m_VirtualButtonDefault);
    EXPECT_FALSE(banner.activeSelf()); // releasing changes nothing else
    EXPECT_EQ(actions.size(), 1u);

    // The marker lost while the button is covered: back to the default look.
    Press(true);
    // No release is applied to the button here, so the look has to come back through this call
    // alone.
    clickTo.ForceRelease();
    EXPECT_EQ(Look(clickTo), settings->m_VirtualButtonDefault);
}

TEST_F(VirtualButtonTest, PressesRunNothingBeforeActivationWithoutTheirActionOrAfterTheContent) {
    GameObject& banner = GameObject::Create("Banner", &content->transform());
    Action<SubToEnableObj>("Shower", 1).enableObjs = {banner};
    banner.SetActive(false);
    auto& clickTo = ClickTo<VirtualClickToEnableObj>(1);
    RunFrames(1);
    Press(true); // not activated yet: no plane, no action
    Press(false);
    EXPECT_EQ(clickTo.ButtonRenderer(), nullptr);
    EXPECT_FALSE(banner.activeSelf());

    const std::vector<Ref<GameObject>> nothing;
    clickTo.Initialize(&nothing); // content without the action
    // Cleared after Initialize, so the message found below must come from the press.
    Debug::ClearHistory();
    Press(true);
    EXPECT_EQ(Look(clickTo), settings->m_VirtualButtonPressed);
    EXPECT_TRUE(Debug::HistoryContains("no action with button id 1"));
    Press(false);

    const auto children = Children();
    // Initialised a second time, now with the object that carries id 1, so there is a link to lose
    // when the content is destroyed.
    clickTo.Initialize(&children);
    Object::Destroy(*content); // the content goes: the link reads as none
    RunFrames(1);
    Press(true);
    EXPECT_FALSE(clickTo.HasAction());
    EXPECT_TRUE(actions.empty());
}

TEST_F(VirtualButtonTest, PressesOnATargetOutOfViewRunNothing) {
    // Without a status applied this counts as out of view. The other tests put no trackable on the
    // target, and their presses work.
    auto& trackable = target->AddComponent<TrackedImage>();
    GameObject& banner = GameObject::Create("Banner", &content->transform());
    Action<SubToDisableObj>("Hider", 1).disableObjs = {banner};
    auto& clickTo = ClickTo<VirtualClickToDisableObj>(1);
    RunFrames(1);
    const auto children = Children();
    clickTo.Initialize(&children);
    Press(true); // lost, or its content locked to the screen
    EXPECT_EQ(Look(clickTo), settings->m_VirtualButtonDefault);
    EXPECT_TRUE(banner.activeSelf());
    // The release is needed: a button still covered would not count as pressed again once the
    // target is tracked.
    Press(false);
    trackable.ApplyStatus(TrackingStatus::Tracked);
    Press(true);
    EXPECT_FALSE(banner.activeSelf());
}

TEST_F(VirtualButtonTest, AWebButtonOpensItsPageASecondLaterAndEndsTheApplication) {
    Action<SubToWeb>("Link", 2).url = "https://example.org/printed";
    auto& clickTo = ClickTo<VirtualClickToWeb>(2);
    RunFrames(1);
    const auto children = Children();
    clickTo.Initialize(&children);
    Press(true);
    // 0.9 and then 0.2 seconds bracket the delay of one second: nothing at 0.9, the page at 1.1.
    RunFor(0.9);
    EXPECT_TRUE(opened.empty());
    RunFor(0.2);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/printed"});
    EXPECT_EQ(quits, 1);

    // The content gone within the second: nothing opens.
    clickTo.Initialize(&children);
    Press(false);
    Press(true);
    // Destroyed while the wait is running, so a check made only at the moment of the press would
    // not be enough.
    Object::Destroy(*content);
    RunFor(1.2);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(VirtualButtonTest, VideoButtonsPlayANamedOrADrawnVideoOfTheCurrentMarker) {
    auto named = MakeVideo(3, (dir.path() / "three.mp4").string());
    auto drawn = MakeVideo(8, (dir.path() / "eight.mp4").string());
    MakeCurrentMarker("3dmodel_video", "offline",
                      {MakeVideoSet("clips", {named}), MakeVideoSet("mix", {drawn})});
    auto& screen = MakeSurface("Screen", &content->transform(), PlayerKind::Scripted);
    auto& play = Action<SubToPlayVideo>("Actions", 1);
    play.videoPlaylistName = "clips";
    play.videoID = 3;
    play.videoPlayerControl = screen;
    auto& random = Action<SubToRandomVideo>("Actions", 2);
    // The playlist mix holds a single video, so the random draw can only give that one.
    random.videoPlaylistName = "mix";
    random.videoPlayerControl = screen;
    auto& playButton = ClickTo<VirtualClickToPlayVideo>(1);
    GameObject& other = GameObject::Create("Random", &target->transform());
    auto& randomButton = target->AddComponent<VirtualClickToRandomVideo>();
    // A button of its own, so the press on Play does not also start the random video.
    randomButton.targetVirtualButton = other.AddComponent<VirtualButton>();
    randomButton.buttonID = 2;
    RunFrames(1);
    const auto children = Children();
    playButton.Initialize(&children);
    randomButton.Initialize(&children);

    Press(true);
    EXPECT_EQ(screen._videoData, named);
    other.GetComponent<VirtualButton>()->ApplyPressed(true);
    EXPECT_EQ(screen._videoData, drawn);
    ASSERT_EQ(actions.size(), 2u);
}

TEST_F(VirtualButtonTest, AnAnimationButtonFiresItsTriggerAndSetsTheAnimationId) {
    GameObject& rig = GameObject::Create("Rig", &content->transform());
    auto& animator = rig.AddComponent<Animator>();
    animator.setEnabled(false); // nothing consumes the trigger before it is looked at
    auto& other = rig.AddComponent<ChangeAnimatorFloat>();
    auto& second = GameObject::Create("Second", &content->transform()).AddComponent<Animator>();
    // The component sits on the rig but drives the second animator, so the id has to arrive twice:
    // once directly and once through this reference.
    other.animator = second;
    auto& change = Action<SubToChangeAnim>("Changer", 6);
    change.targetAnimator = animator;
    change.animationName = "Jump";
    change.changeAnimatorFloat = other;
    change.animID = 3;
    auto& clickTo = ClickTo<VirtualClickToChangeAnim>(6);
    RunFrames(1);
    const auto children = Children();
    clickTo.Initialize(&children);
    button->ApplyPressed(true);
    EXPECT_TRUE(animator.IsTriggerSet("Jump"));
    EXPECT_EQ(animator.GetFloat("AnimID"), 3.0f);
    EXPECT_EQ(second.GetFloat("AnimID"), 3.0f);
}

TEST_F(VirtualButtonTest, TheButtonsLabelShowsItsNameAndId) {
    auto& label = GameObject::Create("Label", &button->transform()).AddComponent<Text>();
    // The name and the click-to's id join to Play_2. No Initialize is called, so the label needs
    // no content.
    ClickTo<VirtualClickToChangeAnim>(2);
    RunFrames(1);
    EXPECT_EQ(label.text, "Play_2");
}

// Counts the notices, so that a test can tell one from none or from a repeated one.
class CountingReceiver : public Component, public IVirtualButtonReceiver {
public:
    int pressed = 0;
    int released = 0;
    void HandleVirtualButtonPressed() override { ++pressed; }
    void HandleVirtualButtonReleased() override { ++released; }
};

TEST_F(VirtualButtonTest, TheStandAloneHandlerSwitchesEveryLookAndTellsItsReceiversLater) {
    GameObject& board = GameObject::Create("Board");
    std::vector<VirtualButton*> buttons;
    for (const char* name : {"Left", "Right"}) {
        GameObject& object = GameObject::Create(name, &board.transform());
        object.AddComponent<MeshRenderer>();
        buttons.push_back(&object.AddComponent<VirtualButton>());
    }
    GameObject& cubeObject = GameObject::Create("Cube", &board.transform());
    auto& cube = cubeObject.AddComponent<Cube>();
    cube.animator = cubeObject.AddComponent<Animator>();
    auto& receiver = cubeObject.AddComponent<CountingReceiver>();
    auto& handler = board.AddComponent<VirtualButtonEventHandler>(); // collects as it wakes
    // Set after the handler has woken, so these values have to be read when a button event comes,
    // not while waking.
    handler.m_VirtualButtonDefault = settings->m_VirtualButtonDefault;
    handler.m_VirtualButtonPressed = settings->m_VirtualButtonPressed;
    handler.m_ButtonReleaseTimeDelay = 0.5f;
    ASSERT_EQ(handler.virtualButtonBehaviours.size(), 2u);

    // Only the right button is pressed, yet both looks must change.
    buttons[1]->ApplyPressed(true);
    for (VirtualButton* b : buttons) {
        EXPECT_EQ(b->GetComponent<MeshRenderer>()->material(), settings->m_VirtualButtonPressed);
    }
    EXPECT_EQ(receiver.pressed, 1);
    const float id = cube.animator->GetFloat("AnimID");
    EXPECT_TRUE(id == 1.0f || id == 2.0f) << id;
    buttons[1]->ApplyPressed(false);
    EXPECT_EQ(buttons[0]->GetComponent<MeshRenderer>()->material(),
              settings->m_VirtualButtonDefault);
    // The look went back at once, but the notice waits the 0.5 seconds: none at 0.4, one at 0.6.
    RunFor(0.4);
    EXPECT_EQ(receiver.released, 0);
    RunFor(0.2);
    EXPECT_EQ(receiver.released, 1);
}

} // namespace
} // namespace lumora::test
