#pragma once

#include <string>
#include <vector>

#include "platform/engine/ClassValue.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

// One arrow button: while a finger holds it, every fixed step moves its content by the
// settings' MoveSpeed in its direction, in the content's parent's axes.
class MoveButton : public Component, public IPointerDownHandler, public IPointerUpHandler {
public:
    Ref<Transform> contentTransform;
    bool isUp = false;
    bool isDown = false;
    bool isLeft = false;
    bool isRight = false;
    bool isPressed = false;

    void OnPointerDown(const PointerEventData& eventData) override;
    void OnPointerUp(const PointerEventData& eventData) override;

    std::string GetTypeName() const override { return "MoveButton"; }

protected:
    void FixedUpdate() override;
};

// The scene's arrow-button mover: the four arrow buttons move the content registered as its
// target. One per scene, reached through the scene controller (which also puts it in
// `sceneMover` for the content, below the controller).
class MoveContent : public Component {
public:
    static inline ClassValue<Ref<MoveContent>> sceneMover{};

    // The content the arrows move, or none.
    Ref<Transform> content;
    std::vector<Ref<MoveButton>> moveButtons;
    // Raised with whether there is a target now, each time the target is set (the main screen
    // shows its arrows while they have something to move).
    Event<bool> onTargetChanged;

    void SetTargetContent(Ref<Transform> target);
    void SetupMoveButtons(Button& up, Button& down, Button& left, Button& right);

    std::string GetTypeName() const override { return "MoveContent"; }
};

} // namespace lumora
