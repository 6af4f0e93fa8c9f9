/*
 * Reads typed values out of parsed JSON for the data records. Lookups by key go through Find, and
 * the typed ones report an absent or null value and return a default, while a value that does not
 * convert ends in Fail, which throws ObjectParseException. ToInt32, ToFloat and ToString take a
 * value already in hand and have no default. Numbers may also come as booleans or text, and
 * objects and arrays as JSON text that is parsed on the way.
 */
#include "data/ObjectParser.h"

#include <cmath>
#include <limits>

#include "platform/engine/Culture.h"
#include "platform/engine/Threading.h"
#include "ui/DebugPanelManager.h"

namespace lumora {
namespace {

// Error lines of the lookups go to the panel only while one is alive. A record built on a
// worker (the marker service's answers) reports none: the panel is the main thread's.
void ReportMissing(const std::string& line) {
    if (MainThread::IsCurrent() && DebugPanelManager::Instance.get()) {
        DebugPanelManager::Error(line);
    }
}

// Treats a JSON null like an absent key. The pointer leads into dict and is good only while dict
// lives unchanged. The observer hears of misses as well as hits, so a HasValue followed by a typed
// read of the same key reaches it twice.
const JsonValue* Find(const JsonDictionary& dict, const std::string& key) {
    const auto it = dict.find(key);
    const bool present = it != dict.end() && !it->second.is_null();
    if (const auto& observer = ObjectParser::lookupObserver.get()) {
        observer(dict, key, present);
    }
    return present ? &it->second : nullptr;
}

// Being noreturn lets the converters end in a call to it without a return value.
[[noreturn]] void Fail(const std::string& message) {
    throw ObjectParseException(message);
}

// Exact halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Negative values work from
// the floor too: -2.5 has floor -3 and fraction 0.5, and since -3 is odd the result is -2.
double RoundHalfToEven(double value) {
    const double floor = std::floor(value);
    const double fraction = value - floor;
    if (fraction > 0.5) {
        return floor + 1.0;
    }
    if (fraction < 0.5) {
        return floor;
    }
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

std::int32_t RealToInt32(double value, const std::string& key) {
    const double rounded = RoundHalfToEven(value);
    // Checked after rounding, as rounding can cross the limit: 2147483647.4 passes, 2147483647.5
    // becomes 2147483648 and fails. The test is written as a negation so that NaN, for which both
    // comparisons are false, fails as well instead of reaching the cast, which is undefined
    // outside the range.
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
          rounded <= std::numeric_limits<std::int32_t>::max())) {
        Fail("Parse to int : " + key + " is outside the int32 range");
    }
    return static_cast<std::int32_t>(rounded);
}

float RealToFloat(double value) {
    // Beyond float's range the conversion itself is undefined; give the IEEE result.
    if (std::abs(value) > std::numeric_limits<float>::max()) {
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value));
    }
    return static_cast<float>(value);
}

// The current culture decides how the text is read; text it cannot read throws rather than
// counting as zero.
double NumberFromString(const std::string& text, const std::string& what) {
    const auto parsed = Culture::Current().ParseDouble(text);
    if (!parsed) {
        Fail(what + " holds a string that is not a number");
    }
    return *parsed;
}

} // namespace

bool ObjectParser::HasValue(const JsonDictionary& dict, const std::string& key) {
    return Find(dict, key) != nullptr;
}

std::int32_t ObjectParser::ToInt32(const JsonValue& value, const std::string& key) {
    switch (value.type()) {
    case JsonValue::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case JsonValue::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            Fail("Parse to int : " + key + " is outside the int32 range");
        }
        return static_cast<std::int32_t>(number);
    }
    case JsonValue::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // An unsigned value needs only the upper limit. It is compared as 64-bit unsigned, since
        // narrowing it first could wrap a large number into the valid range.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            Fail("Parse to int : " + key + " is outside the int32 range");
        }
        return static_cast<std::int32_t>(number);
    }
    case JsonValue::value_t::number_float:
        return RealToInt32(value.get<double>(), key);
    case JsonValue::value_t::string:
        // Text takes the same path as a real number, so "2.5" is accepted and rounds to 2.
        return RealToInt32(
            NumberFromString(value.get_ref<const std::string&>(), "Parse to int : " + key), key);
    default:
        Fail("Parse to int : " + key + " holds " + Json::KindName(value) + ", not a number");
    }
}

