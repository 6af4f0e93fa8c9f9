#include "states/HistoryState.h"

namespace lumora {

void HistoryState::OnInitializeState(Ref<IState> parentState) {
    BaseSubState::OnInitializeState(std::move(parentState));
    if (exitButton) {
        exitButton->onClick.AddListener([self = Ref<HistoryState>(this)] {
            if (self) {
                self->EndState(self->GetTypeName() + " ExitButton");
            }
        });
    }
    // Hook: the history's start and end go here: the cached records listed newest first as
    // items that reopen or delete their content, the option panel closed and the screenshot
    // and record buttons hidden while it is open, shown again when it ends.
}

} // namespace lumora
