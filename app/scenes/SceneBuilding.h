#pragma once

#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

// Small helpers the scene builders use to lay out what an editor would hold.
namespace lumora::app {

// A screen-filling canvas (root when parent is null).
// The deep-link receiver, made by whichever scene comes first; it survives every load.
void EnsureDeepLinkControl();
GameObject& MakeCanvas(const std::string& name, Transform* parent = nullptr, int sortingOrder = 0);
// A screen-filling panel under a canvas.
GameObject& MakePanel(const std::string& name, Transform& parent);
Text& MakeText(const std::string& name, Transform& parent, const std::string& text);
Button& MakeButton(const std::string& name, Transform& parent, const std::string& label);

} // namespace lumora::app
