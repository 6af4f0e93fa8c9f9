#include "content/MoveContent.h"

#include <string>

#include "platform/engine/Trace.h"

namespace lumora {

void MoveContent::SetupMoveButtons(Button& up, Button& down, Button& left, Button& right) {
    // Hook: each button gets a MoveButton here that moves `content` by the settings' MoveSpeed
    // on every fixed step while it is held. Until then a press is only reported.
    const std::pair<Button*, const char*> buttons[] = {
        {&up, "up"}, {&down, "down"}, {&left, "left"}, {&right, "right"}};
    for (const auto& [button, direction] : buttons) {
        button->onClick.AddListener([name = std::string(direction)] {
            Trace::Emit("content_move_requested", {{"direction", name}});
        });
    }
}

} // namespace lumora
