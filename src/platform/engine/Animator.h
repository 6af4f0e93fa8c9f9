#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/engine/AnimationClip.h"
#include "platform/engine/GameObject.h"

namespace lumora {

// Animation state: parameters, triggers, playback speed, and the clip playing on the objects
// below this one. A clip is a state, named by the clip's name; `Play` switches to it. The
// transitions choose a clip from the parameters: a float parameter equal to a value, or a
// trigger (consumed when it fires). While disabled nothing moves.
class Animator : public Component {
public:
    struct Transition {
        std::string parameter; // a float parameter, compared with `equals`
        float equals = 0.0f;
        std::string trigger; // or a trigger
        std::string clip;    // the state it goes to
    };

    float speed = 1.0f;
    std::string controllerName;
    std::vector<std::shared_ptr<AnimationClip>> clips;
    std::string defaultClip; // played first; the first clip when empty
    std::vector<Transition> transitions;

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
    // The clip playing and its time in seconds, none before the first update.
    const AnimationClip* currentClip() const { return current_.get(); }
    float currentTime() const { return time_; }
    std::shared_ptr<AnimationClip> FindClip(const std::string& name) const;

    // Advances the clip by `seconds` times the speed and poses the objects (Update does this
    // with the frame time).
    void Advance(float seconds);

    std::string GetTypeName() const override { return "Animator"; }

protected:
    void Update() override;

private:
    void Switch(std::shared_ptr<AnimationClip> clip, float normalizedTime);
    void ApplyTransitions();

    std::map<std::string, std::variant<bool, float, int>> parameters_;
    std::set<std::string> triggers_;
    std::string currentState_;
    float normalizedTime_ = 0.0f;
    std::shared_ptr<AnimationClip> current_;
    float time_ = 0.0f;
    bool started_ = false;
};

} // namespace lumora
