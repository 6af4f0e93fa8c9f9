#pragma once

// A cache header that reaches the tracking area through a path out of its folder: refused even
// where tracking may be used, since such a path can name any folder.
#include "../tracking/SceneControl.h"
