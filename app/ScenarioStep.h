#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ar/Trackable.h"
#include "platform/engine/Transform.h"
#include "platform/json/Json.h"

namespace lumora::app {

// A bad scenario: names the step and what is wrong with it.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One step of a scenario as read from its JSON object (see Scenario for the kinds), with its
// own keys taken out of `fields`; what is left filters an `until` step's event.
struct ScenarioStep {
    std::string kind;
    JsonValue value;
    JsonDictionary fields;
    TrackingStatus status = TrackingStatus::NoPose;
    bool pressed = false;
    std::string motion;    // show steps
    double position = 0.0; // slide steps
    // Touch steps: the points given, the length, and whether the fingers are down.
    std::vector<Vector2> points;
    double seconds = 0.0;
    bool touching = false;
    bool lifted = false;
};

// The step at `index` (0 the first) of a scenario's array; throws ScenarioError naming it.
ScenarioStep ParseScenarioStep(const JsonValue& item, std::size_t index);
// "step N {...}": the step as its values were read, for messages.
std::string DescribeScenarioStep(const ScenarioStep& step, std::size_t index);
// Steps that put fingers on the screen.
bool IsTouchStep(const std::string& kind);

} // namespace lumora::app
