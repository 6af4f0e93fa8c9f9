/*
 * Shows and hides the loading display by switching the game objects of its parts. Each part is
 * optional: a reference that isn't set is skipped, so callers needn't check which parts exist.
 */
#include "content/LoadingCanvas.h"

namespace lumora {

void LoadingCanvas::EnableLoadingImage(bool enable) {
    if (loadingIcon) {
        loadingIcon->gameObject().SetActive(enable);
    }
    if (loadingBG) {
        loadingBG->gameObject().SetActive(enable);
    }
}

void LoadingCanvas::EnableLoadingText(bool enable) {
    if (loadingText) {
        loadingText->gameObject().SetActive(enable);
    }
}

void LoadingCanvas::SetLoadingTextMsg(const std::string& msg) {
    if (!loadingText) {
        return;
    }
    if (!loadingText->gameObject().activeInHierarchy()) {
        EnableLoadingText(true);
    }
    loadingText->text = msg;
}

} // namespace lumora
