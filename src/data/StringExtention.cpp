/*
 * Wraps text in a rich-text colour tag, inserting the text itself unescaped.
 */
#include "data/StringExtention.h"

namespace lumora {

std::string StringExtention::InColor(const std::string& targetString, const Color& color) {
    return "<color=#" + ToHtmlStringRGB(color) + ">" + targetString + "</color>";
}

} // namespace lumora
