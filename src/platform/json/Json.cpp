#include "platform/json/Json.h"

#include <cstdint>
#include <limits>

namespace lumora {
namespace {

// Measures nesting without recursion, so that hostile text is refused before the parser and
// every later writer (which recurse) see it. Exact for valid JSON; invalid text is left for the
// parser to reject.
void CheckNesting(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            if (++depth > Json::kMaxDepth) {
                throw JsonException("JSON text is nested deeper than " +
                                    std::to_string(Json::kMaxDepth) + " levels");
            }
            break;
        case '}':
        case ']':
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
}

// Non-negative integers arrive as unsigned; keep one integer kind: int64 where it fits, double
// beyond.
bool NormaliseNumbers(int /*depth*/, JsonValue::parse_event_t event, JsonValue& parsed) {
    if (event == JsonValue::parse_event_t::value && parsed.is_number_unsigned()) {
        const auto value = parsed.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            parsed = static_cast<std::int64_t>(value);
        } else {
            parsed = static_cast<double>(value);
        }
    }
    return true;
}

std::string Dump(const JsonValue& value) {
    return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

} // namespace

JsonValue Json::Parse(std::string_view text) {
    if (text.size() > kMaxTextBytes) {
        throw JsonException("JSON text is larger than " + std::to_string(kMaxTextBytes) + " bytes");
    }
    CheckNesting(text);
    try {
        return JsonValue::parse(text.begin(), text.end(), NormaliseNumbers);
    } catch (const JsonValue::exception& e) {
        throw JsonException(std::string("JSON text could not be read: ") + e.what());
    }
}

JsonDictionary Json::ParseObject(std::string_view text) {
    JsonValue value = Parse(text);
    if (!value.is_object()) {
        throw JsonException("JSON text holds " + KindName(value) + ", not an object");
    }
    return std::move(*value.get_ptr<JsonDictionary*>());
}

JsonArray Json::ParseArray(std::string_view text) {
    JsonValue value = Parse(text);
    if (!value.is_array()) {
        throw JsonException("JSON text holds " + KindName(value) + ", not an array");
    }
    return std::move(*value.get_ptr<JsonArray*>());
}

std::string Json::Write(const JsonValue& value) {
    return Dump(value);
}

std::string Json::Write(const JsonDictionary& value) {
    return Dump(JsonValue(value));
}

std::string Json::Write(const JsonArray& value) {
    return Dump(JsonValue(value));
}

std::string Json::KindName(const JsonValue& value) {
    switch (value.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
        return "null";
    case JsonValue::value_t::boolean:
        return "a boolean";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float:
        return "a number";
    case JsonValue::value_t::string:
        return "a string";
    case JsonValue::value_t::array:
        return "an array";
    case JsonValue::value_t::object:
        return "an object";
    case JsonValue::value_t::binary:
        return "binary data";
    }
    return "an unknown value";
}

} // namespace lumora
