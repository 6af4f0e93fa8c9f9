#pragma once

#include <string>
#include <string_view>

namespace lumora {

// Outside text (a link, a marker name, a server's answer) made safe for a line-based file: every
// byte or character that could end a line or steer a terminal is written as an escape, so what
// one line says can never appear as a line of its own. C0 controls become \n, \r, \t or \xNN,
// DEL \x7f, the C1 controls and the Unicode line and paragraph separators \uNNNN, and a byte
// that is not valid UTF-8 \xNN. Everything else, backslashes included, stays as it is.
std::string EscapeLine(std::string_view text);

} // namespace lumora
