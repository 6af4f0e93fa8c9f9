/*
 * Moves the target content while an arrow button is held and traces where it ended up on release.
 * MoveContent owns the target and copies it into each MoveButton, which then works alone: the
 * pointer handlers set a flag and FixedUpdate acts on it.
 */
#include "content/MoveContent.h"

#include "context/UserData.h"
#include "platform/engine/Trace.h"

namespace lumora {

void MoveButton::OnPointerDown(const PointerEventData& /*eventData*/) {
    isPressed = true;
}

void MoveButton::OnPointerUp(const PointerEventData& /*eventData*/) {
    isPressed = false;
    if (Transform* target = contentTransform.TryGet()) {
        const Vector3 p = target->localPosition();
        Trace::Emit("content_moved", {{"object", target->gameObject().name()},
                                      {"x", static_cast<double>(p.x)},
                                      {"y", static_cast<double>(p.y)},
                                      {"z", static_cast<double>(p.z)}});
    }
}

void MoveButton::FixedUpdate() {
    Transform* target = contentTransform.TryGet();
    if (!isPressed || !target) {
        return;
    }
    // Without settings the speed is 0, so a held button leaves the content where it is.
    const auto settings = UserData::UserSettings.get();
    const float speed = settings ? settings->MoveSpeed : 0.0f;
    Vector3 direction{0.0f};
    // The first flag set wins, so one button never moves diagonally. With a speed of 0.01, holding
    // right for 50 fixed steps adds 0.5 to the local x.
    if (isUp) {
        direction = {0.0f, 1.0f, 0.0f};
    } else if (isDown) {
        direction = {0.0f, -1.0f, 0.0f};
    } else if (isLeft) {
        direction = {-1.0f, 0.0f, 0.0f};
    } else if (isRight) {
        direction = {1.0f, 0.0f, 0.0f};
    }
    target->setLocalPosition(target->localPosition() + speed * direction);
}

void MoveContent::SetTargetContent(Ref<Transform> target) {
    content = std::move(target);
    // Buttons hold their own copy of the target, so each has to be updated here; an empty target
    // makes them idle.
    for (const Ref<MoveButton>& button : moveButtons) {
        if (MoveButton* b = button.TryGet()) {
            b->contentTransform = content;
        }
    }
    onTargetChanged.Invoke(static_cast<bool>(content));
}

// Can run before or after SetTargetContent: new movers take the current content, and later targets
// reach them through moveButtons.
void MoveContent::SetupMoveButtons(Button& up, Button& down, Button& left, Button& right) {
    Button* const buttons[] = {&up, &down, &left, &right};
    for (int i = 0; i < 4; ++i) {
        auto& mover = buttons[i]->gameObject().AddComponent<MoveButton>();
        mover.isUp = i == 0;
        mover.isDown = i == 1;
        mover.isLeft = i == 2;
        mover.isRight = i == 3;
        mover.contentTransform = content;
        moveButtons.emplace_back(mover);
    }
}

} // namespace lumora
