#pragma once

// A cache header that reaches up into the tracking area: the layering check must refuse it.
#include "cache/TagFile.h"
#include "platform/engine/GameObject.h"
#include "tracking/SceneControl.h"
#include <vector>
