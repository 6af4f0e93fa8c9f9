/*
 * Turns a JSON array of steps into a script that drives a running viewer, and records the trace
 * events that the script waits on. Parse checks every step up front and moves its known keys into
 * typed members, so that RunStep can read values without checking them again. Advance then runs
 * steps in order, as many as finish in one frame, and picks up an unfinished one on the next call.
 * A step that cannot be done calls Fail, which stops the scenario with a message naming that step.
 * Touch steps keep their progress in the step itself, across several frames.
 */
#include "Scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "TraceText.h"
#include "platform/ar/CloudRecognition.h"
#include "platform/ar/ScriptedCameraView.h"
#include "platform/ar/TrackerManager.h"
#include "platform/ar/VisionTrackerDriver.h"
#include "platform/ar/cloud/ScriptedCloudRecognition.h"
#include "platform/device/DeepLinks.h"
#include "platform/device/NativeDialog.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Input.h"
#include "platform/engine/Physics.h"
#include "platform/engine/Rendering.h"
#include "platform/engine/Runtime.h"
#include "platform/engine/Time.h"
#include "platform/engine/UI.h"
#include "platform/qr/QrDecoder.h"
#include "platform/render/PointerInput.h"

namespace lumora::app {
namespace {

// In seconds: how long an until step waits when it names no timeout, and how long a dialog step
// waits for a dialog to open.
constexpr double kDefaultTimeout = 10.0;

// The keys that Parse accepts as a step's action. A new kind needs its name here, a value check in
// Parse and a branch in RunStep; without the check any value passes, and without the branch the
// step fails as unknown.
const char* const kKinds[] = {
    "wait",    "frames", "press",  "slide",          "until",      "dialog",        "focus",
    "pause",   "quit",   "target", "virtual_button", "screenshot", "show",          "cover",
    "uncover", "hide",   "sound",  "back",           "cloud",      "cloud_service", "tap",
    "drag",    "pinch",  "twist",  "hold",           "qr",         "link",          "tap_object"};

// Two-finger steps start this far apart, around their centre.
constexpr float kFingerSpread = 200.0f;

// The kinds that RunTouchStep plays with fingers over several frames. Parse, Describe and RunStep
// share this test, so a new touch kind has to be added here as well.
bool IsTouchKind(const std::string& kind) {
    return kind == "tap" || kind == "drag" || kind == "pinch" || kind == "twist" ||
           kind == "hold" || kind == "tap_object";
}

// Where a finger taps the named object: the projected centre of its collider (its own, else
// the first below it), on the screen and in front of the main camera.
bool ObjectTapPoint(const std::string& name, Vector2& point, std::string& error) {
    // The point is written only on success; every failure leaves it alone and gives its reason in
    // error.
    GameObject* object = Runtime::Current().Find(name);
    if (!object) {
        error = "no active object named \"" + name + "\"";
        return false;
    }
    Collider* collider = object->GetComponent<Collider>();
    if (!collider) {
        collider = object->GetComponentInChildren<Collider>();
    }
    if (!collider) {
        error = "\"" + name + "\" has no collider to tap";
        return false;
    }
    Camera* camera = Camera::main();
    if (!camera) {
        error = "no main camera to tap through";
        return false;
    }
    const Vector3 screen = camera->WorldToScreenPoint(collider->WorldCenter());
    // A depth of zero or less lies behind the camera. The upper edges are exclusive: on a screen
    // 1280 wide, x = 1279.5 can be tapped and x = 1280 cannot.
    if (screen.z <= 0.0f || screen.x < 0.0f || screen.y < 0.0f ||
        screen.x >= static_cast<float>(Screen::width()) ||
        screen.y >= static_cast<float>(Screen::height())) {
        error = "\"" + name + "\" is not on the screen";
        return false;
    }
    point = Vector2(screen.x, screen.y);
    return true;
}

// [x, y] as a screen point; false for anything else.
bool ParsePoint(const JsonValue& value, Vector2& out) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) {
        return false;
    }
    out = Vector2(value[0].get<float>(), value[1].get<float>());
    // Refuses a coordinate that does not fit a float, such as 1e300.
    return std::isfinite(out.x) && std::isfinite(out.y);
}

