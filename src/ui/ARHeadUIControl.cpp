/*
 * Switches off the listed debug elements at start, skipping empty references.
 */
#include "ui/ARHeadUIControl.h"

namespace lumora {

void ARHeadUIControl::Start() {
    for (const auto& element : debugUIElements) {
        if (element) {
            element->SetActive(false);
        }
    }
}

} // namespace lumora
