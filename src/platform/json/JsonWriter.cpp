/*
 * Builds JSON text by appending to one string, with a stack of frames for the containers still
 * open. Each value goes through BeforeValue, which checks that a value may stand there and, in an
 * array, writes the comma and line break. In an object Key has already written those, so the value
 * just follows the colon. Close pops a frame, and the text can be read once the stack is empty
 * again.
 */
#include "platform/json/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace lumora {
namespace {

// Dumping a lone string value makes the library add the quotes and escapes; invalid UTF-8 is
// replaced instead of throwing.
std::string Quoted(std::string_view text) {
    return JsonValue(std::string(text)).dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

template <class T> std::string ShortestNumber(T value) {
    // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so
    // 64 is ample. to_chars adds no terminator, hence the string is cut at `end`.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc{}) {
        throw std::logic_error("number could not be written");
    }
    return std::string(buffer, end);
}

} // namespace

JsonWriter::JsonWriter(int indent) : indent_(indent) {}

void JsonWriter::NewLine() {
    if (indent_ < 0) {
        return;
    }
    out_ += '\n';
    // Depth is the number of open frames: indent 2 inside two containers gives four spaces.
    out_.append(frames_.size() * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::BeforeValue() {
    if (frames_.empty()) {
        if (wroteRoot_) {
            throw std::logic_error("JsonWriter: a second top-level value");
        }
        // Set when the root begins, not when it ends, so complete() also needs the frames to be
        // empty.
        wroteRoot_ = true;
        return;
    }
    Frame& frame = frames_.back();
    if (frame.object) {
        if (!frame.keyPending) {
            throw std::logic_error("JsonWriter: a value inside an object needs a key first");
        }
        frame.keyPending = false;
        return;
    }
    // The count is tested before it grows: the first element sees 0 and gets no comma, the second
    // sees 1 and does.
    if (frame.count++ > 0) {
        out_ += ',';
    }
    NewLine();
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    // Checked before anything is appended, so a refused key leaves the text as it was. Repeated
    // names are not detected; both are written.
    if (frames_.empty() || !frames_.back().object || frames_.back().keyPending) {
        throw std::logic_error("JsonWriter: a key outside an object or after another key");
    }
    Frame& frame = frames_.back();
    if (frame.count++ > 0) {
        out_ += ',';
    }
    NewLine();
    out_ += Quoted(key);
    out_ += indent_ < 0 ? ":" : ": ";
    frame.keyPending = true;
    return *this;
}

JsonWriter& JsonWriter::BeginObject() {
    // Must run before the push, as it concerns the enclosing container and not the new one.
    BeforeValue();
    out_ += '{';
    frames_.push_back(Frame{true, 0, false});
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    frames_.push_back(Frame{false, 0, false});
    return *this;
}

void JsonWriter::Close(bool object, char bracket) {
    if (frames_.empty() || frames_.back().object != object || frames_.back().keyPending) {
        throw std::logic_error("JsonWriter: an end that does not match what is open");
    }
    const bool hadMembers = frames_.back().count > 0;
    // Popped before NewLine so that the bracket lines up with the line that opened the container.
    // An empty one stays on one line, as {} or [].
    frames_.pop_back();
    if (hadMembers) {
        NewLine();
    }
    out_ += bracket;
}

JsonWriter& JsonWriter::EndObject() {
    Close(true, '}');
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    Close(false, ']');
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
    BeforeValue();
    out_ += Quoted(value);
    return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Float(float value) {
    BeforeValue();
    out_ += std::isfinite(value) ? ShortestNumber(value) : "null";
    return *this;
}

JsonWriter& JsonWriter::Double(double value) {
    BeforeValue();
    out_ += std::isfinite(value) ? ShortestNumber(value) : "null";
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::Value(const JsonValue& value) {
    BeforeValue();
    out_ += Json::Write(value);
    return *this;
}

JsonWriter& JsonWriter::Member(std::string_view key, std::string_view value) {
    return Key(key).String(value);
}
JsonWriter& JsonWriter::Member(std::string_view key, const std::string& value) {
    return Key(key).String(value);
}
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and beats string_view.
JsonWriter& JsonWriter::Member(std::string_view key, const char* value) {
    return Key(key).String(value);
}
JsonWriter& JsonWriter::Member(std::string_view key, bool value) {
    return Key(key).Bool(value);
}
// Without this overload a plain int would be ambiguous between the bool, 64-bit and floating-point
// ones.
JsonWriter& JsonWriter::Member(std::string_view key, int value) {
    return Key(key).Int(value);
}
JsonWriter& JsonWriter::Member(std::string_view key, std::int64_t value) {
    return Key(key).Int(value);
}
JsonWriter& JsonWriter::Member(std::string_view key, float value) {
    return Key(key).Float(value);
}
JsonWriter& JsonWriter::Member(std::string_view key, double value) {
    return Key(key).Double(value);
}

const std::string& JsonWriter::str() const {
    if (!complete()) {
        throw std::logic_error("JsonWriter: the text is not complete");
    }
    return out_;
}

} // namespace lumora
