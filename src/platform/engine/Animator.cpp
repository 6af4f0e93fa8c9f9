/*
 * Plays one clip at a time on the object's transforms and chooses it by name, by triggers or by
 * parameter values. Each Advance starts the default clip if nothing was started yet, applies the
 * transitions, moves the clock and samples the clip. A clip change therefore shows in the same
 * step. Switch sets state name, time and clip together.
 */
#include "platform/engine/Animator.h"

#include <cmath>

#include "platform/engine/Time.h"

namespace lumora {

bool Animator::GetBool(const std::string& name) const {
    const auto it = parameters_.find(name);
    if (it == parameters_.end()) {
        return false;
    }
    const bool* v = std::get_if<bool>(&it->second);
    return v ? *v : false;
}

// A parameter stored with another type reads as 0 and is not converted.
float Animator::GetFloat(const std::string& name) const {
    const auto it = parameters_.find(name);
    if (it == parameters_.end()) {
        return 0.0f;
    }
    const float* v = std::get_if<float>(&it->second);
    return v ? *v : 0.0f;
}

int Animator::GetInteger(const std::string& name) const {
    const auto it = parameters_.find(name);
    if (it == parameters_.end()) {
        return 0;
    }
    const int* v = std::get_if<int>(&it->second);
    return v ? *v : 0;
}

std::shared_ptr<AnimationClip> Animator::FindClip(const std::string& name) const {
    for (const auto& clip : clips) {
        if (clip && clip->name == name) {
            return clip;
        }
    }
    return nullptr;
}

void Animator::Play(const std::string& stateName, int /*layer*/, float normalizedTime) {
    currentState_ = stateName;
    normalizedTime_ = normalizedTime;
    // Keeps the first Advance from replacing this choice with the default clip.
    started_ = true;
    if (auto clip = FindClip(stateName)) {
        Switch(std::move(clip), normalizedTime);
    }
}

void Animator::Switch(std::shared_ptr<AnimationClip> clip, float normalizedTime) {
    currentState_ = clip->name;
    // Normalised time is a fraction of the clip: 0.5 of a 2 second clip is 1 second. Name and
    // length are read before the pointer is moved away.
    time_ = normalizedTime * clip->length;
    current_ = std::move(clip);
}

void Animator::ApplyTransitions() {
    // The loop goes on after a transition fires, so later entries see the new state and the last
    // one to fire decides the clip.
    for (const Transition& transition : transitions) {
        bool fire = false;
        if (!transition.trigger.empty()) {
            if (IsTriggerSet(transition.trigger)) {
                ResetTrigger(transition.trigger);
                fire = true;
            }
        } else if (!transition.parameter.empty()) {
            // The state check stops a parameter that keeps its value from restarting the clip in
            // every step.
            fire = GetFloat(transition.parameter) == transition.equals &&
                   currentState_ != transition.clip;
        }
        if (fire) {
            if (auto clip = FindClip(transition.clip)) {
                Switch(std::move(clip), 0.0f);
            }
        }
    }
}

void Animator::Advance(float seconds) {
    if (!started_) {
        // Set even when no clip is found, so the default is looked up only once.
        started_ = true;
        auto first =
            defaultClip.empty() ? (clips.empty() ? nullptr : clips.front()) : FindClip(defaultClip);
        if (first) {
            Switch(std::move(first), 0.0f);
        }
    }
    ApplyTransitions();
    if (!current_) {
        return;
    }
    time_ += seconds * speed;
    const float length = current_->length;
    if (length > 0.0f) {
        if (current_->loop) {
            // fmod keeps the sign, so backward play needs the correction: -0.5 in a 2 second clip
            // becomes 1.5.
            time_ = std::fmod(time_, length);
            if (time_ < 0.0f) {
                time_ += length;
            }
        } else if (time_ > length) {
            // A clip that does not loop holds its last pose.
            time_ = length;
        }
        normalizedTime_ = time_ / length;
    }
    current_->SampleAnimation(transform(), time_);
}

// The frame clock is read only here; Advance works with whatever step it is given.
void Animator::Update() {
    Advance(static_cast<float>(Time::deltaTime()));
}

} // namespace lumora
