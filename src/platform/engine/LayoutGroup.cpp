/*
 * Places child rectangles by anchoring them to the parent's top edge and moving a running offset
 * down past each one's height.
 */
#include "platform/engine/LayoutGroup.h"

#include "platform/engine/Runtime.h"

namespace lumora {

void VerticalLayoutGroup::SetLayoutVertical() {
    float y = paddingTop;
    bool first = true;
    for (Transform* child : transform().children()) {
        GameObject& object = child->gameObject();
        auto* rect = object.GetComponent<RectTransform>();
        if (!rect || !object.activeSelf()) {
            continue;
        }
        if (!first) {
            y += spacing;
        }
        first = false;
        rect->anchorMin = {0.0f, 1.0f};
        rect->anchorMax = {1.0f, 1.0f};
        rect->pivot = {0.5f, 1.0f};
        // Offsets from the top edge are negative. With paddings 10 left and 20 right, the width
        // shrinks by 30 and the centre moves 5 left.
        rect->anchoredPosition = {(paddingLeft - paddingRight) * 0.5f, -y};
        rect->sizeDelta.x = -(paddingLeft + paddingRight);
        // With top padding 10, spacing 5 and heights 20 and 30, the children start at 10 and 35,
        // and y ends at 65.
        y += rect->sizeDelta.y;
    }
    if (fitContentHeight) {
        if (auto* own = GetComponent<RectTransform>()) {
            // Only a height independent of the parent's can follow the stack.
            own->anchorMax.y = own->anchorMin.y;
            own->sizeDelta.y = y + paddingBottom;
        }
    }
}

void VerticalLayoutGroup::ApplyAll() {
    if (!Runtime::HasCurrent()) {
        return;
    }
    for (VerticalLayoutGroup* group : FindComponentsOfType<VerticalLayoutGroup>()) {
        if (group->enabled()) {
            group->SetLayoutVertical();
        }
    }
}

} // namespace lumora
