// Reading a scenario's steps: each kind checks its value and takes its own keys.
#include <cmath>
#include <cstdint>

#include "ScenarioStep.h"
#include "platform/ar/vision/SyntheticCamera.h"

namespace lumora::app {
namespace {

// Turns one JSON object of a script into a checked ScenarioStep, and a step back into text for
// messages. ParseScenarioStep sorts the object's keys into the step's kind and value and a map of
// leftover fields. ParseValue then checks the value and moves the kind's own keys out of that map
// into typed members, so that whatever CheckLeftKeys still finds there is either an `until` filter
// or a mistake. A helper returns false when the step's main value is bad and throws ScenarioError
// itself when a secondary key is, since only it knows what that key accepts.
const char* const kKinds[] = {
    "wait",    "frames", "press",  "slide",          "until",      "dialog",        "focus",
    "pause",   "quit",   "target", "virtual_button", "screenshot", "show",          "cover",
    "uncover", "hide",   "sound",  "back",           "cloud",      "cloud_service", "tap",
    "drag",    "pinch",  "twist",  "hold",           "qr",         "link",          "tap_object"};

// "no_pose" and "lost" give the same status, so a parsed step no longer tells which word the
// script used.
const std::pair<const char*, TrackingStatus> kStatuses[] = {
    {"no_pose", TrackingStatus::NoPose},  {"lost", TrackingStatus::NoPose},
    {"limited", TrackingStatus::Limited}, {"detected", TrackingStatus::Detected},
    {"tracked", TrackingStatus::Tracked}, {"extended_tracked", TrackingStatus::ExtendedTracked},
};

bool IsKind(const std::string& key) {
    for (const char* kind : kKinds) {
        if (key == kind) {
            return true;
        }
    }
    return false;
}

// `out` is written only on a match. Names compare exactly, so "Tracked" is refused.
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

// [x, y] as a screen point; false for anything else.
bool ParsePoint(const JsonValue& value, Vector2& out) {
    // The size is tested before the elements are read, so a short array is refused without
    // indexing past its end.
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) {
        return false;
    }
    out = Vector2(value[0].get<float>(), value[1].get<float>());
    // A number can be valid JSON and still not fit a float: 1e39 becomes infinite in the
    // conversion above and is refused here.
    return std::isfinite(out.x) && std::isfinite(out.y);
}

// Tells a key that is absent from one whose value is wrong; callers append the accepted values.
std::string BadKey(const std::string& key, bool present) {
    return present ? "bad value for \"" + key + "\"" : "\"" + key + "\" is missing";
}

bool IsName(const JsonValue& v) {
    return v.is_string() && !v.get<std::string>().empty();
}

// target and cloud steps: a name and a "status".
bool ParseStatusStep(ScenarioStep& step, const std::string& where) {
    if (!IsName(step.value)) {
        return false;
    }
    TrackingStatus status{};
    auto it = step.fields.find("status");
    if (it == step.fields.end() || !ParseStatus(it->second, status)) {
        throw ScenarioError(where + ": " + BadKey("status", it != step.fields.end()) +
                            ": no_pose, lost, limited, detected, tracked or extended_tracked");
    }
    // Taken keys must leave `fields`, or CheckLeftKeys would refuse them as unknown.
    step.fields.erase(it);
    step.status = status;
    return true;
}

bool ParseVirtualButtonStep(ScenarioStep& step, const std::string& where) {
    if (!IsName(step.value)) {
        return false;
    }
    auto it = step.fields.find("pressed");
    if (it == step.fields.end() || !it->second.is_boolean()) {
        throw ScenarioError(where + ": " + BadKey("pressed", it != step.fields.end()) +
                            ": true or false");
    }
    step.pressed = it->second.get<bool>();
    step.fields.erase(it);
    return true;
}

bool ParseShowStep(ScenarioStep& step, const std::string& where) {
    // The default goes in first, so a step without "motion" still carries a name, and
    // DescribeScenarioStep can print it.
    step.motion = CameraMotionName(CameraMotion::Still);
    if (auto it = step.fields.find("motion"); it != step.fields.end()) {
        CameraMotion motion{};
        if (!it->second.is_string() || !ParseCameraMotion(it->second.get<std::string>(), motion)) {
            throw ScenarioError(where + ": \"motion\" is still, approach, sweep, tilt or shake");
        }
        step.motion = it->second.get<std::string>();
        step.fields.erase(it);
    }
    return IsName(step.value);
}

bool ParseSlideStep(ScenarioStep& step, const std::string& where) {
    if (!IsName(step.value)) {
        return false;
    }
    auto it = step.fields.find("value");
    // Both ends are allowed: 0 and 1 pass, 1.01 throws. The order of the tests matters, as the
    // number is read only once the key is known to exist and to be numeric.
    if (it == step.fields.end() || !it->second.is_number() || it->second.get<double>() < 0.0 ||
        it->second.get<double>() > 1.0) {
        throw ScenarioError(where + ": " + BadKey("value", it != step.fields.end()) +
                            ": a share of the track from 0 to 1");
    }
    step.position = it->second.get<double>();
    step.fields.erase(it);
    return true;
}

bool ParseTouchStep(ScenarioStep& step, const std::string& where) {
    const JsonValue& v = step.value;
    Vector2 a{0.0f};
    Vector2 b{0.0f};
    bool ok = true;
    // Each kind has its own value shape: a tap is one point, a drag is start then end, a pinch is
    // a factor above 0, a twist is any finite angle (negative ones too), and the other kinds name
    // an object.
    if (step.kind == "tap") {
        ok = ParsePoint(v, a);
        step.points = {a};
    } else if (step.kind == "drag") {
        ok = v.is_array() && v.size() == 2 && ParsePoint(v[0], a) && ParsePoint(v[1], b);
        step.points = {a, b};
    } else if (step.kind == "pinch") {
        ok = v.is_number() && v.get<double>() > 0.0 && std::isfinite(v.get<double>());
    } else if (step.kind == "twist") {
        ok = v.is_number() && std::isfinite(v.get<double>());
    } else {
        ok = IsName(v);
    }
    if (!ok) {
        return false;
    }
    const bool tap = step.kind == "tap" || step.kind == "tap_object";
    // A hold defaults to 1 second, a drag, pinch or twist to 0.5. Taps get 0 and refuse a
    // "seconds" key altogether.
    step.seconds = step.kind == "hold" ? 1.0 : tap ? 0.0 : 0.5;
    if (auto it = step.fields.find("seconds"); it != step.fields.end()) {
        if (tap || !it->second.is_number() || !(it->second.get<double>() >= 0.0)) {
            throw ScenarioError(where + ": \"seconds\" must be a number of 0 or more");
        }
        step.seconds = it->second.get<double>();
        step.fields.erase(it);
    }
    // `a` is free for reuse here because a pinch or twist has not filled it. Without "at", this
    // function adds no point for them.
    if (auto it = step.fields.find("at"); it != step.fields.end()) {
        if ((step.kind != "pinch" && step.kind != "twist") || !ParsePoint(it->second, a)) {
            throw ScenarioError(where + ": \"at\" is a screen point [x, y] of a pinch or twist");
        }
        step.points = {a};
        step.fields.erase(it);
    }
    return true;
}

// Whether the step's value is of its kind, taking the kind's own keys out of `fields`.
bool ParseValue(ScenarioStep& step, const std::string& where) {
    const std::string& kind = step.kind;
    const JsonValue& v = step.value;
    if (kind == "wait") {
        return v.is_number() && v.get<double>() >= 0.0;
    }
    if (kind == "frames") {
        // Zero frames is valid; a fraction such as 1.5 is not.
        return v.is_number_integer() && v.get<std::int64_t>() >= 0;
    }
    if (kind == "press" || kind == "until" || kind == "dialog" || kind == "screenshot" ||
        kind == "sound" || kind == "cover" || kind == "qr" || kind == "link") {
        return IsName(v);
    }
    if (kind == "focus" || kind == "pause" || kind == "cloud_service") {
        return v.is_boolean();
    }
    if (kind == "quit" || kind == "uncover" || kind == "hide" || kind == "back") {
        // These kinds accept only true: {"quit": false} is an error, not a step that does nothing.
        return v.is_boolean() && v.get<bool>();
    }
    if (kind == "target" || kind == "cloud") {
        return ParseStatusStep(step, where);
    }
    if (kind == "virtual_button") {
        return ParseVirtualButtonStep(step, where);
    }
    if (kind == "show") {
        return ParseShowStep(step, where);
    }
    if (kind == "slide") {
        return ParseSlideStep(step, where);
    }
    if (IsTouchStep(kind)) {
        return ParseTouchStep(step, where);
    }
    // Each kind in kKinds has a branch above. One added there without a branch here would pass
    // with any value.
    return true;
}

// An `until` step keeps its other keys as the event's filter, "timeout" and "since" among
// them; every other kind refuses a key it does not know.
void CheckLeftKeys(const ScenarioStep& step, const std::string& where) {
    if (step.kind != "until") {
        if (!step.fields.empty()) {
            throw ScenarioError(where + ": unknown key \"" + step.fields.begin()->first + "\"");
        }
        return;
    }
    // "timeout" and "since" are checked but left in `fields`, so they reach the running step
    // together with the event filters. A timeout of 0 is refused, although a `wait` of 0 is fine.
    auto timeout = step.fields.find("timeout");
    if (timeout != step.fields.end() &&
        (!timeout->second.is_number() || timeout->second.get<double>() <= 0.0)) {
        throw ScenarioError(where + ": \"timeout\" must be a positive number");
    }
    auto since = step.fields.find("since");
    if (since != step.fields.end() &&
        (!since->second.is_string() || (since->second.get<std::string>() != "start" &&
                                        since->second.get<std::string>() != "previous"))) {
        throw ScenarioError(where + ": bad value for \"since\": \"start\" (any event of the run) "
                                    "or \"previous\" (since the previous until)");
    }
}

} // namespace

