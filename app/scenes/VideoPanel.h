#pragma once

#include "platform/engine/GameObject.h"

namespace lumora {
class FullScreenVideoControl;
}

namespace lumora::app {

// The full-screen video panel: a canvas under the main screen's bars holding the picture, the
// control panel and the finish panel, and its FullScreenVideoControl (on an object of its own,
// which stays active while the canvas comes and goes). The canvas starts hidden.
struct VideoPanel {
    GameObject* canvas = nullptr;
    FullScreenVideoControl* control = nullptr;
};

VideoPanel BuildVideoPanel();

} // namespace lumora::app
