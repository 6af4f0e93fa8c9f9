#pragma once

#include <string>

namespace lumora::app {

// A trace line holds outside text (links, marker names, QR codes, answers). These keep each
// event on its own line, in the file and on the screen.

// The JSON text of one event with the characters that some readers take for a line break (the
// C1 controls, U+2028 and U+2029) written as \u escapes; the writer already escapes the rest.
std::string OneLineJson(std::string json);

// A field's text as the readable road prints it: line breaks and controls escaped.
std::string OneLineText(const std::string& text);

} // namespace lumora::app
