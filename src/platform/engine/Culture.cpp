/*
 * Formats and parses numbers and dates under one set of regional separators and patterns, and
 * holds the process-wide current set. That set comes from the environment's locale on first use,
 * with POSIX date formats translated into the notation FormatDate reads. Number formatting works
 * on digit strings: SplitDigits rounds once, and the later steps only trim, pad, group and sign
 * the result. Parsing goes the other way, rewriting the text into plain C notation before the C
 * library converts it, and text that does not fit gives nullopt.
 */
#include "platform/engine/Culture.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace lumora {
namespace {

// The environment is read once, on first use. SetCurrent then overwrites this same object, so
// later changes to the environment have no effect.
Culture& CurrentStorage() {
    static Culture current = Culture::FromProcessLocale();
    return current;
}

// Converts a POSIX strftime pattern to the pattern notation used here.
std::string FromPosixPattern(const std::string& posix) {
    std::string out;
    for (std::size_t i = 0; i < posix.size(); ++i) {
        // A '%' at the very end has no directive after it and is kept as an ordinary character.
        if (posix[i] != '%' || i + 1 >= posix.size()) {
            const char c = posix[i];
            // Letters are quoted because FormatDate would take a bare one for a field: "%d de %m"
            // becomes "dd 'd''e' MM", which prints the "de" literally.
            if (std::isalpha(static_cast<unsigned char>(c))) {
                out += '\'';
                out += c;
                out += '\'';
            } else {
                out += c;
            }
            continue;
        }
        const char directive = posix[++i];
        switch (directive) {
        case 'd':
            out += "dd";
            break;
        case 'e':
            out += "d";
            break;
        case 'm':
            out += "MM";
            break;
        case 'y':
            out += "yy";
            break;
        case 'Y':
            out += "yyyy";
            break;
        case 'H':
            out += "HH";
            break;
        case 'I':
            out += "hh";
            break;
        case 'M':
            out += "mm";
            break;
        case 'S':
            out += "ss";
            break;
        case 'p':
            out += "tt";
            break;
        case 'T':
            out += "HH:mm:ss";
            break;
        case 'D':
            out += "MM/dd/yy";
            break;
        case '%':
            out += '%';
            break;
        // Directives with no counterpart here are dropped, but the text around them stays: "%a %d"
        // becomes " dd".
        default:
            break;
        }
    }
    return out;
}

// Width is a minimum and the sign is not counted in it: 7 at width 2 gives "07", -5 gives "-05",
// and 2024 is left uncut.
std::string Pad(int value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    while (static_cast<int>(digits.size()) < width) {
        digits.insert(digits.begin(), '0');
    }
    return value < 0 ? "-" + digits : digits;
}

// Inserts the group separator every three digits of an integer digit string.
std::string Group(const std::string& digits, const std::string& separator) {
    std::string out;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<std::size_t>(i)];
        // Counting the digits still to come aligns groups from the right: "1234567" gets
        // separators after 1 and 4, where 6 and 3 digits are left.
        const int left = n - 1 - i;
        if (left > 0 && left % 3 == 0) {
            out += separator;
        }
    }
    return out;
}

// Digits of |value| rounded half away from zero to `decimals` places: integer part and fraction.
void SplitDigits(double value, int decimals, std::string& integer, std::string& fraction) {
    const double scale = std::pow(10.0, decimals);
    // Rounding the scaled number as a whole lets a carry reach the integer part: 9.996 at 2
    // decimals becomes 1000, split into "10" and "00". The sign is lost here, so Format adds it
    // back.
    const double rounded = std::round(std::fabs(value) * scale);
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", rounded);
    std::string all = buffer;
    // Pads until at least one integer digit remains: 0.05 at 2 decimals gives "5", padded to "005"
    // and split into "0" and "05".
    while (static_cast<int>(all.size()) <= decimals) {
        all.insert(all.begin(), '0');
    }
    integer = all.substr(0, all.size() - static_cast<std::size_t>(decimals));
    fraction = all.substr(all.size() - static_cast<std::size_t>(decimals));
}

// The text's extent without surrounding white space.
void TrimBounds(const std::string& text, std::size_t& begin, std::size_t& end) {
    // Text of white space alone ends with begin equal to end, so the parsers find no digit and
    // return nullopt.
    begin = 0;
    end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
}

} // namespace

DateTime DateTime::FromTimeT(std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    DateTime out;
    // std::tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return out;
}

DateTime DateTime::Now() {
    return FromTimeT(std::time(nullptr));
}

Culture Culture::Invariant() {
    return Culture{};
}

