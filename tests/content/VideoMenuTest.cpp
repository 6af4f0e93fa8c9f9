/*
 * Checks a touchable menu part that starts a video named by set and ID, and swaps its two menus
 * when tapped. The fixture supplies a screen, a camera and a marker with two video sets; MakeModel
 * builds the part, its menus and a scripted surface by hand. The control picks its video once
 * frames run, so a frame must pass before videoData or the player's opened sources are read.
 */
#include <gtest/gtest.h>

#include "ContentTestSupport.h"
#include "EngineFixture.h"
#include "content/MultiVideoChoiceController.h"
#include "content/ToRandomMenuControl.h"
#include "platform/engine/Application.h"
#include "platform/engine/Input.h"
#include "platform/engine/Physics.h"
#include "platform/engine/Rendering.h"

namespace lumora::test {
namespace {

class VideoMenuTest : public EngineTest {
protected:
    VideoMenuTest() {
        // On this screen the part straight ahead of the camera covers the middle, (100, 100),
        // while (10, 10) lies beside it.
        Screen::SetSize(200, 200);
        GameObject& camera = GameObject::Create("Camera");
        camera.tag = "MainCamera";
        camera.AddComponent<Camera>();
        MakeCurrentMarker("3dmodel_video", "offline",
                          {MakeVideoSet("base", {MakeVideo(1, "", "http://127.0.0.1:9/1.mp4"),
                                                 MakeVideo(2, "", "http://127.0.0.1:9/2.mp4")}),
                           MakeVideoSet("random", {MakeVideo(5, "", "http://127.0.0.1:9/5.mp4"),
                                                   MakeVideo(6, "", "http://127.0.0.1:9/6.mp4")})});
    }

    // A hand-built content model: a touchable part in front of the camera with its two menus
    // and a video surface.
    ToRandomMenuControl& MakeModel(const std::string& setName, int id) {
        BuildScope scope;
        GameObject& model = GameObject::Create("Model");
        GameObject& part = GameObject::Create("RandomButton", &model.transform());
        part.transform().setLocalPosition({0.0f, 0.0f, 5.0f});
        part.AddComponent<BoxCollider>();
        auto& control = part.AddComponent<ToRandomMenuControl>();
        control.StartVideoSetName = setName;
        control.StartvideoID = id;
        control.baseMenu = GameObject::Create("BaseMenu", &model.transform());
        control.randomMenu = GameObject::Create("RandomMenu", &model.transform());
        control.randomMenu->SetActive(false);
        control.videoPlayerControl =
            MakeSurface("Screen", &model.transform(), PlayerKind::Scripted);
        return control;
    }

    // A finger down at one point and up at another, a frame each.
    void Tap(Vector2 down, Vector2 up) {
        Touch t;
        t.position = down;
        Input::SetTouches({t});
        // Without a frame here the release would overwrite the press before the control saw it.
        RunFrames(1);
        t.phase = TouchPhase::Ended;
        t.position = up;
        Input::SetTouches({t});
        RunFrames(1);
    }

    static const std::vector<std::string>& Opened(const ToRandomMenuControl& control) {
        // Refers into the scripted player, so it is good only while the surface exists.
        return control.videoPlayerControl->gameObject()
            .GetComponent<ScriptedMediaPlayer>()
            ->openedSources;
    }
};

TEST_F(VideoMenuTest, StartsItsNamedVideoAndATapSwapsTheMenus) {
    // Video 6 is second in the second set, so neither a first-video nor a first-set default could
    // pass.
    auto& control = MakeModel("random", 6);
    RunFrames(2);
    ASSERT_TRUE(control.videoData);
    EXPECT_EQ(control.videoData->ID, 6);
    ASSERT_FALSE(Opened(control).empty());
    EXPECT_EQ(Opened(control).back(), "http://127.0.0.1:9/6.mp4");

    Tap({10, 10}, {100, 100}); // pressed beside the part: no tap
    EXPECT_TRUE(control.baseMenu->activeSelf());
    Tap({100, 100}, {10, 10}); // released beside it: no tap either
    EXPECT_TRUE(control.baseMenu->activeSelf());
    // The finger may move a little: both points still hit the part.
    Tap({100, 100}, {102, 101});
    EXPECT_FALSE(control.baseMenu->activeSelf());
    EXPECT_TRUE(control.randomMenu->activeSelf());
}

TEST_F(VideoMenuTest, StartVideosFallBackToTheFirstVideoOfTheFirstSet) {
    // IDs 6 and 5 do exist in "random", but an empty or unknown set name must not find them there;
    // 9 is missing from a set that exists.
    for (const auto& [setName, id] :
         {std::pair<std::string, int>{"", 6}, {"random", 9}, {"nothing", 5}}) {
        auto& control = MakeModel(setName, id);
        RunFrames(1);
        ASSERT_TRUE(control.videoData) << setName;
        EXPECT_EQ(control.videoData->ID, 1) << setName << " " << id;
        auto& choice = control.gameObject().AddComponent<MultiVideoChoiceController>();
        choice.startVideoSetName = setName;
        choice.startVideoID = id;
        EXPECT_EQ(choice.GetTargetBaseVideo()->ID, 1) << setName << " " << id;
        // Removes the whole model, so the next round starts without this part.
        Object::Destroy(control.transform().parent()->gameObject());
        RunFrames(1);
    }
    // Without video sets there is nothing to start.
    MakeCurrentMarker("3dmodel_video", "offline");
    // The marker has to be replaced before the model is built, since the control chooses its video
    // at the start.
    auto& control = MakeModel("", 0);
    RunFrames(1);
    EXPECT_FALSE(control.videoData);
    EXPECT_FALSE(
        control.gameObject().AddComponent<MultiVideoChoiceController>().GetTargetBaseVideo());
}

} // namespace
} // namespace lumora::test
