/*
 * Rebuilds the text in LateUpdate while slider and label are set, so changes made from code show
 * too.
 */
#include "ui/SliderValueText.h"

#include "platform/engine/Culture.h"

namespace lumora {

void SliderValueText::Awake() {
    if (!label) {
        label = GetComponent<Text>();
    }
}

void SliderValueText::LateUpdate() {
    if (slider && label) {
        label->text = Culture::Current().Format(slider->value(), format) + suffix;
    }
}

} // namespace lumora
