// Running a scenario: one step after the other, each as far as it can go in a frame. The
// steps that put fingers on the screen or show the synthetic camera something are in
// ScenarioTouch.cpp; reading the steps is in ScenarioParse.cpp.
#include "Scenario.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "platform/ar/CloudRecognition.h"
#include "platform/ar/ScriptedCameraView.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/cloud/ScriptedCloudRecognition.h"
#include "platform/device/DeepLinks.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Input.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Time.h"
#include "platform/engine/UI.h"

namespace lumora::app {
namespace {

constexpr double kDefaultTimeout = 10.0;

ScriptedTracker* Tracker() {
    ITrackerDriver* driver = TrackerManager::Instance().driver().get();
    if (auto* view = dynamic_cast<ScriptedCameraView*>(driver)) {
        return view->tracker().get();
    }
    return dynamic_cast<ScriptedTracker*>(driver);
}

// What a person sees on a control: its first active text, trimmed.
std::string Caption(const GameObject& object) {
    const Text* text = object.GetComponentInChildren<Text>();
    if (!text) {
        return {};
    }
    const auto first = text->text.find_first_not_of(" \t\n");
    const auto last = text->text.find_last_not_of(" \t\n");
    return first == std::string::npos ? std::string() : text->text.substr(first, last - first + 1);
}

// The controls a press can reach now: active buttons and toggles.
std::vector<GameObject*> PressableObjects() {
    std::vector<GameObject*> out;
    for (Button* button : FindComponentsOfType<Button>()) {
        out.push_back(&button->gameObject());
    }
    for (Toggle* toggle : FindComponentsOfType<Toggle>()) {
        out.push_back(&toggle->gameObject());
    }
    return out;
}

std::string DescribeControls(const std::vector<GameObject*>& objects) {
    std::string out;
    for (GameObject* object : objects) {
        out += out.empty() ? "" : ", ";
        out += "\"" + object->name() + "\"";
        if (const std::string caption = Caption(*object); !caption.empty()) {
            out += " (" + caption + ")";
        }
    }
    return out.empty() ? "none" : out;
}

std::string TargetNames() {
    std::string out;
    for (const TrackedTarget* trackable : TrackerManager::Instance().Trackables()) {
        out += (out.empty() ? "\"" : ", \"") + trackable->TrackableName + "\"";
    }
    return out.empty() ? "none (the main scene's targets are made when it loads)" : out;
}

bool Matches(const TraceEvent& event, const JsonDictionary& filter) {
    for (const auto& [key, expected] : filter) {
        bool found = false;
        for (const auto& [name, value] : event.fields) {
            if (name == key) {
                found = TraceValueToJson(value) == expected;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

} // namespace

bool Scenario::DrivesScriptedTracker() const {
    return std::any_of(steps_.begin(), steps_.end(), [](const Step& step) {
        return step.kind == "target" || step.kind == "virtual_button" || step.kind == "cloud";
    });
}

Scenario Scenario::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ScenarioError("cannot read the scenario file " + path);
    }
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

Scenario Scenario::Parse(const std::string& text) {
    JsonArray array;
    try {
        array = Json::ParseArray(text);
    } catch (const JsonException& error) {
        throw ScenarioError(std::string("a scenario is a JSON array of steps: ") + error.what());
    }
    Scenario scenario;
    for (std::size_t i = 0; i < array.size(); ++i) {
        scenario.steps_.push_back(ParseScenarioStep(array[i], i));
    }
    return scenario;
}

std::string Scenario::Describe(std::size_t index) const {
    return DescribeScenarioStep(steps_[index], index);
}

void Scenario::Fail(const std::string& message) {
    error_ = Describe(current_) + ": " + message;
    status_ = Status::Failed;
}

Scenario::Status Scenario::Advance(const TraceRecorder& trace) {
    while (status_ == Status::Running) {
        if (current_ >= steps_.size()) {
            status_ = Status::Done;
            break;
        }
        if (!stepStarted_) {
            stepStarted_ = true;
            stepStartTime_ = Time::timeAsDouble();
            stepStartFrame_ = Time::frameCount();
        }
        if (!RunStep(steps_[current_], trace)) {
            break; // the step goes on in a later frame
        }
        ++current_;
        stepStarted_ = false;
    }
    return status_;
}

bool Scenario::RunStep(Step& step, const TraceRecorder& trace) {
    const double elapsed = Time::timeAsDouble() - stepStartTime_;
    const std::string& kind = step.kind;
    if (kind == "wait") {
        return elapsed + 1e-9 >= step.value.get<double>();
    }
    if (kind == "frames") {
        return Time::frameCount() - stepStartFrame_ >= step.value.get<std::int64_t>();
    }
    if (kind == "press") {
        return RunPress(step);
    }
    if (kind == "slide") {
        return RunSlide(step);
    }
    if (kind == "until") {
        return RunUntil(step, trace, elapsed);
    }
    if (kind == "dialog") {
        return RunDialog(step, elapsed);
    }
    if (kind == "target" || kind == "virtual_button") {
        return RunTrackerStep(step);
    }
    if (kind == "cloud") {
        return RunCloud(step);
    }
    if (kind == "cloud_service") {
        return RunCloudService(step);
    }
    if (kind == "show" || kind == "cover" || kind == "uncover" || kind == "hide" || kind == "qr") {
        return RunCameraStep(step);
    }
    if (kind == "screenshot") {
        return RunScreenshot(step);
    }
    if (kind == "sound") {
        return RunSound(step);
    }
    if (IsTouchStep(kind)) {
        if (!touch_) {
            Fail("this run has no touch input");
            return false;
        }
        return RunTouchStep(step, elapsed);
    }
    // The steps of the app's own notifications and the device's keys and links.
    if (kind == "link") {
        DeepLinkService::Activate(step.value.get<std::string>());
    } else if (kind == "focus") {
        Runtime::Current().NotifyFocus(step.value.get<bool>());
    } else if (kind == "pause") {
        Runtime::Current().NotifyPause(step.value.get<bool>());
    } else if (kind == "quit") {
        Application::Quit();
    } else if (kind == "back") {
        // A tap of the back key between two frames: the next frame sees it go down.
        Input::PressKey(KeyCode::Escape);
        Input::ReleaseKey(KeyCode::Escape);
    } else {
        Fail("unknown step");
        return false;
    }
    return true;
}

bool Scenario::RunPress(const Step& step) {
    const std::string name = step.value.get<std::string>();
    GameObject* object = Runtime::Current().Find(name);
    if (!object || (!object->GetComponent<Button>() && !object->GetComponent<Toggle>())) {
        // Not an object's name: the caption a person sees on a control.
        const auto controls = PressableObjects();
        std::vector<GameObject*> captioned;
        for (GameObject* control : controls) {
            if (Caption(*control) == name) {
                captioned.push_back(control);
            }
        }
        if (captioned.size() > 1) {
            Fail("several controls show \"" + name + "\": " + DescribeControls(captioned) +
                 "; press one by its name");
            return false;
        }
        if (captioned.size() == 1) {
            object = captioned.front();
        } else if (!object) {
            Fail("no active object or caption \"" + name +
                 "\"; controls now: " + DescribeControls(controls));
            return false;
        }
    }
    if (auto* button = object->GetComponent<Button>()) {
        if (!UIInput::Press(*button)) {
            Fail("the button \"" + name + "\" cannot be pressed now");
        }
        return status_ == Status::Running;
    }
    if (auto* toggle = object->GetComponent<Toggle>()) {
        if (!UIInput::Press(*toggle)) {
            Fail("the toggle \"" + name + "\" cannot be pressed now");
        }
        return status_ == Status::Running;
    }
    Fail("\"" + name + "\" has no button or toggle");
    return false;
}

bool Scenario::RunSlide(const Step& step) {
    const std::string name = step.value.get<std::string>();
    GameObject* object = Runtime::Current().Find(name);
    auto* slider = object ? object->GetComponent<Slider>() : nullptr;
    if (!slider) {
        Fail(object ? "\"" + name + "\" has no slider" : "no active object named \"" + name + "\"");
        return false;
    }
    // A finger at that share of the track, from its start.
    const float value = slider->minValue +
                        static_cast<float>(step.position) * (slider->maxValue - slider->minValue);
    if (!UIInput::Drag(*slider, value)) {
        Fail("the slider \"" + name + "\" cannot be moved now");
    }
    return status_ == Status::Running;
}

bool Scenario::RunUntil(const Step& step, const TraceRecorder& trace, double elapsed) {
    const std::string name = step.value.get<std::string>();
    JsonDictionary filter = step.fields;
    double timeout = kDefaultTimeout;
    if (auto it = filter.find("timeout"); it != filter.end()) {
        timeout = it->second.get<double>();
        filter.erase(it);
    }
    std::size_t from = untilCursor_;
    if (auto it = filter.find("since"); it != filter.end()) {
        from = it->second.get<std::string>() == "start" ? 0 : untilCursor_;
        filter.erase(it);
    }
    const auto& events = trace.events();
    // Events since the previous `until` matched count, so one that came during the steps
    // before this one is not missed; "since": "start" looks at the whole run, for an event
    // that may have come before the previous match.
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].name == name && Matches(events[i], filter)) {
            untilCursor_ = std::max(untilCursor_, i + 1);
            return true;
        }
    }
    if (elapsed > timeout) {
        std::ostringstream message;
        message << "no such event within " << timeout << " s";
        Fail(message.str());
    }
    return false;
}

bool Scenario::RunDialog(const Step& step, double elapsed) {
    if (!NativeDialog::IsOpen()) {
        if (elapsed > kDefaultTimeout) {
            Fail("no dialog opened within 10 s");
        }
        return false;
    }
    const std::string label = step.value.get<std::string>();
    const bool done = label == "dismiss" ? NativeDialog::Dismiss() : NativeDialog::Answer(label);
    if (!done) {
        Fail("the open dialog has no button \"" + label + "\"");
    }
    return done;
}

bool Scenario::RunTrackerStep(const Step& step) {
    ScriptedTracker* tracker = Tracker();
    if (!tracker) {
        Fail("the scripted tracker is not driving this run");
        return false;
    }
    if (step.kind == "target") {
        const std::string name = step.value.get<std::string>();
        if (!TrackerManager::Instance().Find(name)) {
            Fail("no target named \"" + name + "\"; the targets are " + TargetNames());
            return false;
        }
        tracker->SetStatus(name, step.status);
    } else {
        tracker->SetVirtualButton(step.value.get<std::string>(), step.pressed);
    }
    return true;
}

bool Scenario::RunCloud(const Step& step) {
    auto* service =
        dynamic_cast<ScriptedCloudRecognition*>(CloudRecognizer::runService.get().get());
    if (!service) {
        Fail("the scripted cloud service is not driving this run (with the vision tracker the "
             "camera shows cloud pictures: use a show step)");
        return false;
    }
    service->SetStatus(step.value.get<std::string>(), step.status);
    return true;
}

bool Scenario::RunCloudService(const Step& step) {
    std::string error = "this run has no recognition service it can switch";
    if (!cloudServiceSwitch_ || !cloudServiceSwitch_(step.value.get<bool>(), error)) {
        Fail(error);
        return false;
    }
    Trace::Emit("cloud_service", {{"on", step.value.get<bool>()}});
    return true;
}

bool Scenario::RunScreenshot(const Step& step) {
    // The screenshotter answers the path it wrote, or why it could not.
    std::string outcome = "no renderer in this run";
    if (!screenshotter_ || !screenshotter_(step.value.get<std::string>(), outcome)) {
        Fail("cannot save the screenshot: " + outcome);
        return false;
    }
    Trace::Emit("screenshot", {{"path", outcome}});
    return true;
}

bool Scenario::RunSound(const Step& step) {
    std::string outcome = "no sound in this run";
    if (!soundPlayer_ || !soundPlayer_(step.value.get<std::string>(), outcome)) {
        Fail("cannot play the sound: " + outcome);
        return false;
    }
    Trace::Emit("sound_started", {{"path", outcome}});
    return true;
}

} // namespace lumora::app
