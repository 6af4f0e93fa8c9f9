#pragma once

#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"
#include "states/IState.h"

namespace lumora {

// Base of every state: one canvas, shown from the state's start to its end and hidden by its
// initialisation. The public entry points only forward to the protected hooks; a concrete state
// overrides a hook and calls the base hook itself where its own steps need it.
class BaseState : public Component, public IState {
public:
    Ref<Canvas> stateCanvas;

    void InitializeState(Ref<IState> nextState, Ref<IState> previousState) final {
        OnInitializeState(std::move(nextState), std::move(previousState));
    }
    void StartState(const std::string& location) final { OnStartState(location); }
    void EndState(const std::string& location) final { OnEndState(location); }

    virtual const Ref<IState>& NextState() const { return nextState_; }
    virtual const Ref<IState>& PreviousState() const { return previousState_; }

    // Ends this state, then starts the next (or previous) one; without one nothing changes.
    void GoToNextState(const std::string& location) { OnGoToNextState(location); }
    void GoBackToPreviousState(const std::string& location) { OnGoBackToPreviousState(location); }

protected:
    virtual void OnInitializeState(Ref<IState> nextState, Ref<IState> previousState);
    virtual void OnStartState(const std::string& location);
    virtual void OnEndState(const std::string& location);
    virtual void OnGoToNextState(const std::string& location);
    virtual void OnGoBackToPreviousState(const std::string& location);

    // Trace line "<class> <what> from : <location>", skipped for an empty location.
    void TraceFrom(const std::string& what, const std::string& location) const;
    void SetCanvasActive(bool active);

private:
    Ref<IState> nextState_;
    Ref<IState> previousState_;
};

} // namespace lumora
