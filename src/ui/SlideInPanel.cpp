#include "ui/SlideInPanel.h"

#include <algorithm>

#include "platform/engine/Time.h"

namespace lumora {

void SlideInPanel::Awake() {
    if (rect) {
        rest_ = rect->anchoredPosition;
    }
}

void SlideInPanel::OnEnable() {
    elapsed_ = 0.0f;
    playing_ = duration > 0.0f;
    Apply(playing_ ? 0.0f : 1.0f);
}

void SlideInPanel::OnDisable() {
    // Hidden half-way: the next showing starts from the beginning, and nothing stays moved.
    playing_ = false;
    Apply(1.0f);
}

void SlideInPanel::Update() {
    if (!playing_) {
        return;
    }
    elapsed_ += Time::unscaledDeltaTime();
    const float t = std::min(1.0f, elapsed_ / duration);
    Apply(t);
    playing_ = t < 1.0f;
}

void SlideInPanel::Apply(float t) {
    // Ease out: fast at first, settling at the end.
    const float eased = 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t);
    if (rect) {
        rect->anchoredPosition = rest_ + offset * (1.0f - eased);
    }
    if (group) {
        group->alpha = eased;
    }
}

} // namespace lumora
