#pragma once

#include <string>

#include "platform/engine/GameObject.h"
#include "states/IState.h"

namespace lumora {

// Base of the menu sub-states: one panel, shown while the sub-state is started. The base does
// not tell the parent about starts and ends; the concrete sub-states and the parent do.
class BaseSubState : public Component, public ISubState {
public:
    Ref<GameObject> subStatePanel;

    void InitializeState(Ref<IState> parentState) final {
        OnInitializeState(std::move(parentState));
    }
    void StartState(const std::string& location) final { OnStartState(location); }
    void EndState(const std::string& location) final { OnEndState(location); }

    virtual const Ref<IState>& ParentState() const { return parentState_; }
    bool IsStarted() const { return isStarted_; }

protected:
    virtual void OnInitializeState(Ref<IState> parentState);
    virtual void OnStartState(const std::string& location);
    virtual void OnEndState(const std::string& location);

private:
    Ref<IState> parentState_;
    bool isStarted_ = false;
};

} // namespace lumora
