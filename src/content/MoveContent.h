#pragma once

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

// The scene's arrow-button mover: the four arrow buttons move the content registered as its
// target. One per scene, reached through the scene controller.
class MoveContent : public Component {
public:
    // The content the arrows move, or none.
    Ref<Transform> content;

    void SetTargetContent(Ref<Transform> target) { content = std::move(target); }
    void SetupMoveButtons(Button& up, Button& down, Button& left, Button& right);
};

} // namespace lumora
