#pragma once

#include "tracking/SceneControl.h"

namespace lumora {

// Controller of the permission scene: the common set-up only, which makes the user context
// before the main scene is loaded.
class PermissionSceneControl : public SceneControl {};

} // namespace lumora