// Two words, no_pose and lost, stand for the same status.
const std::pair<const char*, TrackingStatus> kStatuses[] = {
    {"no_pose", TrackingStatus::NoPose},  {"lost", TrackingStatus::NoPose},
    {"limited", TrackingStatus::Limited}, {"detected", TrackingStatus::Detected},
    {"tracked", TrackingStatus::Tracked}, {"extended_tracked", TrackingStatus::ExtendedTracked},
};

// Leaves out unchanged when the value is not a string or names no status, so callers have to look
// at the result.
bool ParseStatus(const JsonValue& value, TrackingStatus& out) {
    if (!value.is_string()) {
        return false;
    }
    for (const auto& [name, status] : kStatuses) {
        if (value.get<std::string>() == name) {
            out = status;
            return true;
        }
    }
    return false;
}

// The scripted tracker can be the driver itself or sit inside a scripted camera view. With any
// other driver the result is null, and the step that asked for it fails.
ScriptedTracker* Tracker() {
    ITrackerDriver* driver = TrackerManager::Instance().driver().get();
    if (auto* view = dynamic_cast<ScriptedCameraView*>(driver)) {
        return view->tracker().get();
    }
    return dynamic_cast<ScriptedTracker*>(driver);
}

// The synthetic camera's steps: what it films, or its reason why not.
bool RunCameraStep(const std::string& kind, const JsonValue& value, const std::string& motion,
                   std::string& error) {
    // The cast gives null when another driver is in use, and every camera step then fails with the
    // same explanation.
    auto* vision = dynamic_cast<VisionTrackerDriver*>(TrackerManager::Instance().driver().get());
    if (!vision) {
        error = "camera steps need the synthetic camera (--tracker vision --camera synthetic); "
                "the scripted tracker is driving this run";
        return false;
    }
    if (kind == "show") {
        CameraMotion m = CameraMotion::Still;
        // The result can be ignored: Parse has already accepted this name or put in the one for a
        // still camera.
        ParseCameraMotion(motion, m);
        return vision->ShowTarget(value.get<std::string>(), m, error);
    }
    if (kind == "cover") {
        return vision->CoverButton(value.get<std::string>(), error);
    }
    if (kind == "uncover") {
        return vision->Uncover(error);
    }
    if (kind == "qr") {
        return ShowQrCard(*vision, value.get<std::string>(), error);
    }
    // What is left is hide, the last of the five kinds RunStep sends here.
    return vision->HideTarget(error);
}

