#pragma once

// A vision header that includes the AR library above it, which vision does not link.
#include "platform/ar/Trackable.h"
#include "platform/ar/vision/CameraFrame.h"
