/*
 * Checks that JSON scenarios are rejected with a useful message when malformed, and that
 * well-formed ones drive a small scene the way a person would. Parsing reports a mistake by
 * throwing, while a running scenario reports it through a Failed status and the text in error().
 * The run tests build objects in code, then alternate one engine frame with one Advance call.
 * Events emitted during a frame go through the trace sink into a recorder, and Advance gets that
 * same recorder, which is how steps that wait for an event can see it. Touch steps also need a
 * PointerInput, which has to begin its frame before the engine runs one.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "AudioSetup.h"
#include "EngineFixture.h"
#include "Scenario.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/ar/cloud/ScriptedCloudRecognition.h"
#include "platform/audio/AudioClipLoader.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Input.h"
#include "platform/engine/Physics.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Time.h"
#include "platform/engine/Trace.h"
#include "platform/engine/UI.h"
#include "platform/render/PointerInput.h"
#include "platform/render/UIEventSystem.h"

namespace lumora::test {
namespace {

using app::Scenario;
using app::ScenarioError;
using app::TraceRecorder;

// A malformed scenario and a piece of the message it must produce. The piece is matched as a
// substring, so the rest of the wording can change without breaking the case.
struct BadCase {
    const char* text;
    const char* mentions;
};

class ScenarioParseTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScenarioParseTest, BadScenariosNameTheStep) {
    try {
        Scenario::Parse(GetParam().text);
        // FAIL returns from the test, so reaching it means Parse accepted the bad text. An
        // exception of an unrelated type is not caught below and fails the test as well.
        FAIL() << "accepted " << GetParam().text;
    } catch (const ScenarioError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().mentions), std::string::npos)
            << error.what();
    }
}

// The second case pins the form of the message: steps count from 1, and the step is printed back
// without spaces, so {"jump": 2} as second element reads step 2 {"jump":2}. Several cases pair a
// valid action with a key that does not belong to it, such as "speed" on "show", to show that
// extra keys are refused and not ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioParseTest,
    ::testing::Values(
        BadCase{R"({"wait": 1})", "JSON array"},
        BadCase{R"([{"wait": 1}, {"jump": 2}])", "step 2 {\"jump\":2}: unknown step"},
        BadCase{R"([{"wait": -1}])", "bad value for \"wait\""},
        BadCase{R"([{"frames": 1.5}])", "bad value for \"frames\""},
        BadCase{R"([{"press": ""}])", "bad value for \"press\""},
        BadCase{R"([{"wait": 1, "frames": 2}])", "one action per step"},
        BadCase{R"([{"wait": 1, "state": "x"}])", "unknown key \"state\""},
        BadCase{R"([{"until": "x", "timeout": 0}])", "\"timeout\""},
        BadCase{R"([{"quit": false}])", "bad value for \"quit\""},
        BadCase{R"([3])", "a step is a JSON object"},
        BadCase{R"([{"target": "poster", "status": "gone"}])", "bad value for \"status\""},
        BadCase{R"([{"target": "poster"}])", "\"status\" is missing"},
        BadCase{R"([{"target": 3, "status": "tracked"}])", "bad value for \"target\""},
        BadCase{R"([{"until": "x", "since": "then"}])", "bad value for \"since\""},
        BadCase{R"([{"virtual_button": "Play"}])", "\"pressed\" is missing"},
        BadCase{R"([{"virtual_button": "Play", "pressed": "yes"}])", "bad value for \"pressed\""},
        BadCase{R"([{"show": ""}])", "bad value for \"show\""},
        BadCase{R"([{"show": "poster", "motion": "spin"}])", "\"motion\" is still, approach"},
        BadCase{R"([{"show": "poster", "motion": 2}])", "\"motion\" is still, approach"},
        BadCase{R"([{"show": "poster", "speed": 2}])", "unknown key \"speed\""},
        BadCase{R"([{"cover": true}])", "bad value for \"cover\""},
        BadCase{R"([{"uncover": false}])", "bad value for \"uncover\""},
        BadCase{R"([{"hide": "poster"}])", "bad value for \"hide\""},
        BadCase{R"([{"show": "poster", "hide": true}])", "one action per step"},
        BadCase{R"([{"sound": 1}])", "bad value for \"sound\""},
        BadCase{R"([{"cloud": "billboard"}])", "\"status\" is missing"},
        BadCase{R"([{"cloud": "billboard", "status": "seen"}])", "bad value for \"status\""},
        BadCase{R"([{"cloud_service": "off"}])", "bad value for \"cloud_service\""},
        BadCase{R"([{"slide": "Downscale"}])", "\"value\" is missing"},
        BadCase{R"([{"slide": "Downscale", "value": 1.5}])", "bad value for \"value\""},
        BadCase{R"([{"back": false}])", "bad value for \"back\""},
        BadCase{R"([{"tap": [1]}])", "bad value for \"tap\""},
        BadCase{R"([{"tap": [1, 2], "seconds": 1}])", "\"seconds\""},
        BadCase{R"([{"drag": [[0, 0]], "seconds": 0.5}])", "bad value for \"drag\""},
        BadCase{R"([{"pinch": 0}])", "bad value for \"pinch\""},
        BadCase{R"([{"pinch": 1.5, "seconds": -1}])", "\"seconds\""},
        BadCase{R"([{"twist": 30, "at": [1]}])", "\"at\""},
        BadCase{R"([{"hold": "Up", "at": [1, 2]}])", "\"at\""},
        BadCase{R"([{"tap_object": ""}])", "bad value for \"tap_object\""},
        BadCase{R"([{"tap_object": "Part", "seconds": 1}])", "\"seconds\""}));

class ScenarioRunTest : public EngineTest {
protected:
    // The recorder's file lies in the base fixture's directory, which exists by now because base
    // classes are constructed first. The sink is set here, before a test body runs, so events a
    // test emits ahead of its scenario are recorded too.
    ScenarioRunTest() : trace((dir.path() / "trace.jsonl").string()) {
        Trace::SetSink([this](const TraceEvent& event) { trace.Record(event); });
    }

    // Advance comes after the frame, so what a step does is seen by components in the next frame.
    // If the limit runs out the result is still Running, which matches neither Done nor Failed, so
    // a scenario that hangs fails its test. At 1/60 s a frame, 2000 frames are about 33 s of
    // engine time.
    Scenario::Status RunScenario(Scenario& scenario, int maxFrames = 2000) {
        auto status = Scenario::Status::Running;
        for (int i = 0; i < maxFrames && status == Scenario::Status::Running; ++i) {
            RunFrames(1);
            status = scenario.Advance(trace);
        }
        return status;
    }

    // Runs the scenario with the touch steps' fingers fed in before every frame.
    Scenario::Status RunWithFingers(Scenario& scenario) {
        // Both objects live for this call alone and the scenario is handed the address of one of
        // them, so a scenario must not be advanced again after this returns unless it gets a new
        // input first.
        UIEventSystem events;
        PointerInput input(events);
        scenario.SetTouchInput(&input);
        auto status = Scenario::Status::Running;
        for (int i = 0; i < 2000 && status == Scenario::Status::Running; ++i) {
            // Fingers set by the last Advance have to be taken in before the engine frame, or
            // components would not see them in it.
            input.BeginFrame(Time::timeAsDouble());
            RunFrames(1);
            status = scenario.Advance(trace);
        }
        return status;
    }

    TraceRecorder trace;
};

// Counts the taps that reach its own object's collider, so a tap that misses or is taken by
// something else leaves the number unchanged.
class TapCount : public Component, public IColliderTapHandler {
public:
    int taps = 0;
    void OnMouseUpAsButton() override { ++taps; }
};

// Covers both ways to aim a tap, by screen point and by object name, and the three reasons a named
// object cannot be tapped.
TEST_F(ScenarioRunTest, TapsReachTheColliderUnderThePointOrOfTheNamedObject) {
    auto& cameraObject = GameObject::Create("Camera");
    cameraObject.tag = "MainCamera";
    cameraObject.AddComponent<Camera>();
    Screen::SetSize(400, 800);
    GameObject& part = GameObject::Create("Part");
    part.transform().setPosition({0.0f, 0.0f, 5.0f});
    part.AddComponent<BoxCollider>();
    auto& counter = part.AddComponent<TapCount>();
    // Has a position in view but no collider, which sets its failure apart from that of a name
    // that does not exist at all.
    GameObject::Create("Bare").transform().setPosition({0.0f, 0.0f, 5.0f});

    // On a 400 by 800 screen the point 200,400 is the centre, where the part stands. The named tap
    // lands on it as well, and 5,5 is in a corner and misses, so three taps give a count of 2.
    auto scenario = Scenario::Parse(R"([{"tap": [200, 400]}, {"tap_object": "Part"},
                                        {"tap": [5, 5]}])");
    EXPECT_EQ(RunWithFingers(scenario), Scenario::Status::Done) << scenario.error();
    EXPECT_EQ(counter.taps, 2);
    for (const auto& [name, message] :
         {std::pair{"Bare", "has no collider to tap"}, {"Nothing", "no active object named"}}) {
        auto failing = Scenario::Parse(std::string(R"([{"tap_object": ")") + name + "\"}]");
        EXPECT_EQ(RunWithFingers(failing), Scenario::Status::Failed);
        EXPECT_NE(failing.error().find(message), std::string::npos) << failing.error();
    }
    // Moved only after the successful taps. The object still exists, is active and has its
    // collider, so the position is the one thing left that can make the step fail.
    part.transform().setPosition({0.0f, 0.0f, -5.0f}); // behind the camera
    auto behind = Scenario::Parse(R"([{"tap_object": "Part"}])");
    EXPECT_EQ(RunWithFingers(behind), Scenario::Status::Failed);
    EXPECT_NE(behind.error().find("is not on the screen"), std::string::npos) << behind.error();
}

// The button is drawn over the middle of the part, so one finger position is over both. The click
// count and the tap count together show that a single touch is not delivered twice.
TEST_F(ScenarioRunTest, AFingerOnAButtonOverAPartPressesTheButtonAndNotThePart) {
    auto& cameraObject = GameObject::Create("Camera");
    cameraObject.tag = "MainCamera";
    cameraObject.AddComponent<Camera>();
    Screen::SetSize(400, 800);
    GameObject& part = GameObject::Create("Part");
    part.transform().setPosition({0.0f, 0.0f, 5.0f});
    part.AddComponent<BoxCollider>();
    auto& counter = part.AddComponent<TapCount>();
    auto& canvas = GameObject::Create("Canvas");
    canvas.AddComponent<RectTransform>().Stretch();
    canvas.AddComponent<Canvas>();
    auto& arrow = GameObject::Create("Arrow", &canvas.transform());
    auto& rect = arrow.AddComponent<RectTransform>();
    // With both anchors at the middle of the canvas, sizeDelta is the full size. The button covers
    // x 170 to 230 and y 370 to 430, so the second tap at y 460 is 30 px clear of it but still
    // expected on the part.
    rect.anchorMin = rect.anchorMax = rect.pivot = {0.5f, 0.5f};
    rect.sizeDelta = {60, 60};
    arrow.AddComponent<Image>();
    int clicks = 0;
    arrow.AddComponent<Button>().onClick.AddListener([&] { ++clicks; });

    // Over the button: the button's; beside it, on the part's edge: the part's.
    auto scenario = Scenario::Parse(R"([{"tap": [200, 400]}, {"tap": [200, 460]}])");
    EXPECT_EQ(RunWithFingers(scenario), Scenario::Status::Done) << scenario.error();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(counter.taps, 1);
}

// One scenario mixes waiting by time, by frames and by event. Each later step depends on an
// earlier one, so a step run out of turn would leave the dialog or the second event missing.
TEST_F(ScenarioRunTest, StepsRunInOrderOnTheEngineClock) {
    auto& button = GameObject::Create("Go").AddComponent<Button>();
    int presses = 0;
    double pressedAt = -1;
    button.onClick.AddListener([&] {
        ++presses;
        // Overwritten by each press, so after the run it holds the time of the second one.
        pressedAt = Time::timeAsDouble();
        Trace::Emit("went", {{"count", static_cast<std::int64_t>(presses)}});
    });
    // The "count" key narrows the wait: the first press emits "went" with count 1, which does not
    // match, and the step passes on the event with count 2.
    auto scenario = Scenario::Parse(R"([{"wait": 1.5}, {"press": "Go"}, {"frames": 3},
        {"press": "Go"}, {"until": "went", "count": 2}, {"dialog": "OK"}, {"quit": true}])");
    // Relies on listeners running in the order they were added: the first has already raised
    // presses to 2 when this one looks. Run the other way round it would see 1 on the second press
    // and the dialog step would find no dialog.
    button.onClick.AddListener([&] {
        if (presses == 2) {
            NativeDialog::Show("Done", "", {{"OK", [] {}}});
        }
    });
    EXPECT_EQ(RunScenario(scenario), Scenario::Status::Done) << scenario.error();
    EXPECT_EQ(presses, 2);
    // The wait of 1.5 s plus three frames of 1/60 s puts the second press at 1.55 s or later. The
    // small allowance is for rounding in the summed frame times.
    EXPECT_GE(pressedAt, 1.5 + 3.0 / 60.0 - 1e-6);
    EXPECT_TRUE(runtime->quitRequested());
    // The recorder is still open here, so the event must already have been written out to the file
    // and not just be held in memory.
    std::ifstream in(trace.path());
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find("\"event\":\"went\""), std::string::npos) << first;
    EXPECT_NE(first.find("\"frame\":"), std::string::npos);
}

// Records every frame's touches, and the pointer going down and up on its object.
class TouchProbe : public Component, public IPointerDownHandler, public IPointerUpHandler {
public:
    // One entry per frame, empty when no finger is down, so the order of entries is the order of
    // frames. The two times below start at -1, meaning that no press or release was seen.
    std::vector<std::vector<Touch>> frames;
    double downAt = -1;
    double upAt = -1;
    void OnPointerDown(const PointerEventData&) override { downAt = Time::timeAsDouble(); }
    void OnPointerUp(const PointerEventData&) override { upAt = Time::timeAsDouble(); }

protected:
    // Reads the touches of the whole screen, not just those on this object. That is why the probe
    // can also record the pinch and the twist, which are not aimed at it.
    void Update() override { frames.push_back(Input::touches()); }
};

TEST_F(ScenarioRunTest, TouchStepsPutFingersOnTheScreen) {
    Screen::SetSize(200, 200);
    UIEventSystem events;
    PointerInput input(events);
    auto& canvas = GameObject::Create("Canvas");
    canvas.AddComponent<RectTransform>().Stretch();
    canvas.AddComponent<Canvas>();
    auto& tapped = GameObject::Create("Tapped", &canvas.transform());
    auto& tappedRect = tapped.AddComponent<RectTransform>();
    // Anchored in the 0,0 corner, the button covers 0 to 40 both ways, and the tap at 20,20 hits
    // its middle.
    tappedRect.anchorMin = tappedRect.anchorMax = tappedRect.pivot = {0, 0};
    tappedRect.sizeDelta = {40, 40};
    tapped.AddComponent<Image>();
    int clicks = 0;
    tapped.AddComponent<Button>().onClick.AddListener([&] { ++clicks; });
    auto& held = GameObject::Create("Held", &canvas.transform());
    auto& heldRect = held.AddComponent<RectTransform>();
    // Anchored in the opposite corner, this covers 160 to 200 both ways and stays clear of the
    // tap, so its pointer times come from the hold step.
    heldRect.anchorMin = heldRect.anchorMax = heldRect.pivot = {1, 1};
    heldRect.sizeDelta = {40, 40};
    held.AddComponent<Image>();
    auto& probe = held.AddComponent<TouchProbe>();

    auto scenario = Scenario::Parse(R"([{"tap": [20, 20]}, {"pinch": 2, "seconds": 0.2,
        "at": [100, 100]}, {"twist": 90, "seconds": 0.1}, {"hold": "Held", "seconds": 0.3}])");
    scenario.SetTouchInput(&input);
    auto status = Scenario::Status::Running;
    for (int i = 0; i < 200 && status == Scenario::Status::Running; ++i) {
        input.BeginFrame(Time::timeAsDouble());
        RunFrames(1);
        status = scenario.Advance(trace);
    }
    ASSERT_EQ(status, Scenario::Status::Done) << scenario.error();
    EXPECT_EQ(clicks, 1);
    // The pinch's last frame: two fingers 400 px apart around its centre, ending.
    auto lastOfTwo = [&](float degrees) {
        // Searches from the newest frame back for two fingers that are just lifting at the wanted
        // angle. The angle tells the gestures apart: the pinch ends level at 0 degrees, the twist
        // at 90. Swapped fingers would give 180 and a turn the other way -90, so neither would
        // match. With no match the result is empty and the size checks fail.
        for (auto it = probe.frames.rbegin(); it != probe.frames.rend(); ++it) {
            if (it->size() == 2 && (*it)[0].phase == TouchPhase::Ended) {
                const Vector2 d = (*it)[0].position - (*it)[1].position;
                if (std::abs(glm::degrees(std::atan2(d.y, d.x)) - degrees) < 1.0f) {
                    return *it;
                }
            }
        }
        return std::vector<Touch>{};
    };
    const auto pinch = lastOfTwo(0.0f);
    ASSERT_EQ(pinch.size(), 2u);
    // A pinch of 2 doubles a gap of 200 px to 400. Around x 100 that puts the fingers at -100 and
    // 300, outside the 200 px screen, so the positions must not be clamped to it.
    EXPECT_NEAR(glm::length(pinch[0].position - pinch[1].position), 400.0f, 1e-3f);
    EXPECT_NEAR((pinch[0].position + pinch[1].position).x / 2.0f, 100.0f, 1e-3f);
    const auto twist = lastOfTwo(90.0f);
    ASSERT_EQ(twist.size(), 2u) << "the twist ends turned a quarter";
    // A twist turns the fingers without changing the gap, so the distance stays at 200 px.
    EXPECT_NEAR(glm::length(twist[0].position - twist[1].position), 200.0f, 1e-3f);
    // The hold: the pointer down on the object's centre for its length.
    ASSERT_GE(probe.downAt, 0.0);
    // The hold can end only on a frame, so the allowance is slightly more than one frame of 1/60
    // s.
    EXPECT_NEAR(probe.upAt - probe.downAt, 0.3, 0.02);

    // Parses without complaint, because whether touch input exists is known only at run time.
    // RunScenario does not supply one, so the step fails there.
    auto noInput = Scenario::Parse(R"([{"tap": [1, 1]}])");
    EXPECT_EQ(RunScenario(noInput), Scenario::Status::Failed);
    EXPECT_NE(noInput.error().find("no touch input"), std::string::npos);
}

// Records whether the back key went down in a frame.
class BackKeyProbe : public Component {
public:
    // Counts frames in which the key went down, so a press reported again in a later frame would
    // show up as 2.
    int downs = 0;

protected:
    void Update() override { downs += Input::GetKeyDown(KeyCode::Escape) ? 1 : 0; }
};

TEST_F(ScenarioRunTest, SlideDragsASliderAlongItsTrackAndBackTapsTheBackKey) {
    auto& slider = GameObject::Create("Downscale").AddComponent<Slider>();
    slider.minValue = 1.0f;
    slider.maxValue = 4.0f;
    auto& probe = GameObject::Create("Probe").AddComponent<BackKeyProbe>();
    // The two extra frames give the probe time to see the key press and then a frame in which it
    // must not be seen again.
    auto scenario =
        Scenario::Parse(R"([{"slide": "Downscale", "value": 0.4}, {"back": true}, {"frames": 2}])");
    EXPECT_EQ(RunScenario(scenario), Scenario::Status::Done) << scenario.error();
    // The step's value is a fraction of the track, not the slider's own value: 1 + 0.4 * (4 - 1) =
    // 2.2.
    EXPECT_FLOAT_EQ(slider.value(), 2.2f);
    EXPECT_EQ(probe.downs, 1);

    slider.gameObject().SetActive(false);
    auto hidden = Scenario::Parse(R"([{"slide": "Downscale", "value": 1}])");
    EXPECT_EQ(RunScenario(hidden), Scenario::Status::Failed);
}

TEST_F(ScenarioRunTest, TargetAndVirtualButtonStepsDriveTheScriptedTracker) {
    auto tracker = std::make_shared<ScriptedTracker>();
    TrackerManager::Instance().SetDriver(tracker);
    auto& target = GameObject::Create("poster").AddComponent<TrackedImage>();
    target.TrackableName = "poster";
    // The object's name differs from its VirtualButtonName, so the step "Play" has to find it by
    // the latter.
    auto& button = GameObject::Create("vb").AddComponent<VirtualButton>();
    button.VirtualButtonName = "Play";
    // The single frames after a change let the components take up the tracker's new state before
    // the checks. "lost" in a step shows as NoPose on the target. No step releases the button, so
    // it is still pressed at the end.
    auto scenario = Scenario::Parse(R"([{"target": "poster", "status": "tracked"},
        {"until": "target_status", "target": "poster", "status": "tracked"},
        {"virtual_button": "Play", "pressed": true}, {"frames": 1},
        {"target": "poster", "status": "lost"}, {"frames": 1}])");
    EXPECT_EQ(RunScenario(scenario), Scenario::Status::Done) << scenario.error();
    EXPECT_EQ(target.CurrentStatus(), TrackingStatus::NoPose);
    EXPECT_TRUE(button.Pressed());
}

TEST_F(ScenarioRunTest, PressFindsACaptionAndNamesTheControlsThatExist) {
    auto& save = GameObject::Create("SaveButton");
    int saves = 0;
    save.AddComponent<Button>().onClick.AddListener([&] { ++saves; });
    // The spaces around the caption must be ignored for the press "Save" to match. The second
    // press uses the object's name, so the two together give 2 saves.
    GameObject::Create("Label", &save.transform()).AddComponent<Text>().text = " Save ";
    auto& menu = GameObject::Create("MenuToggle");
    menu.AddComponent<Toggle>();
    GameObject::Create("Label", &menu.transform()).AddComponent<Text>().text = "Menu";

    auto byCaption = Scenario::Parse(R"([{"press": "Save"}, {"press": "SaveButton"}])");
    EXPECT_EQ(RunScenario(byCaption), Scenario::Status::Done) << byCaption.error();
    EXPECT_EQ(saves, 2);

    // The failure lists what could have been pressed, each as object name and then caption. The
    // toggle is in the list too, so it is not limited to buttons.
    auto unknown = Scenario::Parse(R"([{"press": "Delete"}])");
    EXPECT_EQ(RunScenario(unknown), Scenario::Status::Failed);
    EXPECT_NE(unknown.error().find("\"SaveButton\" (Save)"), std::string::npos) << unknown.error();
    EXPECT_NE(unknown.error().find("\"MenuToggle\" (Menu)"), std::string::npos) << unknown.error();

    // Two controls showing the same caption: the press names both and presses neither.
    auto& other = GameObject::Create("OtherSave");
    // Adds to the same counter as the first button, so a press on either of the two would raise
    // saves above 2.
    other.AddComponent<Button>().onClick.AddListener([&] { ++saves; });
    GameObject::Create("Label", &other.transform()).AddComponent<Text>().text = "Save";
    auto ambiguous = Scenario::Parse(R"([{"press": "Save"}])");
    EXPECT_EQ(RunScenario(ambiguous), Scenario::Status::Failed);
    EXPECT_NE(ambiguous.error().find("several controls show \"Save\""), std::string::npos)
        << ambiguous.error();
    EXPECT_EQ(saves, 2);
}

TEST_F(ScenarioRunTest, ATargetStepForAMissingTargetNamesTheTargets) {
    TrackerManager::Instance().SetDriver(std::make_shared<ScriptedTracker>());
    for (const char* name : {"poster", "robot"}) {
        GameObject::Create(name).AddComponent<TrackedImage>().TrackableName = name;
    }
    auto scenario = Scenario::Parse(R"([{"target": "postr", "status": "tracked"}])");
    EXPECT_EQ(RunScenario(scenario), Scenario::Status::Failed);
    // The misspelt name is quoted back with the known targets after it. The expected text fixes
    // their order, poster before robot, which is both the order of creation and the alphabetical
    // one.
    EXPECT_NE(scenario.error().find("no target named \"postr\"; the targets are \"poster\", "
                                    "\"robot\""),
              std::string::npos)
        << scenario.error();
    // The manager is a single shared instance, so the driver set above is taken out again.
    TrackerManager::Instance().SetDriver(nullptr);
}

TEST_F(ScenarioRunTest, UntilSinceStartFindsAnEventBeforeThePreviousMatch) {
    // "early" comes before "late"; after waiting for "late", a plain until for "early" has
    // passed it, the one since the start finds it.
    Trace::Emit("early");
    Trace::Emit("late");
    // Both events were emitted before the scenario existed, and "late" is still found, so a first
    // wait looks at the whole trace. It then moves the search past "late", and the wait for
    // "early" runs into its 0.2 s timeout.
    auto passed = Scenario::Parse(R"([{"until": "late"}, {"until": "early", "timeout": 0.2}])");
    EXPECT_EQ(RunScenario(passed), Scenario::Status::Failed);
    // Starts over on the same trace and finds "late" again, so the place reached belongs to the
    // scenario and not to the recorder. The last step matches an event already used once, which
    // "since": "start" allows.
    auto fromStart = Scenario::Parse(R"([{"until": "late"}, {"until": "early", "since": "start"},
                            {"until": "late", "since": "start"}])");
    EXPECT_EQ(RunScenario(fromStart), Scenario::Status::Done) << fromStart.error();
}

// Runs the whole chain from pictures to events: the synthetic camera films the same sample
// pictures the database was built from, and the vision tracker has to recognise them.
TEST_F(ScenarioRunTest, CameraStepsFilmThePicturesTheVisionTrackerFinds) {
    auto database = std::make_shared<const TargetDatabase>(TargetDatabase::LoadOrBuild(
        LUMORA_SAMPLE_TARGETS_DIR, (dir.path() / "targets.db").string()));
    auto camera = std::make_unique<SyntheticCamera>();
    for (const TargetSource& s : TargetDatabase::ReadDirectory(LUMORA_SAMPLE_TARGETS_DIR)) {
        camera->AddPicture(s.name, s.image, s.widthMetres);
    }
    VisionTrackerDriverOptions options;
    // Without a separate recognition thread, the number of frames needed to find a picture does
    // not depend on how threads are scheduled.
    options.tracker.recognitionThread = false;
    TrackerManager::Instance().SetDriver(
        std::make_shared<VisionTrackerDriver>(std::move(camera), database, options));
    auto& poster = GameObject::Create("poster").AddComponent<TrackedImage>();
    poster.TrackableName = "poster";
    auto& play = GameObject::Create("Play", &poster.transform()).AddComponent<VirtualButton>();
    play.VirtualButtonName = "Play";

    // "cover" works on the picture being shown, so "show" has to come first. Waiting for each
    // event before the next step keeps the changes from overlapping.
    auto road = Scenario::Parse(R"([{"show": "poster", "motion": "still"},
        {"until": "target_status", "target": "poster", "status": "tracked", "timeout": 1},
        {"cover": "Play"},
        {"until": "virtual_button", "button": "Play", "pressed": true, "timeout": 1},
        {"uncover": true},
        {"until": "vision_button", "target": "poster", "button": "Play", "pressed": false,
         "timeout": 1},
        {"hide": true},
        {"until": "target_status", "target": "poster", "status": "no_pose", "timeout": 1}])");
    // 200 frames are about 3.3 s, less than the four timeouts of 1 s added together, so the waits
    // cannot all use up their time.
    EXPECT_EQ(RunScenario(road, 200), Scenario::Status::Done) << road.error();

    auto wrongButton = Scenario::Parse(R"([{"show": "poster"}, {"cover": "Stop"}])");
    EXPECT_EQ(RunScenario(wrongButton), Scenario::Status::Failed);
    // Compared as a whole, not as a substring. Step 1 passes without a "motion" key, and the
    // button is looked up on the picture shown at that moment.
    EXPECT_EQ(wrongButton.error(), "step 2 {\"cover\":\"Stop\"}: the picture \"poster\" has no "
                                   "virtual button named \"Stop\"");
    TrackerManager::Instance().SetDriver(nullptr);
}

TEST_F(ScenarioRunTest, CameraStepsNeedTheSyntheticCamera) {
    TrackerManager::Instance().SetDriver(std::make_shared<ScriptedTracker>());
    auto show = Scenario::Parse(R"([{"show": "poster", "motion": "sweep"}])");
    EXPECT_EQ(RunScenario(show), Scenario::Status::Failed);
    // The step is printed with its keys in alphabetical order, so "motion" comes before "show"
    // although it was written second.
    EXPECT_NE(show.error().find("step 1 {\"motion\":\"sweep\",\"show\":\"poster\"}"),
              std::string::npos)
        << show.error();
    EXPECT_NE(show.error().find("--tracker vision --camera synthetic"), std::string::npos);
}

TEST_F(ScenarioRunTest, CloudStepsDriveTheScriptedServiceAndSwitchTheRealOne) {
    auto tracker = std::make_shared<ScriptedTracker>();
    TrackerManager::Instance().SetDriver(tracker);
    auto service = std::make_shared<ScriptedCloudRecognition>(tracker);
    CloudRecognizer::runService = service;
    CloudRecognizer* cloud = nullptr;
    {
        BuildScope scope;
        cloud = &GameObject::Create("Cloud").AddComponent<CloudRecognizer>();
        // The recognizer calls this to build an object for a target it finds. The test creates
        // nothing named "billboard" itself, so the target found below has to come from here.
        cloud->cloudTargetTemplate = Template{"T", [](Transform* parent) -> GameObject& {
                                                  GameObject& root =
                                                      GameObject::Create("T", parent);
                                                  root.AddComponent<TrackedImage>();
                                                  return root;
                                              }};
    }
    cloud->SetScanning(true);
    auto found = Scenario::Parse(R"([{"cloud": "billboard", "status": "tracked"},
        {"until": "target_status", "target": "billboard", "status": "tracked", "timeout": 1}])");
    EXPECT_EQ(RunScenario(found), Scenario::Status::Done) << found.error();
    EXPECT_TRUE(cloud->FindTarget("billboard"));

    bool on = true;
    auto switched = Scenario::Parse(R"([{"cloud_service": false}])");
    // Stands in for whatever turns the service on and off. Since on starts as true, finding it
    // false shows that the step's own value was passed through. Without such a switch the same
    // kind of step fails, as the next scenario shows.
    switched.SetCloudServiceSwitch([&on](bool value, std::string&) {
        on = value;
        return true;
    });
    EXPECT_EQ(RunScenario(switched), Scenario::Status::Done);
    EXPECT_FALSE(on);
    auto unswitchable = Scenario::Parse(R"([{"cloud_service": true}])");
    EXPECT_EQ(RunScenario(unswitchable), Scenario::Status::Failed);
    EXPECT_NE(unswitchable.error().find("no recognition service it can switch"), std::string::npos);

    // With no service set, a "cloud" step has nothing to drive, and its message points to "show"
    // instead.
    CloudRecognizer::runService = std::shared_ptr<ICloudRecognitionService>{};
    auto noService = Scenario::Parse(R"([{"cloud": "billboard", "status": "lost"}])");
    EXPECT_EQ(RunScenario(noService), Scenario::Status::Failed);
    EXPECT_NE(noService.error().find("use a show step"), std::string::npos) << noService.error();
    TrackerManager::Instance().SetDriver(nullptr);
}

TEST_F(ScenarioRunTest, FailuresStopTheRunNamingTheStep) {
    auto& hidden = GameObject::Create("Hidden");
    hidden.AddComponent<Button>();
    hidden.SetActive(false);
    auto pressHidden = Scenario::Parse(R"([{"press": "Hidden"}])");
    EXPECT_EQ(RunScenario(pressHidden), Scenario::Status::Failed);
    // rfind with position 0 matches only at the very start, so this tests the beginning of the
    // message and leaves open what follows it.
    EXPECT_EQ(pressHidden.error().rfind(
                  "step 1 {\"press\":\"Hidden\"}: no active object or caption \"Hidden\"", 0),
              0u)
        << pressHidden.error();

    auto neverComes = Scenario::Parse(R"([{"until": "never", "timeout": 0.5}])");
    EXPECT_EQ(RunScenario(neverComes), Scenario::Status::Failed);
    EXPECT_NE(neverComes.error().find("no such event within 0.5 s"), std::string::npos);
    // The timeout counts engine time, so both scenarios so far must have ended well before 2 s. A
    // run to the frame limit would take about 33 s.
    EXPECT_LT(Time::timeAsDouble(), 2.0);

    auto noRenderer = Scenario::Parse(R"([{"screenshot": "x.png"}])");
    EXPECT_EQ(RunScenario(noRenderer), Scenario::Status::Failed);
    EXPECT_NE(noRenderer.error().find("cannot save the screenshot"), std::string::npos);

    // The dialog is open before the step runs, so the failure is about the button's name and not
    // about a missing dialog.
    NativeDialog::Show("Update Version", "m", {{"Update", [] {}}});
    auto wrongButton = Scenario::Parse(R"([{"dialog": "Later"}])");
    EXPECT_EQ(RunScenario(wrongButton), Scenario::Status::Failed);
    EXPECT_NE(wrongButton.error().find("no button \"Later\""), std::string::npos);
}

TEST_F(ScenarioRunTest, SoundStepsPlayAFileThroughTheMix) {
    const std::string file = (dir.path() / "chime.ogg").string();
    // Makes a half-second tone at 880 Hz with ffmpeg, which must be installed for this test. The
    // path is in single quotes so that the shell takes it as one word.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i "
                                "sine=frequency=880:sample_rate=44100:duration=0.5 '" +
                                file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string wav = (dir.path() / "mix.wav").string();
    auto audio = std::make_unique<app::AudioSetup>(AudioOptions{"none", wav}, *runtime);
    // Waits 0.3 s of the 0.5 s tone, so that frames pass and part of the sound reaches the mix
    // before the setup is destroyed.
    auto scenario = Scenario::Parse(R"([{"sound": ")" + file + R"("}, {"wait": 0.3}])");
    scenario.SetSoundPlayer([&](const std::string& path, std::string& outcome) {
        return audio->PlaySound(path, outcome);
    });
    EXPECT_EQ(RunScenario(scenario), Scenario::Status::Done) << scenario.error();
    const auto& events = trace.events();
    EXPECT_NE(std::find_if(events.begin(), events.end(),
                           [](const TraceEvent& e) { return e.name == "sound_started"; }),
              events.end());
    // Destroyed before the file is read back, so the mix is no longer being written while it is
    // decoded.
    audio.reset();
    auto mix = AudioClipLoader::Decode(wav);
    ASSERT_TRUE(mix);
    // Takes the largest absolute sample. A silent mix would give 0, so the check shows that the
    // tone itself arrived, which the event alone does not.
    float peak = 0.0f;
    for (float sample : mix->data) {
        peak = std::max(peak, std::abs(sample));
    }
    EXPECT_GT(peak, 0.1f) << "the sound is in the mix";

    auto missing = Scenario::Parse(R"([{"sound": "no-such-file.wav"}])");
    // The old setup was destroyed above, so a new one is needed before the player below uses the
    // pointer.
    audio = std::make_unique<app::AudioSetup>(AudioOptions{"none", ""}, *runtime);
    missing.SetSoundPlayer([&](const std::string& path, std::string& outcome) {
        return audio->PlaySound(path, outcome);
    });
    // The player's own reason, passed back through outcome, appears in the error after "cannot
    // play the sound".
    EXPECT_EQ(RunScenario(missing), Scenario::Status::Failed);
    EXPECT_NE(missing.error().find("cannot play the sound: cannot decode the sound"),
              std::string::npos)
        << missing.error();
}

} // namespace
} // namespace lumora::test
