#pragma once

#include "ui/UIControl.h"

namespace lumora {

class CamfeedCanvas;

// The camera-feed scene's UI control; it also holds the camera picture's display canvas,
// which the webcam controller uses.
class CamfeedUIControl : public UIControl {
public:
    Ref<CamfeedCanvas> disaPlayCanvas;
};

} // namespace lumora
