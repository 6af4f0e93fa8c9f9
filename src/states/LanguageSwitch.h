#pragma once

#include "context/LanguageSetting.h"
#include "platform/engine/UI.h"

namespace lumora {

// The settings screen's language choice: one button per language, the chosen one highlighted.
// The choice goes into the user settings and is stored with them.
class LanguageSwitch : public Component {
public:
    Ref<Button> thaiButton;
    Ref<Button> englishButton;
    Color chosenColor{0.16f, 0.62f, 0.56f, 1.0f};
    Color otherColor{0.2f, 0.22f, 0.28f, 1.0f};

    static void SetLanguage(LanguageSetting language);

protected:
    void Awake() override;
    void LateUpdate() override;
};

} // namespace lumora