Culture Culture::FromProcessLocale() {
    Culture culture;
    // The first variable that is set and not empty wins, and its locale supplies the date patterns
    // as well as the separators. With none, or with "C" or "POSIX", the invariant defaults stay.
    const char* lang = std::getenv("LC_ALL");
    if (!lang || !*lang) {
        lang = std::getenv("LC_NUMERIC");
    }
    if (!lang || !*lang) {
        lang = std::getenv("LANG");
    }
    if (!lang || !*lang || std::string(lang) == "C" || std::string(lang) == "POSIX") {
        return culture;
    }
    // A separate locale object is queried, so the process's global locale is left as it is. An
    // unknown locale name keeps the defaults, including the name.
    locale_t loc = newlocale(LC_ALL_MASK, lang, static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) {
        return culture;
    }
    culture.name = lang;
    // The results are copied into strings because the returned pointers must not be used after
    // freelocale.
    const std::string decimal = nl_langinfo_l(RADIXCHAR, loc);
    const std::string group = nl_langinfo_l(THOUSEP, loc);
    if (!decimal.empty()) {
        culture.decimalSeparator = decimal;
    }
    if (!group.empty()) {
        culture.groupSeparator = group;
    } else {
        // A locale without a group separator still gets one, chosen to differ from a decimal comma
        // or point.
        culture.groupSeparator = std::string(culture.decimalSeparator == "," ? "." : ",");
    }
    const std::string dateFormat = nl_langinfo_l(D_FMT, loc);
    const std::string timeFormat = nl_langinfo_l(T_FMT, loc);
    if (!dateFormat.empty()) {
        culture.shortDatePattern = FromPosixPattern(dateFormat);
    }
    if (!timeFormat.empty()) {
        culture.longTimePattern = FromPosixPattern(timeFormat);
    }
    const std::string am = nl_langinfo_l(AM_STR, loc);
    const std::string pm = nl_langinfo_l(PM_STR, loc);
    // Unlike the patterns, these are taken even when empty, so in a locale without AM/PM texts "t"
    // and "tt" print nothing.
    culture.amDesignator = am;
    culture.pmDesignator = pm;
    freelocale(loc);
    return culture;
}

// The reference stays valid, but its contents change with SetCurrent; copy the culture if it has
// to stay fixed.
const Culture& Culture::Current() {
    return CurrentStorage();
}
void Culture::SetCurrent(const Culture& culture) {
    CurrentStorage() = culture;
}

// Reads the format into a decimal count, a minimum of integer digits and a grouping flag, then
// shapes the rounded digits to match. An empty format gives a whole number with at least one
// digit.
std::string Culture::Format(double value, const std::string& format) const {
    // NaN and infinity have no digits to split, so they leave before the digit steps.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    int decimals = 0;
    int minInteger = 1;
    bool grouped = false;
    if (!format.empty() && (format[0] == 'N' || format[0] == 'n')) {
        // "N" alone means 2 decimals, "N0" means none.
        decimals = format.size() > 1 ? std::atoi(format.c_str() + 1) : 2;
        grouped = true;
    } else if (!format.empty()) {
        const auto dot = format.find('.');
        const std::string integerPart = format.substr(0, dot);
        // In a custom pattern only its zeros demand integer digits: "00" asks for two, while
        // "#.##" asks for none and prints 0.5 as ".5".
        minInteger = 0;
        for (char c : integerPart) {
            if (c == '0') {
                ++minInteger;
            }
        }
        // A ',' between digit placeholders asks for grouping.
        const auto comma = integerPart.find(',');
        grouped = comma != std::string::npos && comma > 0 && comma + 1 < integerPart.size();
        if (dot != std::string::npos) {
            for (std::size_t i = dot + 1; i < format.size(); ++i) {
                if (format[i] == '0' || format[i] == '#') {
                    ++decimals;
                }
            }
        }
    }
    std::string integer;
    std::string fraction;
    SplitDigits(value, decimals, integer, fraction);
    // Trailing '#' places drop trailing zeros.
    if (!format.empty() && format[0] != 'N' && format[0] != 'n') {
        const auto dot = format.find('.');
        if (dot != std::string::npos) {
            int required = 0;
            for (std::size_t i = dot + 1; i < format.size(); ++i) {
                if (format[i] == '0') {
                    // The last '0' sets how many decimals must stay. With "0.0#", 1.5 is split
                    // with fraction "50", one place is required, and the result is "1.5".
                    required = static_cast<int>(i - dot);
                }
            }
            while (static_cast<int>(fraction.size()) > required && !fraction.empty() &&
                   fraction.back() == '0') {
                fraction.pop_back();
            }
        }
    }
    // Reduced to the bare digits first, so that the padding below depends on minInteger alone.
    while (integer.size() > 1 && integer[0] == '0') {
        integer.erase(integer.begin());
    }
    if (integer == "0" && minInteger == 0) {
        integer.clear();
    }
    while (static_cast<int>(integer.size()) < minInteger) {
        integer.insert(integer.begin(), '0');
    }
    // Checked on the rounded digits, not on the value, so -0.004 under "0.00" prints "0.00"
    // without a minus sign.
    const bool zero = integer.find_first_not_of('0') == std::string::npos &&
                      fraction.find_first_not_of('0') == std::string::npos;
    std::string out = (value < 0 && !zero) ? "-" : "";
    // Grouping comes after padding, so added zeros count as digits: 12 under "0,000" gives
    // "0,012".
    out += grouped ? Group(integer, groupSeparator) : integer;
    if (!fraction.empty()) {
        out += decimalSeparator + fraction;
    }
    return out;
}

