#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora {

// A parsed JSON value. The reader yields exactly these kinds: null, bool, 64-bit integer,
// double, string, array and object (a dictionary from string to value).
using JsonValue = nlohmann::json;
using JsonDictionary = JsonValue::object_t;
using JsonArray = JsonValue::array_t;

// A text that is not JSON, or not the JSON asked for, or beyond the reader's limits.
class JsonException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reading and writing JSON text. Everything read here comes from outside (backend answers,
// stored files), so the reader caps the text's size and nesting before parsing: values that
// pass can be written back and read again without deep recursion anywhere.
class Json {
public:
    static constexpr std::size_t kMaxDepth = 64;
    static constexpr std::size_t kMaxTextBytes = 8u * 1024u * 1024u;

    // Any JSON value; throws JsonException on bad or oversized text.
    static JsonValue Parse(std::string_view text);
    // The text must hold an object (or an array); throws JsonException otherwise.
    static JsonDictionary ParseObject(std::string_view text);
    static JsonArray ParseArray(std::string_view text);

    // Compact JSON text of a value; invalid UTF-8 in strings is replaced, never thrown on.
    static std::string Write(const JsonValue& value);
    static std::string Write(const JsonDictionary& value);
    static std::string Write(const JsonArray& value);

    // The value's kind for messages: "null", "a boolean", "a number", "a string", ...
    static std::string KindName(const JsonValue& value);
};

} // namespace lumora
