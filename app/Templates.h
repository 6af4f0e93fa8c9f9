#pragma once

#include "platform/engine/Scene.h"

namespace lumora::app {

// The status line: a fading group and a text label among its children.
Template StatusMessageTemplate();

} // namespace lumora::app
