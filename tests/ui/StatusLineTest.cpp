/*
 * Checks two on-screen texts frame by frame under simulated time: a status line that can fade out,
 * and a label that shows the app version. The status tests register a resource template, let
 * StatusMessage::Instance() build the object from it, then drive it through Display and read back
 * alpha and text. The version tests build their small scene by hand, with or without a UserData
 * object, before any frame runs. In both, nothing advances until RunFrames or RunFor is called, so
 * the number and length of frames are part of what is checked.
 */
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "PanelTrace.h"
#include "context/UserData.h"
#include "platform/engine/Culture.h"
#include "platform/engine/Resources.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Time.h"
#include "states/VersionText.h"
#include "ui/StatusMessage.h"

namespace lumora::test {
namespace {

// The status line resource as a scene's resources hold it: a fading group and a label among
// the children of the object that carries the component.
Template StatusTemplate() {
    return Template{"StatusMessage", [](Transform* parent) -> GameObject& {
                        auto& root = GameObject::Create("StatusMessage", parent);
                        auto& group = GameObject::Create("Group", &root.transform());
                        group.AddComponent<CanvasGroup>();
                        GameObject::Create("Message", &group.transform()).AddComponent<Text>();
                        root.AddComponent<StatusMessage>();
                        return root;
                    }};
}

class StatusMessageTest : public EngineTest {
protected:
    // The template has to be registered before the first Instance() call, which builds from it.
    // The culture is fixed because expected texts such as "FadeOut: 0.5" are written with a
    // decimal point.
    StatusMessageTest() {
        Culture::SetCurrent(Culture::Invariant());
        Resources::Register("StatusMessage", StatusTemplate());
    }

