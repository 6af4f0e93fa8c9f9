/*
 * Keeps trace text on one line by scanning UTF-8 bytes for the characters to escape in JSON, and
 * by handing plain text to the engine's log escaper.
 */
#include "TraceText.h"

#include <cstdio>

#include "platform/engine/LogText.h"

namespace lumora::app {

std::string OneLineJson(std::string json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        // Past the end reads as 0, which matches no sequence, so a cut-off one is copied
        // unchanged.
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        const auto third = i + 2 < json.size() ? static_cast<unsigned char>(json[i + 2]) : 0;
        unsigned code = 0;
        std::size_t length = 0;
        if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            code = next;
            length = 2;
        } else if (byte == 0xe2 && next == 0x80 && (third == 0xa8 || third == 0xa9)) {
            code = 0x2000u + (third - 0x80u);
            length = 3;
        }
        if (length == 0) {
            out += json[i];
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", code);
        out += escape;
        // The loop's own ++i skips the last byte.
        i += length - 1;
    }
    return out;
}

std::string OneLineText(const std::string& text) {
    return EscapeLine(text);
}

} // namespace lumora::app