// What a person sees on a control: its first active text, trimmed.
std::string Caption(const GameObject& object) {
    const Text* text = object.GetComponentInChildren<Text>();
    if (!text) {
        return {};
    }
    const auto first = text->text.find_first_not_of(" \t\n");
    const auto last = text->text.find_last_not_of(" \t\n");
    // A text of blanks alone has no first character to keep and gives an empty caption. Otherwise
    // "  OK\n" has first = 2 and last = 3, which cuts out "OK".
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

// Lists controls for error messages, each with its quoted name and, if it has one, its caption:
// "MenuButton" (Menu), "CloseButton".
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

// Quotes the names of the current targets for the message about an unknown one.
std::string TargetNames() {
    std::string out;
    for (const TrackedTarget* trackable : TrackerManager::Instance().Trackables()) {
        out += (out.empty() ? "\"" : ", \"") + trackable->TrackableName + "\"";
    }
    return out.empty() ? "none (the main scene's targets are made when it loads)" : out;
}

bool IsKind(const std::string& key) {
    for (const char* kind : kKinds) {
        if (key == kind) {
            return true;
        }
    }
    return false;
}

// Tells a key that is there with a wrong value from one that was left out; callers append the
// values allowed.
std::string BadKey(const std::string& key, bool present) {
    return present ? "bad value for \"" + key + "\"" : "\"" + key + "\" is missing";
}

// Keeps the type the value was traced with, so a filter written as the string "1" does not match a
// traced number 1.
JsonValue ToJson(const TraceValue& value) {
    return std::visit([](const auto& v) { return JsonValue(v); }, value);
}

// Each key of the filter has to be among the event's fields with an equal value; extra fields on
// the event do not matter. An empty filter matches every event, which leaves the name alone to
// decide in an until step.
bool Matches(const TraceEvent& event, const JsonDictionary& filter) {
    for (const auto& [key, expected] : filter) {
        bool found = false;
        for (const auto& [name, value] : event.fields) {
            if (name == key) {
                found = ToJson(value) == expected;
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

// Encodes the text, puts the code on a white card and has the camera film that card as a picture
// held in the hand.
bool ShowQrCard(VisionTrackerDriver& vision, const std::string& text, std::string& error) {
    const QrPicture code = EncodeQrCode(text);
    if (code.size == 0) {
        error = "no QR code holds a text that long";
        return false;
    }
    // A reader needs a light margin around a QR code to find it. A code 290 pixels wide gets 29 on
    // each side, which makes a card of 348.
    const int border = code.size / 10;
    cv::Mat card(code.size + 2 * border, code.size + 2 * border, CV_8UC1, cv::Scalar(255));
    // This matrix only wraps the code's pixels, and copyTo then copies them into the card, so the
    // card does not depend on the code's memory. The const_cast is there for the constructor,
    // which takes a plain pointer; the pixels are only read.
    cv::Mat(code.size, code.size, CV_8UC1, const_cast<std::uint8_t*>(code.pixels.data()))
        .copyTo(card(cv::Rect(border, border, code.size, code.size)));
    ViewPlacement held;
    held.scale = 0.5;
    held.tiltX = 12;
    held.tiltY = -10;
    held.roll = 6;
    if (code.size > 100 * 8) {
        // A dense code (a long text) is held up close and square to the camera, as a person
        // does until the reader takes it.
        held.scale = 0.98;
        if (const SyntheticCamera* camera = vision.syntheticCamera()) {
            const auto& frame = camera->options();
            // Shrinks the card by the frame's height over its width, so a 1280 x 720 frame gives
            // 0.98 * 0.5625, about 0.55. A frame taller than wide is capped at 1 and keeps 0.98.
            held.scale *= std::min(1.0, static_cast<double>(frame.height) / frame.width);
        }
        held.tiltX = held.tiltY = held.roll = 0;
    }
    return vision.ShowPicture("qr-card", card, 0.08, held, error);
}

// An empty path records in memory only. With a path, a file that cannot be opened throws here,
// before any event is recorded.
TraceRecorder::TraceRecorder(const std::string& path) : path_(path) {
    if (!path_.empty() && !out_.Open(path_)) {
        throw ScenarioError(out_.error());
    }
}

std::string TraceRecorder::ToJsonLine(const TraceEvent& event) {
    JsonValue line = JsonValue::object();
    line["frame"] = event.frame;
    // Rounds to milliseconds: 1.23456 is written as 1.235.
    line["time"] = std::round(event.time * 1000.0) / 1000.0;
    line["event"] = event.name;
    for (const auto& [key, value] : event.fields) {
        // The event's own fields share one object with frame, time and event, so a field must not
        // use one of these names or it would replace that entry.
        line[key] = ToJson(value);
    }
    return OneLineJson(Json::Write(line));
}

void TraceRecorder::Record(const TraceEvent& event) {
    // Kept in memory before the file is tried, so until steps still see the event when the disk
    // fails. After the first failed write error() is no longer empty and later events skip the
    // file, which also keeps the log to one message.
    events_.push_back(event);
    if (out_.isOpen() && out_.error().empty() && !out_.Write(ToJsonLine(event) + '\n')) {
        // Only the engine log: a trace event about the trace would come straight back here.
        Debug::LogError(out_.error());
    }
}

bool TraceRecorder::Finish() {
    return out_.Close();
}

// True when at least one step sets a target, a virtual button or a cloud picture by script.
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

// Reports the first mistake as a ScenarioError and returns no partial scenario. An empty array is
// valid and gives a scenario that is done at its first Advance.
Scenario Scenario::Parse(const std::string& text) {
    JsonArray array;
    try {
        array = Json::ParseArray(text);
    } catch (const JsonException& error) {
        throw ScenarioError(std::string("a scenario is a JSON array of steps: ") + error.what());
    }
    Scenario scenario;
    for (std::size_t i = 0; i < array.size(); ++i) {
        const JsonValue& item = array[i];
        // Messages count steps from 1 and quote the step as JSON, so its place in the scenario is
        // easy to find.
        const std::string where = "step " + std::to_string(i + 1) + " " + Json::Write(item);
        if (!item.is_object()) {
            throw ScenarioError(where + ": a step is a JSON object");
        }
        Step step;
        // In an `until` step every other key filters the event's fields, whatever its name.
        const bool until = item.contains("until");
        for (const auto& [key, value] : item.items()) {
            // In {"until": "content_spawned", "target": "a"} the key target is also the name of an
            // action, yet here it lands in the fields as a filter. In other steps a second action
            // key is an error.
            if (until ? key == "until" : IsKind(key)) {
                if (!step.kind.empty()) {
                    throw ScenarioError(where + ": one action per step (\"" + step.kind +
                                        "\" and \"" + key + "\")");
                }
                step.kind = key;
                step.value = value;
            } else {
                step.fields[key] = value;
            }
        }
        if (step.kind.empty()) {
            throw ScenarioError(where + ": unknown step");
        }
        // Refers into step, so it must not be used after the step is moved into the list below.
        const JsonValue& v = step.value;
        bool ok = true;
        if (step.kind == "wait") {
            ok = v.is_number() && v.get<double>() >= 0.0;
        } else if (step.kind == "frames") {
            // Whole numbers only: 3 passes, 2.5 does not.
            ok = v.is_number_integer() && v.get<std::int64_t>() >= 0;
        } else if (step.kind == "press" || step.kind == "until" || step.kind == "dialog" ||
                   step.kind == "screenshot" || step.kind == "sound") {
            ok = v.is_string() && !v.get<std::string>().empty();
        } else if (step.kind == "focus" || step.kind == "pause" || step.kind == "cloud_service") {
            ok = v.is_boolean();
        } else if (step.kind == "quit") {
            // There is nothing to do for false, so it is refused here, as it is for uncover, hide
            // and back.
            ok = v.is_boolean() && v.get<bool>();
        } else if (step.kind == "target" || step.kind == "cloud") {
            TrackingStatus status{};
            auto it = step.fields.find("status");
            ok = v.is_string() && !v.get<std::string>().empty();
            if (ok && (it == step.fields.end() || !ParseStatus(it->second, status))) {
                throw ScenarioError(where + ": " + BadKey("status", it != step.fields.end()) +
                                    ": no_pose, lost, limited, detected, tracked or "
                                    "extended_tracked");
            }
            if (ok) {
                // A key that has been understood leaves the fields. The check at the end of the
                // loop relies on this: whatever is still there is reported as unknown.
                step.fields.erase(it);
                step.status = status;
            }
        } else if (step.kind == "virtual_button") {
            auto it = step.fields.find("pressed");
            ok = v.is_string() && !v.get<std::string>().empty();
            if (ok && (it == step.fields.end() || !it->second.is_boolean())) {
                throw ScenarioError(where + ": " + BadKey("pressed", it != step.fields.end()) +
                                    ": true or false");
            }
            if (ok) {
                // Read before the erase, which makes the iterator invalid.
                step.pressed = it->second.get<bool>();
                step.fields.erase(it);
            }
        } else if (step.kind == "show") {
            // Kept as a name, not as the enum value, so that Describe can print it; RunCameraStep
            // parses it again.
            step.motion = CameraMotionName(CameraMotion::Still);
            auto it = step.fields.find("motion");
            CameraMotion motion{};
            if (it != step.fields.end()) {
                if (!it->second.is_string() ||
                    !ParseCameraMotion(it->second.get<std::string>(), motion)) {
                    throw ScenarioError(where +
                                        ": \"motion\" is still, approach, sweep, tilt or shake");
                }
                step.motion = it->second.get<std::string>();
                step.fields.erase(it);
            }
            ok = v.is_string() && !v.get<std::string>().empty();
        } else if (step.kind == "slide") {
            auto it = step.fields.find("value");
            ok = v.is_string() && !v.get<std::string>().empty();
            // Both ends are allowed: 0 is the start of the track and 1 its end.
            if (ok && (it == step.fields.end() || !it->second.is_number() ||
                       it->second.get<double>() < 0.0 || it->second.get<double>() > 1.0)) {
                throw ScenarioError(where + ": " + BadKey("value", it != step.fields.end()) +
                                    ": a share of the track from 0 to 1");
            }
            if (ok) {
                step.position = it->second.get<double>();
                step.fields.erase(it);
            }
        } else if (step.kind == "cover" || step.kind == "qr" || step.kind == "link") {
            ok = v.is_string() && !v.get<std::string>().empty();
        } else if (step.kind == "uncover" || step.kind == "hide" || step.kind == "back") {
            ok = v.is_boolean() && v.get<bool>();
        } else if (IsTouchKind(step.kind)) {
            Vector2 a{0.0f};
            Vector2 b{0.0f};
            if (step.kind == "tap") {
                ok = ParsePoint(v, a);
                step.points = {a};
            } else if (step.kind == "drag") {
                ok = v.is_array() && v.size() == 2 && ParsePoint(v[0], a) && ParsePoint(v[1], b);
                step.points = {a, b};
            } else if (step.kind == "pinch") {
                // A factor on the distance between the fingers: 2 doubles it, 0.5 halves it. Zero
                // and negative factors are refused.
                ok = v.is_number() && v.get<double>() > 0.0 && std::isfinite(v.get<double>());
            } else if (step.kind == "twist") {
                // An angle in degrees; zero and negative values are allowed.
                ok = v.is_number() && std::isfinite(v.get<double>());
            } else {
                ok = v.is_string() && !v.get<std::string>().empty();
            }
            const bool tap = step.kind == "tap" || step.kind == "tap_object";
            // Without a "seconds" key a hold lasts 1 second and a drag, pinch or twist half a
            // second. A tap is timed in frames instead, which is why the next check refuses the
            // key for both tap kinds.
            step.seconds = step.kind == "hold" ? 1.0 : tap ? 0.0 : 0.5;
            if (auto it = step.fields.find("seconds"); ok && it != step.fields.end()) {
                if (tap || !it->second.is_number() || !(it->second.get<double>() >= 0.0)) {
                    throw ScenarioError(where + ": \"seconds\" must be a number of 0 or more");
                }
                step.seconds = it->second.get<double>();
                step.fields.erase(it);
            }
            // Without this key a pinch or twist has no points, and RunTouchStep takes the middle
            // of the screen.
            if (auto it = step.fields.find("at"); ok && it != step.fields.end()) {
                if ((step.kind != "pinch" && step.kind != "twist") || !ParsePoint(it->second, a)) {
                    throw ScenarioError(where + ": \"at\" is a screen point [x, y] of a pinch "
                                                "or twist");
                }
                step.points = {a};
                step.fields.erase(it);
            }
        }
        if (!ok) {
            throw ScenarioError(where + ": bad value for \"" + step.kind + "\"");
        }
        if (step.kind == "until") {
            auto timeout = step.fields.find("timeout");
            // Timeout and since are only checked here and stay among the fields; RunStep takes
            // them out of a copy before it filters events.
            if (timeout != step.fields.end() &&
                (!timeout->second.is_number() || timeout->second.get<double>() <= 0.0)) {
                throw ScenarioError(where + ": \"timeout\" must be a positive number");
            }
            auto since = step.fields.find("since");
            if (since != step.fields.end() &&
                (!since->second.is_string() || (since->second.get<std::string>() != "start" &&
                                                since->second.get<std::string>() != "previous"))) {
                throw ScenarioError(where + ": bad value for \"since\": \"start\" (any event of "
                                            "the run) or \"previous\" (since the previous until)");
            }
        } else if (!step.fields.empty()) {
            // Catches misspelt keys: {"wait": 1, "secnds": 2} stops here instead of running with
            // the extra key ignored.
            throw ScenarioError(where + ": unknown key \"" + step.fields.begin()->first + "\"");
        }
        scenario.steps_.push_back(std::move(step));
    }
    return scenario;
}

// Writes the step back as JSON for messages, adding keys that Parse moved into members. The index
// counts from 0 and the text from 1; it must be below the number of steps.
std::string Scenario::Describe(std::size_t index) const {
    const Step& step = steps_[index];
    JsonValue item = JsonValue::object();
    item[step.kind] = step.value;
    if (step.kind == "target" || step.kind == "cloud") {
        item["status"] = TrackingStatusName(step.status);
    } else if (step.kind == "virtual_button") {
        item["pressed"] = step.pressed;
    } else if (step.kind == "show") {
        item["motion"] = step.motion;
    } else if (step.kind == "slide") {
        item["value"] = step.position;
    } else if (IsTouchKind(step.kind) && step.kind != "tap" && step.kind != "tap_object") {
        item["seconds"] = step.seconds;
    }
    for (const auto& [key, value] : step.fields) {
        item[key] = value;
    }
    return "step " + std::to_string(index + 1) + " " + Json::Write(item);
}

// Does not throw or leave the caller: it records the message and the status, and the caller still
// has to return false. The text is built from current_, so it has to be called while the failing
// step is the current one.
void Scenario::Fail(const std::string& message) {
    error_ = Describe(current_) + ": " + message;
    status_ = Status::Failed;
}

Scenario::Status Scenario::Advance(const TraceRecorder& trace) {
    // Once the status is Done or Failed the loop is skipped, so further calls change nothing and
    // return the same status.
    while (status_ == Status::Running) {
        if (current_ >= steps_.size()) {
            status_ = Status::Done;
            break;
        }
        // Times and frames are counted from the first try of a step, not from the end of the one
        // before or from the start of the run.
        if (!stepStarted_) {
            stepStarted_ = true;
            stepStartTime_ = Time::timeAsDouble();
            stepStartFrame_ = Time::frameCount();
        }
        // False means either not finished yet or failed; status_ tells which. In both cases
        // current_ stays on this step.
        if (!RunStep(steps_[current_], trace)) {
            break; // the step goes on in a later frame
        }
        ++current_;
        stepStarted_ = false;
    }
    return status_;
}

// Returns true once the step is complete. The untested get calls below rely on Parse having
// checked the type of each value.
bool Scenario::RunStep(Step& step, const TraceRecorder& trace) {
    const double elapsed = Time::timeAsDouble() - stepStartTime_;
    if (step.kind == "wait") {
        // The small margin absorbs rounding: ten frames of 0.1 s add up to 0.9999999999999999,
        // which would otherwise make a wait of 1 last a frame longer.
        return elapsed + 1e-9 >= step.value.get<double>();
    }
    if (step.kind == "frames") {
        // Started in frame 100, a step of 3 frames ends in frame 103; 0 ends at once.
        return Time::frameCount() - stepStartFrame_ >= step.value.get<std::int64_t>();
    }
    if (step.kind == "press") {
        const std::string name = step.value.get<std::string>();
        GameObject* object = Runtime::Current().Find(name);
        // An object that has the name but no button or toggle does not settle the matter: a
        // control with that caption is preferred. If none shows it, the object is kept and the
        // step fails further down for having nothing to press.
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
            // False after the Fail above and true otherwise, so one return serves both outcomes.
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
    if (step.kind == "slide") {
        const std::string name = step.value.get<std::string>();
        GameObject* object = Runtime::Current().Find(name);
        auto* slider = object ? object->GetComponent<Slider>() : nullptr;
        if (!slider) {
            Fail(object ? "\"" + name + "\" has no slider"
                        : "no active object named \"" + name + "\"");
            return false;
        }
        // A finger at that share of the track, from its start.
        const float value = slider->minValue + static_cast<float>(step.position) *
                                                   (slider->maxValue - slider->minValue);
        if (!UIInput::Drag(*slider, value)) {
            Fail("the slider \"" + name + "\" cannot be moved now");
        }
        return status_ == Status::Running;
    }
    if (step.kind == "until") {
        const std::string name = step.value.get<std::string>();
        // A copy, because this code runs again in each frame of the wait and the step has to keep
        // its timeout and since for the next time.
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
        // Events since the previous `until` matched count, so one that came during the
        // steps before this one is not missed; "since": "start" looks at the whole run, for an
        // event that may have come before the previous match.
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].name == name && Matches(events[i], filter)) {
                // The maximum keeps a look back at the whole run from moving the cursor backwards.
                // With the cursor at 5, a match at index 2 leaves it at 5 and one at index 7 moves
                // it to 8, so the next until begins behind that event.
                untilCursor_ = std::max(untilCursor_, i + 1);
                return true;
            }
        }
        // Checked after the search, so an event that has arrived by the frame in which the time
        // runs out still counts.
        if (elapsed > timeout) {
            std::ostringstream message;
            message << "no such event within " << timeout << " s";
            Fail(message.str());
        }
        return false;
    }
    if (step.kind == "dialog") {
        if (!NativeDialog::IsOpen()) {
            if (elapsed > kDefaultTimeout) {
                Fail("no dialog opened within 10 s");
            }
            return false;
        }
        const std::string label = step.value.get<std::string>();
        // The word "dismiss" is reserved for closing the dialog without choosing a button; any
        // other text has to be a button's label.
        const bool done =
            label == "dismiss" ? NativeDialog::Dismiss() : NativeDialog::Answer(label);
        if (!done) {
            Fail("the open dialog has no button \"" + label + "\"");
        }
        return done;
    }
    if (step.kind == "target" || step.kind == "virtual_button") {
        ScriptedTracker* tracker = Tracker();
        if (!tracker) {
            Fail("the scripted tracker is not driving this run");
            return false;
        }
        if (step.kind == "target") {
            const std::string name = step.value.get<std::string>();
            // An unknown name fails with the list of targets. A target step therefore has to come
            // after the scene that makes its target has loaded.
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
    if (step.kind == "cloud") {
        auto* service =
            dynamic_cast<ScriptedCloudRecognition*>(CloudRecognizer::runService.get().get());
        if (!service) {
            Fail("the scripted cloud service is not driving this run (with the vision tracker "
                 "the camera shows cloud pictures: use a show step)");
            return false;
        }
        service->SetStatus(step.value.get<std::string>(), step.status);
        return true;
    }
    if (step.kind == "cloud_service") {
        // The text set here is the answer when no switch was given to the scenario; a switch that
        // is called and fails can replace it. The screenshot and sound steps use their outcome
        // string in the same way.
        std::string error = "this run has no recognition service it can switch";
        if (!cloudServiceSwitch_ || !cloudServiceSwitch_(step.value.get<bool>(), error)) {
            Fail(error);
            return false;
        }
        Trace::Emit("cloud_service", {{"on", step.value.get<bool>()}});
        return true;
    }
    if (step.kind == "link") {
        // Ends at once, whatever the link leads to; an until step after it can wait for the
        // result.
        DeepLinkService::Activate(step.value.get<std::string>());
        return true;
    }
    if (step.kind == "show" || step.kind == "cover" || step.kind == "uncover" ||
        step.kind == "hide" || step.kind == "qr") {
        std::string error;
        if (!RunCameraStep(step.kind, step.value, step.motion, error)) {
            Fail(error);
            return false;
        }
        return true;
    }
    if (step.kind == "screenshot") {
        // The screenshotter answers the path it wrote, or why it could not.
        std::string outcome = "no renderer in this run";
        if (!screenshotter_ || !screenshotter_(step.value.get<std::string>(), outcome)) {
            Fail("cannot save the screenshot: " + outcome);
            return false;
        }
        Trace::Emit("screenshot", {{"path", outcome}});
        return true;
    }
    if (step.kind == "sound") {
        std::string outcome = "no sound in this run";
        if (!soundPlayer_ || !soundPlayer_(step.value.get<std::string>(), outcome)) {
            Fail("cannot play the sound: " + outcome);
            return false;
        }
        Trace::Emit("sound_started", {{"path", outcome}});
        return true;
    }
    if (step.kind == "focus") {
        Runtime::Current().NotifyFocus(step.value.get<bool>());
        return true;
    }
    if (step.kind == "pause") {
        Runtime::Current().NotifyPause(step.value.get<bool>());
        return true;
    }
    if (step.kind == "quit") {
        Application::Quit();
        return true;
    }
    if (IsTouchKind(step.kind)) {
        if (!touch_) {
            Fail("this run has no touch input");
            return false;
        }
        // Runs once per frame until the gesture is over, with the time since the step began.
        return RunTouchStep(step, elapsed);
    }
    if (step.kind == "back") {
        // A tap of the back key between two frames: the next frame sees it go down.
        Input::PressKey(KeyCode::Escape);
        Input::ReleaseKey(KeyCode::Escape);
        return true;
    }
    Fail("unknown step");
    return false;
}

// Plays one gesture over several calls. The first call puts the fingers down and sets touching,
// later ones move them, the one that reaches the full time lifts them and sets lifted, and the
// call after that ends the step.
bool Scenario::RunTouchStep(Step& step, double elapsed) {
    PointerInput& input = *touch_;
    if (step.lifted) {
        return true; // the fingers ended in the frame before: the next step starts clean
    }
    if (step.kind == "tap" || step.kind == "tap_object") {
        // Down in the next frame, up in the one after; the step ends once both are seen.
        if (!step.touching) {
            if (step.kind == "tap_object") {
                Vector2 point{0.0f};
                std::string error;
                if (!ObjectTapPoint(step.value.get<std::string>(), point, error)) {
                    Fail(error);
                    return false;
                }
                // Worked out when the finger goes down, not when the scenario is read, so it
                // follows where the object is by then.
                step.points = {point};
            }
            input.Tap(step.points[0]);
            step.touching = true;
        }
        // A tap given in frame 100 ends the step in frame 102.
        return Time::frameCount() - stepStartFrame_ >= 2;
    }
    // The share of the gesture done so far, from 0 to 1: 0.2 s into a 0.5 s drag it is 0.4. A
    // length of 0 counts as complete, which also avoids dividing by zero.
    const float t =
        step.seconds <= 0.0 ? 1.0f : static_cast<float>(std::min(1.0, elapsed / step.seconds));
    std::vector<Vector2> fingers;
    if (step.kind == "drag") {
        // From [100, 200] to [300, 200] with t = 0.4 the finger is at [180, 200].
        fingers = {step.points[0] + (step.points[1] - step.points[0]) * t};
    } else if (step.kind == "hold") {
        // The object is looked up only as the finger goes down. Later frames hold the same point,
        // even if the object moves or disappears meanwhile.
        if (!step.touching) {
            const std::string name = step.value.get<std::string>();
            GameObject* object = Runtime::Current().Find(name);
            auto* rect = object ? object->GetComponent<RectTransform>() : nullptr;
            if (!rect) {
                Fail(object ? "\"" + name + "\" is not a UI object"
                            : "no active object named \"" + name + "\"");
                return false;
            }
            const Rect r = rect->GetScreenRect();
            step.points = {Vector2(r.x + r.width / 2.0f, r.y + r.height / 2.0f)};
        }
        fingers = {step.points[0]};
    } else {
        const Vector2 centre = step.points.empty()
                                   ? Vector2(static_cast<float>(Screen::width()) / 2.0f,
                                             static_cast<float>(Screen::height()) / 2.0f)
                                   : step.points[0];
        const double amount = step.value.get<double>();
        float half = kFingerSpread / 2.0f;
        float angle = 0.0f;
        if (step.kind == "pinch") {
            // The fingers start 100 from the centre on each side. With a factor of 2 each is at
            // 150 halfway through and at 200 at the end, 400 apart in all.
            half *= 1.0f + (static_cast<float>(amount) - 1.0f) * t;
        } else {
            // Only the angle changes in a twist: with 90 degrees the arm stands at 45 halfway
            // through, and the fingers stay 200 apart.
            angle = glm::radians(static_cast<float>(amount) * t);
        }
        const Vector2 arm = half * Vector2(std::cos(angle), std::sin(angle));
        // The two fingers lie opposite each other, so their midpoint stays on the centre
        // throughout.
        fingers = {centre + arm, centre - arm};
    }
    for (std::size_t k = 0; k < fingers.size(); ++k) {
        const int key = static_cast<int>(k);
        // Tested before the time, so even a gesture of length 0 puts its fingers down in one frame
        // and lifts them in a later one.
        if (!step.touching) {
            input.FingerDown(key, fingers[k]);
        } else if (t >= 1.0f) {
            input.FingerUp(key, fingers[k]);
        } else {
            input.FingerMove(key, fingers[k]);
        }
    }
    if (!step.touching) {
        step.touching = true;
        return false; // down this frame; the movement follows from the next
    }
    // The lift still returns false, which gives the engine a frame with the fingers up before the
    // next step can touch the screen.
    step.lifted = t >= 1.0f;
    return false;
}

} // namespace lumora::app
