/*
 * Records presses, releases and touches for the frame; held codes outlast EndFrame, while
 * ResetState drops them without raising an Up.
 */
#include "platform/engine/Input.h"

#include <stdexcept>

namespace lumora {

Touch Input::GetTouch(int index) {
    if (index < 0 || index >= touchCount()) {
        throw std::out_of_range("Input::GetTouch: index out of bounds");
    }
    return touches_[static_cast<std::size_t>(index)];
}

void Input::Press(int code) {
    // A repeated press of a held code inserts nothing, so Down is not raised again.
    if (held_.insert(code).second) {
        down_.insert(code);
    }
}

void Input::Release(int code) {
    if (held_.erase(code) != 0) {
        up_.insert(code);
    }
}

void Input::EndFrame() {
    down_.clear();
    up_.clear();
    touches_.clear();
}

void Input::ResetState() {
    EndFrame();
    held_.clear();
    mousePosition_ = Vector3(0.0f);
}

} // namespace lumora
