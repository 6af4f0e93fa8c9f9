#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// Thai is written without spaces between words: a line may break only between two words, and
// the words are found with libthai's dictionary. Returns the byte offsets in utf8 (ascending)
// at which a Thai word follows another Thai letter, where a line may start; offsets outside
// Thai runs are never returned. Main thread (the dictionary is loaded once and shared).
std::vector<std::size_t> ThaiWordBreaks(const std::string& utf8);

// One character of utf8 at i (advancing i past it); a broken sequence reads as one byte.
std::uint32_t DecodeUtf8(const std::string& s, std::size_t& i);

} // namespace lumora
