#pragma once

#include <string>

namespace lumora {

// The query of a link ("lumora://open?QUERY#fragment") with its percent-escapes decoded, as the
// deep-link service hands it on; empty when the link has none. A malformed escape stays as it
// is; a NUL, written or decoded, is dropped.
std::string LinkQuery(const std::string& url);

} // namespace lumora
