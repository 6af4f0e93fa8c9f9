#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace lumora {

// Calendar date and time of day as the application formats it (local time).
struct DateTime {
    int year = 1;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    static DateTime Now();
    static DateTime FromTimeT(std::time_t t);
};

// The device's regional formats: separators and date/time patterns. Taken from the process
// locale by default; tests set it explicitly. Patterns use the component model's notation
// (d, dd, M, MM, yy, yyyy, h, hh, H, HH, mm, ss, tt and quoted literals).
class Culture {
public:
    std::string name = "invariant";
    std::string decimalSeparator = ".";
    std::string groupSeparator = ",";
    std::string shortDatePattern = "MM/dd/yyyy";
    std::string longTimePattern = "HH:mm:ss";
    std::string amDesignator = "AM";
    std::string pmDesignator = "PM";

    static Culture Invariant();
    static Culture FromProcessLocale();
    static const Culture& Current();
    static void SetCurrent(const Culture& culture);

    // Number formats the application uses: "N<k>" (grouped, k decimals) and custom patterns
    // built of '0', '#', ',' and '.', such as "0.00", "0.0", "0,0", "0#", "00".
    std::string Format(double value, const std::string& format) const;
    std::string FormatDate(const DateTime& value, const std::string& pattern) const;
    // General date-time: short date, a space, long time.
    std::string FormatGeneral(const DateTime& value) const;

    // Parses a number written under this culture: optional sign, digits with group separators,
    // decimal separator, exponent; surrounding white space allowed. Nothing else.
    std::optional<double> ParseDouble(const std::string& text) const;
    // Integer with optional sign and group separators; no fraction.
    std::optional<std::int64_t> ParseInteger(const std::string& text) const;
};

} // namespace lumora
