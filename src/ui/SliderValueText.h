#pragma once

#include <string>

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

// Writes a slider's value into a label as it moves, in the device's number format.
class SliderValueText : public Component {
public:
    Ref<Slider> slider;
    Ref<Text> label; // the label on this object when unset
    std::string format = "0.0";
    std::string suffix;

protected:
    void Awake() override;
    void LateUpdate() override;
};

} // namespace lumora