// A new touch kind has to be added both here and in kKinds: this list routes it to ParseTouchStep,
// the other makes its key count as an action.
bool IsTouchStep(const std::string& kind) {
    return kind == "tap" || kind == "drag" || kind == "pinch" || kind == "twist" ||
           kind == "hold" || kind == "tap_object";
}

ScenarioStep ParseScenarioStep(const JsonValue& item, std::size_t index) {
    // Built before any check so that each error can quote the step. Steps count from 1 in
    // messages: index 0 reads "step 1".
    const std::string where = "step " + std::to_string(index + 1) + " " + Json::Write(item);
    if (!item.is_object()) {
        throw ScenarioError(where + ": a step is a JSON object");
    }
    ScenarioStep step;
    // In an `until` step every other key filters the event's fields, whatever its name.
    const bool until = item.contains("until");
    for (const auto& [key, value] : item.items()) {
        // {"until": "x", "target": "y"} is one `until` step filtering on "target", whereas
        // {"press": "A", "wait": 1} has two actions and throws.
        if (until ? key == "until" : IsKind(key)) {
            if (!step.kind.empty()) {
                throw ScenarioError(where + ": one action per step (\"" + step.kind + "\" and \"" +
                                    key + "\")");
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
    if (!ParseValue(step, where)) {
        throw ScenarioError(where + ": bad value for \"" + step.kind + "\"");
    }
    // Has to follow ParseValue, which removes the keys it understands; run earlier, this would
    // refuse valid ones such as "status".
    CheckLeftKeys(step, where);
    return step;
}

// Puts back the keys that parsing moved into typed members, defaults included: {"show": "card"} is
// described with "motion" set to still.
std::string DescribeScenarioStep(const ScenarioStep& step, std::size_t index) {
    JsonValue item = JsonValue::object();
    item[step.kind] = step.value;
    if (step.kind == "target" || step.kind == "cloud") {
        item["status"] = TrackingStatusName(step.status);
    } else if (step.kind == "virtual_button") {
        item["pressed"] = step.pressed;
    } else if (step.kind == "show") {
        item["motion"] = step.motion;
    } else if (step.kind == "slide") {
        // Taps are left out because the parser refuses "seconds" for them.
        item["value"] = step.position;
    } else if (IsTouchStep(step.kind) && step.kind != "tap" && step.kind != "tap_object") {
        item["seconds"] = step.seconds;
    }
    // After parsing, only an `until` step still has entries here, so its filters, "timeout" and
    // "since" appear in the text.
    for (const auto& [key, value] : step.fields) {
        item[key] = value;
    }
    return "step " + std::to_string(index + 1) + " " + Json::Write(item);
}

} // namespace lumora::app
