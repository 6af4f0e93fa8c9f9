#pragma once

#include <string>

namespace lumora {

// The query of a link ("lumora://open?QUERY#fragment") exactly as it came, escapes and all:
// the deep-link service hands it on raw, so an escaped "/" or "=" never splits a segment.
// Empty when the link has none.
std::string LinkQuery(const std::string& url);

// One piece of a query (a marker name, once the query is split) with its percent-escapes
// decoded; a malformed escape stays as it is. False, with `decoded` empty, when the text holds a
// control character (a NUL, a line break, DEL), written or escaped: no name has one.
bool DecodeLinkText(const std::string& text, std::string& decoded);

} // namespace lumora
