#include "platform/json/Json.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace lumora {
namespace {

// Builds the parsed value from the library's SAX events. Nesting is limited as containers
// open, so hostile text is refused before anything deep is built, and every later writer (which
// recurses) only ever sees values within the limit. Each event costs constant time, so parsing
// stays linear in the text. Non-negative integers arrive as unsigned; they become int64 where
// they fit and double beyond, so there is one integer kind.
class ValueBuilder {
public:
    using number_integer_t = JsonValue::number_integer_t;
    using number_unsigned_t = JsonValue::number_unsigned_t;
    using number_float_t = JsonValue::number_float_t;
    using string_t = JsonValue::string_t;
    using binary_t = JsonValue::binary_t;

    bool null() { return Add(nullptr); }
    bool boolean(bool value) { return Add(value); }
    bool number_integer(number_integer_t value) { return Add(value); }
    bool number_unsigned(number_unsigned_t value) {
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Add(static_cast<std::int64_t>(value));
        }
        return Add(static_cast<double>(value));
    }
    bool number_float(number_float_t value, const string_t& /*text*/) { return Add(value); }
    bool string(string_t& value) { return Add(std::move(value)); }
    bool binary(binary_t& value) { return Add(JsonValue::binary(std::move(value))); }

    bool start_object(std::size_t /*elements*/) { return Open(JsonValue::object()); }
    bool key(string_t& name) {
        // A repeated key keeps the last value, as the library's own reader does.
        auto& members = *open_.back()->get_ptr<JsonDictionary*>();
        member_ = &members[std::move(name)];
        *member_ = nullptr;
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t /*elements*/) { return Open(JsonValue::array()); }
    bool end_array() { return Close(); }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const JsonValue::exception& error) {
        throw JsonException(std::string("JSON text could not be read: ") + error.what());
    }

    JsonValue Take() { return std::move(root_); }

private:
    JsonValue* Place(JsonValue&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        JsonValue& container = *open_.back();
        if (container.is_array()) {
            auto& elements = *container.get_ptr<JsonArray*>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool Add(JsonValue&& value) {
        Place(std::move(value));
        return true;
    }
    bool Open(JsonValue&& container) {
        if (open_.size() >= Json::kMaxDepth) {
            throw JsonException("JSON text is nested deeper than " +
                                std::to_string(Json::kMaxDepth) + " levels");
        }
        // Elements of the containers below stay put while this one fills: only the innermost
        // open container ever grows.
        open_.push_back(Place(std::move(container)));
        return true;
    }
    bool Close() {
        open_.pop_back();
        return true;
    }

    JsonValue root_;
    std::vector<JsonValue*> open_;
    JsonValue* member_ = nullptr;
};

std::string Dump(const JsonValue& value) {
    return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

} // namespace

JsonValue Json::Parse(std::string_view text) {
    if (text.size() > kMaxTextBytes) {
        throw JsonException("JSON text is larger than " + std::to_string(kMaxTextBytes) + " bytes");
    }
    // The library's reader takes a NUL byte for the end of the text; none belongs in JSON (one
    // inside a string must be escaped), so a NUL is an error wherever it is.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        throw JsonException("JSON text holds a NUL byte at offset " + std::to_string(nul));
    }
    ValueBuilder builder;
    try {
        JsonValue::sax_parse(text.begin(), text.end(), &builder);
    } catch (const JsonValue::exception& e) {
        throw JsonException(std::string("JSON text could not be read: ") + e.what());
    }
    return builder.Take();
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
