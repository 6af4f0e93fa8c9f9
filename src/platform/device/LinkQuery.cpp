/*
 * Cuts the part between the first '?' and the '#' after it out of a link, then decodes it byte by
 * byte.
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

} // namespace

std::string LinkQuery(const std::string& url) {
    const auto mark = url.find('?');
    if (mark == std::string::npos) {
        return {};
    }
    // Cutting before decoding keeps an escaped "%23" as part of the query instead of ending it.
    const auto end = url.find('#', mark + 1);
    const std::string raw =
        url.substr(mark + 1, end == std::string::npos ? std::string::npos : end - mark - 1);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // An escape needs two hex digits after the '%': "%20" becomes 0x20, a space, while "%4" at
        // the end is copied as written.
        if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
            HexValue(raw[i + 2]) >= 0) {
            const char decoded =
                static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
            if (decoded != '\0') {
                out += decoded;
            }
            i += 2;
        } else if (raw[i] != '\0') {
            out += raw[i];
        }
    }
    return out;
}

} // namespace lumora