// Walks the pattern in runs of one repeated character; the character selects the field and the run
// length its width.
std::string Culture::FormatDate(const DateTime& value, const std::string& pattern) const {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'' || c == '"') {
            // Quoted text is copied without its quotes. If the closing quote is absent, the rest
            // of the pattern is taken literally.
            const auto end = pattern.find(c, i + 1);
            out +=
                pattern.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? pattern.size() : end + 1;
            continue;
        }
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) {
            ++run;
        }
        const int n = static_cast<int>(run);
        switch (c) {
        case 'd':
            out += Pad(value.day, n >= 2 ? 2 : 1);
            break;
        case 'M':
            out += Pad(value.month, n >= 2 ? 2 : 1);
            break;
        case 'y':
            // One or two letters give the year within its century, so 2005 is "5" or "05"; longer
            // runs give the full year, padded to the run length.
            out += n <= 2 ? Pad(value.year % 100, n) : Pad(value.year, n);
            break;
        case 'H':
            out += Pad(value.hour, n >= 2 ? 2 : 1);
            break;
        case 'h': {
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            const int h12 = value.hour % 12 == 0 ? 12 : value.hour % 12;
            out += Pad(h12, n >= 2 ? 2 : 1);
            break;
        }
        case 'm':
            out += Pad(value.minute, n >= 2 ? 2 : 1);
            break;
        case 's':
            out += Pad(value.second, n >= 2 ? 2 : 1);
            break;
        case 't': {
            const std::string& designator = value.hour < 12 ? amDesignator : pmDesignator;
            out += n == 1 ? designator.substr(0, 1) : designator;
            break;
        }
        // Anything that is not a field, such as '/', ':' or a space, is copied as often as it
        // occurs.
        default:
            out.append(run, c);
            break;
        }
        i += run;
    }
    return out;
}

// 5 March 2024, 14:07:09 gives "03/05/2024 14:07:09" under the invariant culture.
std::string Culture::FormatGeneral(const DateTime& value) const {
    return FormatDate(value, shortDatePattern) + " " + FormatDate(value, longTimePattern);
}

// Builds a canonical string with '.' as the decimal mark and no group separators. With ',' for
// decimals and '.' for groups, "1.234,5" becomes "1234.5".
std::optional<double> Culture::ParseDouble(const std::string& text) const {
    std::size_t begin = 0;
    std::size_t end = 0;
    TrimBounds(text, begin, end);
    std::string canonical;
    std::size_t i = begin;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        canonical += text[i++];
    }
    bool digits = false;
    bool seenDecimal = false;
    while (i < end) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            canonical += text[i++];
            digits = true;
        } else if (!seenDecimal &&
                   text.compare(i, decimalSeparator.size(), decimalSeparator) == 0) {
            canonical += '.';
            seenDecimal = true;
            i += decimalSeparator.size();
        } else if (!seenDecimal && digits && !groupSeparator.empty() &&
                   text.compare(i, groupSeparator.size(), groupSeparator) == 0) {
            i += groupSeparator.size();
        } else {
            break;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        canonical += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            canonical += text[i++];
        }
        bool exponentDigits = false;
        while (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) {
            canonical += text[i++];
            exponentDigits = true;
        }
        // An 'e' must be followed by at least one digit, so "5e" and "5e+" are refused.
        if (!exponentDigits) {
            return std::nullopt;
        }
    }
    // Whatever stopped the scan early, such as a unit or a second decimal mark, makes the whole
    // text invalid.
    if (i != end) {
        return std::nullopt;
    }
    // strtod_l under the C locale reads the canonical form regardless of the process locale.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* stop = nullptr;
    const double value = strtod_l(canonical.c_str(), &stop, cLocale);
    if (stop != canonical.c_str() + canonical.size()) {
        return std::nullopt;
    }
    return value;
}

// Follows the same steps as ParseDouble, but a decimal mark that is not also the group separator
// ends the attempt.
std::optional<std::int64_t> Culture::ParseInteger(const std::string& text) const {
    std::size_t begin = 0;
    std::size_t end = 0;
    TrimBounds(text, begin, end);
    std::string canonical;
    std::size_t i = begin;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        canonical += text[i++];
    }
    bool digits = false;
    while (i < end) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            canonical += text[i++];
            digits = true;
        } else if (digits && !groupSeparator.empty() &&
                   text.compare(i, groupSeparator.size(), groupSeparator) == 0) {
            i += groupSeparator.size();
        } else {
            return std::nullopt;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    // strtoll sets errno only on failure, so an old ERANGE left in place would reject a good
    // number.
    errno = 0;
    char* stop = nullptr;
    const long long value = std::strtoll(canonical.c_str(), &stop, 10);
    // A value beyond the range of long long gives nullopt instead of the clamped limit that
    // strtoll returns.
    if (errno == ERANGE || stop != canonical.c_str() + canonical.size()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

} // namespace lumora
