#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/engine/ClassValue.h"

#include "platform/json/Json.h"

namespace lumora {

// A record value of the wrong kind, or one that does not convert. Nothing catches it on the way:
// it aborts the whole record, and the task building the record ends with it.
class ObjectParseException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed lookups in a parsed JSON dictionary, shared by every record. A missing key and a null
// value read as the type's default and leave an error line on the log panel; a value of the
// wrong kind throws ObjectParseException.
class ObjectParser {
public:
    // Sees every key a record looks up, whether it was there (not null): what a content check
    // uses to name the fields a record ignored or defaulted. None in the app.
    using LookupObserver =
        std::function<void(const JsonDictionary& dict, const std::string& key, bool present)>;
    static inline ClassValue<LookupObserver> lookupObserver{LookupObserver{}};

    static std::string ParseObjFromDictToString(const JsonDictionary& dict, const std::string& key);
    // True exactly when the value is a string equal to compareKey (ordinal, case-sensitive).
    static bool CompareParsedStringTOKey(const JsonDictionary& dict, const std::string& key,
                                         const std::string& compareKey);
    static float ParseObjFromDictToFloat(const JsonDictionary& dict, const std::string& key);
    static std::int32_t ParseObjFromDictToInt(const JsonDictionary& dict, const std::string& key);
    static JsonDictionary ParseObjFromStringToDict(const std::string& data);
    static JsonArray ParseObjFromStringToArray(const std::string& data);

    // The key is there and not null.
    static bool HasValue(const JsonDictionary& dict, const std::string& key);
    // A nested value read again as an object or an array. The backend may send either the
    // nested value itself or a string holding its JSON text; both read the same.
    static JsonDictionary ParseObjToDict(const JsonValue& value, const std::string& what);
    static JsonArray ParseObjToArray(const JsonValue& value, const std::string& what);

    // Conversions of a present value. Reals round to the nearest int32, halves to even; numeric
    // strings are read under the device's regional number format; booleans give 1 and 0.
    static std::int32_t ToInt32(const JsonValue& value, const std::string& key);
    static float ToFloat(const JsonValue& value, const std::string& key);
    static const std::string& ToString(const JsonValue& value, const std::string& key);
};

} // namespace lumora
