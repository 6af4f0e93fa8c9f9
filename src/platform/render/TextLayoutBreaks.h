#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lumora {

// Thai is written without spaces between words: a line may break only between two words, and
// the words are found with libthai's dictionary. Returns the byte offsets in utf8 (ascending)
// at which a Thai word follows another Thai letter, where a line may start; offsets outside
// Thai runs are never returned. Main thread (the dictionary is loaded once and shared).
std::vector<std::size_t> ThaiWordBreaks(const std::string& utf8);

} // namespace lumora
