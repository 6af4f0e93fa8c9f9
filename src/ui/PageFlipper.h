#pragma once

#include <vector>

#include "platform/engine/GameObject.h"
#include "platform/engine/UI.h"

namespace lumora {

// Shows one page of a few at a time, with previous and next buttons and one dot per page.
// Showing the flipper starts again at the first page.
class PageFlipper : public Component {
public:
    std::vector<Ref<GameObject>> pages;
    std::vector<Ref<Image>> dots;
    Ref<Button> previousButton;
    Ref<Button> nextButton;
    Color dotColor{1.0f, 1.0f, 1.0f, 0.3f};
    Color currentDotColor{1.0f, 1.0f, 1.0f, 1.0f};

    int CurrentPage() const { return current_; }
    // Shows page `index`, clamped to the pages there are.
    void ShowPage(int index);

protected:
    void Awake() override;
    void OnEnable() override;

private:
    int current_ = 0;
};

} // namespace lumora
