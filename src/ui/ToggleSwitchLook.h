#pragma once

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

// Draws a toggle as a phone's switch: the track takes the on or off colour and the knob sits
// at the right end while the toggle is on, at the left end while it is off.
class ToggleSwitchLook : public Component {
public:
    Ref<Toggle> toggle; // the toggle on this object when unset
    Ref<Image> track;
    Ref<RectTransform> knob;
    Color onColor{0.16f, 0.62f, 0.56f, 1.0f};
    Color offColor{0.34f, 0.36f, 0.42f, 1.0f};
    float inset = 5.0f; // between the knob and the track's end, reference units

protected:
    void Awake() override;
    void LateUpdate() override;
};

} // namespace lumora
