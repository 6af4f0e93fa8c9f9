/*
 * Cuts the raw query out of a link and, as a separate step, decodes one piece of it, refusing
 * control characters.
 */
#include "platform/device/LinkQuery.h"

namespace lumora {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsControl(char c) {
    // Through unsigned char, since a UTF-8 byte of 0x80 or more may be negative as a char and
    // would pass for a control character.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

} // namespace

std::string LinkQuery(const std::string& url) {
    const auto mark = url.find('?');
    if (mark == std::string::npos) {
        return {};
    }
    const auto end = url.find('#', mark + 1);
    return url.substr(mark + 1, end == std::string::npos ? std::string::npos : end - mark - 1);
}

bool DecodeLinkText(const std::string& text, std::string& decoded) {
    decoded.clear();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, a "/". The result is not scanned again, so "%2541"
            // becomes "%41".
            c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        }
        if (IsControl(c)) {
            return false;
        }
        out += c;
    }
    decoded = std::move(out);
    return true;
}

} // namespace lumora
