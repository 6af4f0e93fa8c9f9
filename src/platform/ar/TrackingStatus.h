#pragma once

// The tracking status every tracker reports; the vision library below owns it, so that it and
// the AR layer share one type without including each other.
#include "platform/ar/vision/TrackingStatus.h"
