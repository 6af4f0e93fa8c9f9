/*
 * Shows one of two texts in a label and remembers the language it was last drawn for, so that
 * LateUpdate rewrites the label only after a change.
 */
#include "states/LocalizedText.h"

#include "context/UserData.h"

namespace lumora {

LanguageSetting LocalizedText::CurrentLanguage() {
    const auto& settings = UserData::UserSettings.get();
    return settings ? settings->LanguageSetting : LanguageSetting::English;
}

// Returns a reference to one of its arguments, so do not keep it beyond them. An empty Thai text
// falls back to English: "Scan" and "" give "Scan" in either language.
const std::string& LocalizedText::Pick(const std::string& english, const std::string& thai) {
    return CurrentLanguage() == LanguageSetting::Thai && !thai.empty() ? thai : english;
}

void LocalizedText::Set(std::string englishText, std::string thaiText) {
    english = std::move(englishText);
    thai = std::move(thaiText);
    // Forgets the drawn language, so if no label is found yet, LateUpdate keeps trying: an empty
    // optional differs from any language.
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
    if (!label) {
        return;
    }
    label->text = Pick(english, thai);
    shown_ = CurrentLanguage();
}

} // namespace lumora