    // Asks for the instance at each call instead of keeping a reference, since a scene load
    // destroys the object.
    StatusMessage& Line() {
        auto* line = StatusMessage::Instance();
        EXPECT_NE(line, nullptr);
        return *line;
    }
    float Alpha() { return Line().canvasGroup->alpha; }
    const std::string& Shown() { return Line().message->text; }
};

TEST_F(StatusMessageTest, InstanceIsMadeOnceAndAgainAfterItsSceneWent) {
    StatusMessage& first = Line();
    EXPECT_TRUE(first.initialized);
    EXPECT_FLOAT_EQ(Alpha(), 0.0f);
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(StatusMessage::Instance(), &first);

    // `first` dangles once the scene is gone, so the check needs a Ref, which turns false when its
    // object is destroyed.
    const Ref<StatusMessage> firstRef = first;
    SceneManager::RegisterScene("Next", [] {});
    SceneManager::LoadScene("Next");
    RunFrames(1);
    EXPECT_FALSE(firstRef);
    EXPECT_TRUE(StatusMessage::Instance());
}

TEST_F(StatusMessageTest, MissingResourceGivesNoStatusLine) {
    // Replaces the entry the fixture's constructor registered with an empty template.
    Resources::Register("StatusMessage", Template{});
    EXPECT_EQ(StatusMessage::Instance(), nullptr);
}

TEST_F(StatusMessageTest, FadingMessageHoldsOneSecondThenFadesOverElevenFrames) {
    Line().Display("Saved", true);
    EXPECT_FLOAT_EQ(Alpha(), 1.0f);
    struct Frame {
        double time;
        float alpha;
        std::string text;
    };
    std::vector<Frame> frames;
    // Must run past the hold, the ten steps and the clearing frame; the ASSERT_LT below stops the
    // test if it does not.
    for (int i = 0; i < 90; ++i) {
        RunFrames(1);
        frames.push_back({Time::timeAsDouble(), Alpha(), Shown()});
    }
    std::size_t firstFade = 0;
    // 0.95 lies midway between the full level and the first step of 0.9, so rounding cannot shift
    // the frame found.
    while (firstFade < frames.size() && frames[firstFade].alpha > 0.95f) {
        ++firstFade;
    }
    // Guards the unsigned index firstFade - 2 used below, which would wrap around for 0 or 1.
    ASSERT_GE(firstFade, 2u);
    ASSERT_LT(firstFade + 10, frames.size());
    // Level 1.0 is set on the first frame past the one-second hold, the next ten frames step
    // down by 0.1 to 0.0, and the frame after that clears the text.
    EXPECT_GE(frames[firstFade - 1].time + 1e-6, 1.0);
    // The frame before the hold ended. Times are compared with 1.0 directly, so no frame may run
    // before Display.
    EXPECT_LT(frames[firstFade - 2].time + 1e-6, 1.0);
    for (std::size_t i = 0; i < firstFade; ++i) {
        EXPECT_EQ(frames[i].text, "Saved");
    }
    // Step 0 expects 0.9 and step 9 expects 0.0, with the text still in place at zero alpha.
    for (int step = 0; step < 10; ++step) {
        EXPECT_NEAR(frames[firstFade + step].alpha, 0.9f - 0.1f * step, 1e-5) << step;
        EXPECT_EQ(frames[firstFade + step].text, "Saved") << step;
    }
    EXPECT_EQ(frames[firstFade + 10].text, "");
    EXPECT_FLOAT_EQ(frames.back().alpha, 0.0f);
    EXPECT_TRUE(Debug::HistoryContains("FadeOut: 1"));
    EXPECT_TRUE(Debug::HistoryContains("FadeOut: 0.5"));
    EXPECT_TRUE(Debug::HistoryContains("FadeOut: 0"));
}

TEST_F(StatusMessageTest, FadingMessageNeverReplacesAShownOne) {
    Line().Display("Recording", false);
    Line().Display("Saved", true);
    // Longer than the hold and fade together, so an accepted "Saved" would have changed both text
    // and alpha by now.
    RunFor(3.0);
    EXPECT_EQ(Shown(), "Recording");
    EXPECT_FLOAT_EQ(Alpha(), 1.0f);
}

TEST_F(StatusMessageTest, SteadyDisplayStopsARunningFade) {
    Line().Display("Saved", true);
    // Just past the one-second hold, so the fade has begun but not finished.
    RunFor(1.05);
    ASSERT_LT(Alpha(), 1.0f);
    Line().Display("", false);
    EXPECT_FLOAT_EQ(Alpha(), 0.0f);
    Line().Display("Uploading", false);
    // Outlasts what was left of the fade, whose last step would clear the text.
    RunFor(2.0);
    EXPECT_EQ(Shown(), "Uploading") << "the stopped fade must not clear the new text";
    EXPECT_FLOAT_EQ(Alpha(), 1.0f);
}

class VersionTextTest : public EngineTest {
protected:
    // Without user data the language is ignored. The placeholder text lets a test tell an
    // untouched label from an updated one.
    Text& MakeLabel(bool withUserData, LanguageSetting language = LanguageSetting::English) {
        BuildScope scope;
        if (withUserData) {
            auto settings = std::make_shared<AppSettings>();
            settings->appVersionNumber = 12;
            settings->LanguageSetting = language;
            auto& userData = GameObject::Create("UserData").AddComponent<UserData>();
            userData.userSettings = settings;
            userData.Initialize();
        }
        auto& panel = GameObject::Create("OptionPanel");
        auto& object = GameObject::Create("VersionText", &panel.transform());
        auto& label = object.AddComponent<Text>();
        label.text = "Version ?";
        object.AddComponent<VersionText>();
        return label;
    }

    PanelTrace trace;
};

TEST_F(VersionTextTest, ShowsTheAppVersionNumberShortlyAfterItIsEnabled) {
    Text& label = MakeLabel(true);
    // After 0.04 s the placeholder must still stand; the third frame, at 0.06 s, brings the
    // number.
    RunFrames(2, 0.02);
    EXPECT_EQ(label.text, "Version ?");
    RunFrames(1, 0.02);
    EXPECT_EQ(label.text, "Version 12");
    EXPECT_TRUE(PanelTrace::Has("OptionPanel VersionText shows version 12"));
}

TEST_F(VersionTextTest, ThaiModeShowsTheVersionInThai) {
    Text& label = MakeLabel(true, LanguageSetting::Thai);
    RunFrames(3, 0.02);
    EXPECT_EQ(label.text, "เวอร์ชัน 12");
}

TEST_F(VersionTextTest, WithoutUserContextReportsItAndKeepsTheLabel) {
    Text& label = MakeLabel(false);
    // Far beyond the 0.06 s the other tests need, so an unchanged label is not merely a late one.
    RunFor(0.5);
    EXPECT_EQ(label.text, "Version ?");
    EXPECT_TRUE(PanelTrace::HasError("There's no Userdata.Instance!!"));
}

} // namespace
} // namespace lumora::test
