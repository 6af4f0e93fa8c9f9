/*
 * Builds the status line's object tree: a canvas with a group that holds a text label, and the
 * StatusMessage component put on the canvas root once both are in place.
 */
#include "Templates.h"

#include "scenes/SceneBuilding.h"
#include "ui/StatusMessage.h"

namespace lumora::app {

Template StatusMessageTemplate() {
    return Template{StatusMessage::kResourcePath, [](Transform* parent) -> GameObject& {
                        GameObject& root = MakeCanvas("StatusMessage", parent, 100);
                        GameObject& group = MakePanel("Group", root.transform());
                        group.AddComponent<CanvasGroup>();
                        auto& rect = *group.GetComponent<RectTransform>();
                        // Anchors are fractions of the parent, so the group keeps the full width
                        // and a tenth of the height.
                        rect.anchorMin = {0.0f, 0.0f};
                        rect.anchorMax = {1.0f, 0.1f};
                        Text& message = MakeText("Message", group.transform(), "");
                        message.fontSize = 32;
                        root.AddComponent<StatusMessage>();
                        return root;
                    }};
}

} // namespace lumora::app
