#include "content/LoadingCanvas.h"

#include "context/LanguageTable.h"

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
    // The loaders write their own texts; a person reads them in the chosen language.
    loadingText->text = LanguageTable::Translate(msg);
}

} // namespace lumora
