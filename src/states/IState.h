#pragma once

#include <string>

#include "platform/engine/Ref.h"

namespace lumora {

// A screen-level mode of a scene. location names who asked for a change; it only feeds the
// trace line, and an empty one writes none.
class IState {
public:
    virtual ~IState() = default;
    virtual void InitializeState(Ref<IState> nextState, Ref<IState> previousState) = 0;
    virtual void StartState(const std::string& location) = 0;
    virtual void EndState(const std::string& location) = 0;
};

// A menu screen living inside a state.
class ISubState {
public:
    virtual ~ISubState() = default;
    virtual void InitializeState(Ref<IState> parentState) = 0;
    virtual void StartState(const std::string& location) = 0;
    virtual void EndState(const std::string& location) = 0;
};

} // namespace lumora
