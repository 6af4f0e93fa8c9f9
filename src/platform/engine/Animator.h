#pragma once

#include <map>
#include <set>
#include <string>
#include <variant>

#include "platform/engine/GameObject.h"

namespace lumora {

// Animation state data: parameters, triggers, playback speed and the state last asked for.
class Animator : public Component {
public:
    float speed = 1.0f;
    std::string controllerName;

    void SetTrigger(const std::string& name) { triggers_.insert(name); }
    void ResetTrigger(const std::string& name) { triggers_.erase(name); }
    bool IsTriggerSet(const std::string& name) const { return triggers_.count(name) != 0; }
    void SetBool(const std::string& name, bool value) { parameters_[name] = value; }
    bool GetBool(const std::string& name) const;
    void SetFloat(const std::string& name, float value) { parameters_[name] = value; }
    float GetFloat(const std::string& name) const;
    void SetInteger(const std::string& name, int value) { parameters_[name] = value; }
    int GetInteger(const std::string& name) const;
    void Play(const std::string& stateName, int layer = -1, float normalizedTime = 0.0f);
    const std::string& currentStateName() const { return currentState_; }
    float currentNormalizedTime() const { return normalizedTime_; }

private:
    std::map<std::string, std::variant<bool, float, int>> parameters_;
    std::set<std::string> triggers_;
    std::string currentState_;
    float normalizedTime_ = 0.0f;
};

} // namespace lumora
