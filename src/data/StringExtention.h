#pragma once

#include <string>

#include "platform/engine/Color.h"

namespace lumora {

// Small text helpers for log lines.
class StringExtention {
public:
    // Wraps the text in a rich-text colour tag: "<color=#RRGGBB>text</color>".
    static std::string InColor(const std::string& targetString, const Color& color);
};

} // namespace lumora
