#pragma once

#include "platform/engine/UI.h"
#include "states/BaseSubState.h"

namespace lumora {

// The history screen of the main state: the content kept in the cache, newest first. The main
// state's history button opens it; its exit button closes it.
class HistoryState : public BaseSubState {
public:
    Ref<Button> exitButton;

protected:
    void OnInitializeState(Ref<IState> parentState) override;
};

} // namespace lumora
