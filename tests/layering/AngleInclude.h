#pragma once

// A cache header that includes one of our headers in angle brackets: refused even where
// tracking may be used.
#include <tracking/SceneControl.h>
