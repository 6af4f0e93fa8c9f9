/*
 * Writes the app version number from the user settings into a label. Enabling the component starts
 * a short timer, and Fill() does the work when it fires, giving up with an error if the user data
 * or its settings do not exist by then.
 */
#include "states/VersionText.h"

#include "context/LanguageTable.h"
#include "context/UserData.h"
#include "ui/DebugPanelManager.h"

namespace lumora {

void VersionText::OnEnable() {
    if (!versionText) {
        versionText = GetComponent<Text>();
    }
    // An immediate Fill() could run before the user context exists and would leave the label
    // unfilled, as nothing here tries again until the next enable.
    DelayedCall(kFillDelaySeconds, [this] { Fill(); });
}

void VersionText::Fill() {
    if (!UserData::Instance.get() || !UserData::UserSettings.get()) {
        DebugPanelManager::Error("There's no Userdata.Instance!!", &gameObject());
        return;
    }
    const int number = UserData::UserSettings.get()->appVersionNumber;
    const Transform* parent = transform().parent();
    DebugPanelManager::Debug((parent ? parent->gameObject().name() : gameObject().name()) +
                                 " VersionText shows version " + std::to_string(number),
                             Color::white(), &gameObject());
    if (versionText) {
        // The whole phrase, number included, is the text handed to translation: for number 12 it
        // is "Version 12".
        versionText->text = LanguageTable::Translate("Version " + std::to_string(number));
    }
}

} // namespace lumora
