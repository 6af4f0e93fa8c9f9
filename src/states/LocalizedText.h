#pragma once

#include <optional>
#include <string>

#include "context/LanguageSetting.h"
#include "platform/engine/UI.h"

namespace lumora {

// A label in the user's language: it shows its English or Thai text by the settings' Language,
// and follows a change of language while it is on screen. Without a Thai text it shows the
// language table's Thai form of the English one.
class LocalizedText : public Component {
public:
    Ref<Text> label; // the label on this object when unset
    std::string english;
    std::string thai;

    // The language the screens show: the settings' choice, English without settings.
    static LanguageSetting CurrentLanguage();
    static const std::string& Pick(const std::string& english, const std::string& thai);

    void Set(std::string englishText, std::string thaiText);

protected:
    void Awake() override;
    void OnEnable() override;
    void LateUpdate() override;

private:
    void Apply();
    std::optional<LanguageSetting> shown_;
};

} // namespace lumora
