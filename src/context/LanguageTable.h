#pragma once

#include <string>
#include <utility>
#include <vector>

#include "context/LanguageSetting.h"

namespace lumora {

// The texts the code puts on screen at run time (status texts, loading progress, dialogs, the
// status line's answers), each in English, the system's own text, and in Thai. The English
// texts are the ones the code writes, traces and logs; in Thai mode the place that shows a text
// asks the table for its Thai form. A text may hold fields ("{0}", "{1}") that stand for any run
// of characters and are carried over as they are ("Initializing {0}%...").
class LanguageTable {
public:
    struct Entry {
        std::string english;
        std::string thai;
    };

    // The language the screens show: the settings' choice, English without settings.
    static LanguageSetting Current();
    // english, or its Thai form in Thai mode; a text the table does not hold stays as it is.
    static std::string Translate(const std::string& english);
    // The Thai form of english whatever the language; empty when the table does not hold it.
    static std::string ThaiOf(const std::string& english);
    // One of two given texts by the language (English when thai is empty).
    static const std::string& Pick(const std::string& english, const std::string& thai);

    static const std::vector<Entry>& Entries();
};

} // namespace lumora
