#include "platform/engine/Animator.h"

namespace lumora {

bool Animator::GetBool(const std::string& name) const {
    const auto it = parameters_.find(name);
    if (it == parameters_.end()) {
        return false;
    }
    const bool* v = std::get_if<bool>(&it->second);
    return v ? *v : false;
}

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

void Animator::Play(const std::string& stateName, int /*layer*/, float normalizedTime) {
    currentState_ = stateName;
    normalizedTime_ = normalizedTime;
}

} // namespace lumora
