#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/Json.h"

namespace lumora {

// Writes one JSON text member by member, in the order the caller gives them, for records whose
// stored form keeps their field order. Misuse (a value where a key is due, an end that does not
// match, a second top-level value) throws std::logic_error.
class JsonWriter {
public:
    // A negative indent writes compact text; otherwise one member per line, indented.
    explicit JsonWriter(int indent = -1);

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);

    JsonWriter& String(std::string_view value);
    JsonWriter& Int(std::int64_t value);
    // The shortest text that reads back as the same float. JSON has no infinity or NaN: a
    // non-finite number is written as null.
    JsonWriter& Float(float value);
    JsonWriter& Double(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // A value from the reader, written compactly in place.
    JsonWriter& Value(const JsonValue& value);

    JsonWriter& Member(std::string_view key, std::string_view value);
    JsonWriter& Member(std::string_view key, const std::string& value);
    JsonWriter& Member(std::string_view key, const char* value);
    JsonWriter& Member(std::string_view key, bool value);
    JsonWriter& Member(std::string_view key, int value);
    JsonWriter& Member(std::string_view key, std::int64_t value);
    JsonWriter& Member(std::string_view key, float value);
    JsonWriter& Member(std::string_view key, double value);

    // True once exactly one top-level value has been written and closed.
    bool complete() const { return wroteRoot_ && frames_.empty(); }
    // The text written; throws std::logic_error while it is incomplete.
    const std::string& str() const;

private:
    struct Frame {
        bool object = false;
        std::size_t count = 0;
        bool keyPending = false;
    };

    void BeforeValue();
    void NewLine();
    void Close(bool object, char bracket);
    void Raw(std::string_view text) { out_.append(text); }

    int indent_;
    std::string out_;
    std::vector<Frame> frames_;
    bool wroteRoot_ = false;
};

} // namespace lumora
