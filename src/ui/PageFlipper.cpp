/*
 * Both buttons and OnEnable go through ShowPage, which alone assigns current_ and then brings
 * pages, dots and button states in line with it.
 */
#include "ui/PageFlipper.h"

#include <algorithm>
#include <string>

#include "platform/engine/Trace.h"

namespace lumora {

void PageFlipper::Awake() {
    // The listeners hold a Ref and test it at each click, since a button can outlive this
    // component.
    const Ref<PageFlipper> self(this);
    if (previousButton) {
        previousButton->onClick.AddListener([self] {
            if (self) {
                self->ShowPage(self->current_ - 1);
            }
        });
    }
    if (nextButton) {
        nextButton->onClick.AddListener([self] {
            if (self) {
                self->ShowPage(self->current_ + 1);
            }
        });
    }
}

void PageFlipper::OnEnable() {
    ShowPage(0);
}

void PageFlipper::ShowPage(int index) {
    const int count = static_cast<int>(pages.size());
    // Leaving here keeps std::clamp valid, as its upper bound would be -1, below the lower bound
    // 0. With three pages, index 3 becomes 2 and -1 becomes 0.
    if (count == 0) {
        return;
    }
    current_ = std::clamp(index, 0, count - 1);
    for (int i = 0; i < count; ++i) {
        if (pages[static_cast<std::size_t>(i)]) {
            pages[static_cast<std::size_t>(i)]->SetActive(i == current_);
        }
    }
    for (std::size_t i = 0; i < dots.size(); ++i) {
        if (dots[i]) {
            dots[i]->color = static_cast<int>(i) == current_ ? currentDotColor : dotColor;
        }
    }
    // The ends have nothing further to turn to.
    if (previousButton) {
        previousButton->interactable = current_ > 0;
    }
    if (nextButton) {
        nextButton->interactable = current_ < count - 1;
    }
    Trace::Emit("page_shown", {{"pages", gameObject().name()},
                               {"page", static_cast<std::int64_t>(current_ + 1)}});
}

} // namespace lumora
