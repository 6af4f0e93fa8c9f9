/*
 * Set, OnEnable and a changed language lead to Apply, which writes the label and records the
 * language used, so LateUpdate rewrites it only when the two differ.
 */
#include "states/LocalizedText.h"

#include "context/LanguageTable.h"

namespace lumora {

LanguageSetting LocalizedText::CurrentLanguage() {
    return LanguageTable::Current();
}

const std::string& LocalizedText::Pick(const std::string& english, const std::string& thai) {
    return LanguageTable::Pick(english, thai);
}

void LocalizedText::Set(std::string englishText, std::string thaiText) {
    english = std::move(englishText);
    thai = std::move(thaiText);
    shown_.reset();
    Apply();
}

void LocalizedText::Awake() {
    if (!label) {
        label = GetComponent<Text>();
    }
}

void LocalizedText::OnEnable() {
    Apply();
}

void LocalizedText::LateUpdate() {
    if (shown_ != CurrentLanguage()) {
        Apply();
    }
}

void LocalizedText::Apply() {
    // Returning before shown_ is set keeps it different from the current language, so LateUpdate
    // tries again until a label exists.
    if (!label) {
        return;
    }
    // Without a Thai text of its own the label shows the language table's.
    label->text = thai.empty() ? LanguageTable::Translate(english) : Pick(english, thai);
    shown_ = CurrentLanguage();
}

} // namespace lumora
