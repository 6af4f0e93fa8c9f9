#pragma once

#include <cstdint>

namespace lumora {

// The user's language choice; stored and restored with the settings.
enum class LanguageSetting : std::int32_t { Thai = 0, English = 1 };

} // namespace lumora
