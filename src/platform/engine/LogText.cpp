/*
 * Walks the text once, copying harmless characters and writing the rest as escapes. ASCII bytes
 * are judged directly; anything higher must first pass as a whole UTF-8 sequence, whose decoded
 * code then decides between copying and escaping.
 */
#include "platform/engine/LogText.h"

#include <cstdint>
#include <cstdio>

namespace lumora {
namespace {

void AppendByteEscape(std::string& out, unsigned char byte) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

void AppendCodeEscape(std::string& out, std::uint32_t code) {
    // Room for a backslash, the u, four digits and the terminator; the codes passed in do not
    // exceed 0x2029.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
    out += escape;
}

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 (overlong forms,
// surrogates and code points past U+10FFFF are not well formed).
std::size_t SequenceLength(std::string_view text, std::size_t i, std::uint32_t& code) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t least = 0;
    // 0x80 to 0xbf only continue a sequence, and 0xc0 and 0xc1 could only start overlong ones, so
    // none of them is a valid lead.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0u) != 0x80u) {
            return 0;
        }
        // Each further byte adds six bits: e2 80 a8 gives 0x2, 0x80, then 0x2028.
        code = (code << 6) | (next & 0x3fu);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

} // namespace

std::string EscapeLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '\n') {
                out += "\\n";
            } else if (byte == '\r') {
                out += "\\r";
            } else if (byte == '\t') {
                out += "\\t";
            } else if (byte < 0x20 || byte == 0x7f) {
                AppendByteEscape(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = SequenceLength(text, i, code);
        if (length == 0) {
            // Only the one bad byte is consumed, so a newline right after a broken lead byte is
            // still seen and escaped.
            AppendByteEscape(out, byte);
            ++i;
            continue;
        }
        if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029) {
            AppendCodeEscape(out, code);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

} // namespace lumora