float ObjectParser::ToFloat(const JsonValue& value, const std::string& key) {
    switch (value.type()) {
    case JsonValue::value_t::boolean:
        return value.get<bool>() ? 1.0f : 0.0f;
    case JsonValue::value_t::number_integer:
        // Float has no range failure here, but whole numbers beyond 2^24 may lose their last
        // digits: 16777217 becomes 16777216.
        return static_cast<float>(value.get<std::int64_t>());
    case JsonValue::value_t::number_unsigned:
        return static_cast<float>(value.get<std::uint64_t>());
    case JsonValue::value_t::number_float:
        return RealToFloat(value.get<double>());
    case JsonValue::value_t::string:
        return RealToFloat(
            NumberFromString(value.get_ref<const std::string&>(), "Parse to float : " + key));
    default:
        Fail("Parse to float : " + key + " holds " + Json::KindName(value) + ", not a number");
    }
}

// No conversion is made: a number or boolean throws. The reference points into value and must not
// outlive it.
const std::string& ObjectParser::ToString(const JsonValue& value, const std::string& key) {
    if (!value.is_string()) {
        Fail("Parse to string : " + key + " holds " + Json::KindName(value) + ", not a string");
    }
    return value.get_ref<const std::string&>();
}

std::string ObjectParser::ParseObjFromDictToString(const JsonDictionary& dict,
                                                   const std::string& key) {
    const JsonValue* value = Find(dict, key);
    if (!value) {
        ReportMissing("Parse to string : " + key + " obj is null!!");
        return {};
    }
    return ToString(*value, key);
}

bool ObjectParser::CompareParsedStringTOKey(const JsonDictionary& dict, const std::string& key,
                                            const std::string& compareKey) {
    const JsonValue* value = Find(dict, key);
    if (!value) {
        ReportMissing("compare string to key : " + key + " obj is null!!");
        // A missing key counts as empty text, so tests against words such as "yes" or "notlock"
        // come out false for it.
        return compareKey.empty();
    }
    if (!value->is_string()) {
        Fail("compare string to key : " + key + " holds " + Json::KindName(*value) +
             ", not a string");
    }
    return value->get_ref<const std::string&>() == compareKey;
}

float ObjectParser::ParseObjFromDictToFloat(const JsonDictionary& dict, const std::string& key) {
    const JsonValue* value = Find(dict, key);
    if (!value) {
        ReportMissing("Parse to float : " + key + " obj is null!!");
        return 0.0f;
    }
    return ToFloat(*value, key);
}

std::int32_t ObjectParser::ParseObjFromDictToInt(const JsonDictionary& dict,
                                                 const std::string& key) {
    const JsonValue* value = Find(dict, key);
    if (!value) {
        ReportMissing("Parse to int : " + key + " obj is null!!");
        return 0;
    }
    return ToInt32(*value, key);
}

JsonDictionary ObjectParser::ParseObjFromStringToDict(const std::string& data) {
    try {
        return Json::ParseObject(data);
    } catch (const JsonException& e) {
        Fail(std::string("Parse to dictionary : ") + e.what());
    }
}

JsonArray ObjectParser::ParseObjFromStringToArray(const std::string& data) {
    try {
        return Json::ParseArray(data);
    } catch (const JsonException& e) {
        Fail(std::string("Parse to array : ") + e.what());
    }
}

// Accepts the object itself or a string holding its JSON text, so {"id":1} and "{\"id\":1}" give
// the same dictionary. The result is a copy, independent of value. What only names the value in
// the error message.
JsonDictionary ObjectParser::ParseObjToDict(const JsonValue& value, const std::string& what) {
    if (value.is_object()) {
        return value.get_ref<const JsonDictionary&>();
    }
    if (value.is_string()) {
        try {
            return Json::ParseObject(value.get_ref<const std::string&>());
        } catch (const JsonException& e) {
            Fail(what + " : " + e.what());
        }
    }
    Fail(what + " holds " + Json::KindName(value) + ", not an object");
}

// Only the outer array is unpacked here; elements keep their kind, and callers pass each one
// through ParseObjToDict.
JsonArray ObjectParser::ParseObjToArray(const JsonValue& value, const std::string& what) {
    if (value.is_array()) {
        return value.get_ref<const JsonArray&>();
    }
    if (value.is_string()) {
        try {
            return Json::ParseArray(value.get_ref<const std::string&>());
        } catch (const JsonException& e) {
            Fail(what + " : " + e.what());
        }
    }
    Fail(what + " holds " + Json::KindName(value) + ", not an array");
}

} // namespace lumora
