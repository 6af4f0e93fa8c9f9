/*
 * Writes the chosen language into the user settings and colours the two buttons from what those
 * settings say. The buttons hold no state of their own: a press changes the setting, and the next
 * LateUpdate picks it up.
 */
#include "states/LanguageSwitch.h"

#include <string>

#include "context/UserData.h"
#include "platform/engine/Trace.h"
#include "states/LocalizedText.h"

namespace lumora {

void LanguageSwitch::SetLanguage(LanguageSetting language) {
    const auto& settings = UserData::UserSettings.get();
    // Pressing the language already in use writes nothing and emits no trace.
    if (!settings || settings->LanguageSetting == language) {
        return;
    }
    settings->LanguageSetting = language;
    Trace::Emit("setting_changed",
                {{"setting", std::string("LanguageSetting")},
                 {"value", std::string(language == LanguageSetting::Thai ? "Thai" : "English")}});
}

void LanguageSwitch::Awake() {
    if (thaiButton) {
        thaiButton->onClick.AddListener([] { SetLanguage(LanguageSetting::Thai); });
    }
    if (englishButton) {
        englishButton->onClick.AddListener([] { SetLanguage(LanguageSetting::English); });
    }
}

void LanguageSwitch::LateUpdate() {
    // Read afresh each frame, so a change made elsewhere also moves the highlight. Without
    // settings the current language is English, and that button is highlighted.
    const bool thai = LocalizedText::CurrentLanguage() == LanguageSetting::Thai;
    for (auto [button, chosen] : {std::pair{thaiButton, thai}, std::pair{englishButton, !thai}}) {
        if (button && button->targetGraphic) {
            button->targetGraphic->color = chosen ? chosenColor : otherColor;
        }
    }
}

} // namespace lumora
