/*
 * Checks the text JsonWriter builds from chained calls, in which containers open and close in
 * pairs, a key precedes each value inside an object, and str() gives the text once the outermost
 * value is complete. Output is compared literally where order, layout or number form matters, and
 * read back through Json where the value matters. Calls that break the sequence must throw
 * std::logic_error.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/json/Json.h"
#include "platform/json/JsonWriter.h"

namespace lumora {
namespace {

TEST(JsonWriterTest, KeepsMembersInTheOrderWritten) {
    JsonWriter writer;
    writer.BeginObject()
        .Member("Zeta", "z")
        .Member("Alpha", 1)
        .Key("Nested")
        .BeginObject()
        .Member("Flag", true)
        .EndObject()
        .Key("List")
        .BeginArray()
        .Int(1)
        .String("two")
        .BeginObject()
        .EndObject()
        .BeginArray()
        .EndArray()
        .Null()
        .EndArray()
        .Member("Mid", std::int64_t{-5})
        .EndObject();
    // Zeta stands before Alpha, so a writer that sorted its keys would fail here.
    EXPECT_EQ(writer.str(), R"({"Zeta":"z","Alpha":1,"Nested":{"Flag":true},)"
                            R"("List":[1,"two",{},[],null],"Mid":-5})");
    EXPECT_NO_THROW(Json::ParseObject(writer.str()));
}

TEST(JsonWriterTest, IndentsOneMemberPerLine) {
    JsonWriter writer(2);
    writer.BeginObject()
        .Member("A", 1)
        .Key("B")
        .BeginArray()
        .Bool(false)
        .EndArray()
        .Key("C")
        .BeginObject()
        .EndObject()
        .EndObject();
    // An empty container stays on one line as {} even when indenting.
    EXPECT_EQ(writer.str(), "{\n  \"A\": 1,\n  \"B\": [\n    false\n  ],\n  \"C\": {}\n}");
}

TEST(JsonWriterTest, NumbersAndTextReadBackExactly) {
    const float floats[] = {0.1f, 3.0f, -0.0f, 1e20f, 1.17549435e-38f, 123456.789f};
    for (const float value : floats) {
        JsonWriter writer;
        writer.BeginArray().Float(value).EndArray();
        const float back = Json::ParseArray(writer.str()).at(0).get<float>();
        EXPECT_EQ(back, value) << writer.str();
    }
    JsonWriter shortest;
    shortest.BeginArray().Float(0.1f).Float(3.0f).Double(0.1).EndArray();
    // Widened to double, 0.1f is about 0.10000000149, so Float has to pick its digits at float
    // precision to give 0.1.
    EXPECT_EQ(shortest.str(), "[0.1,3,0.1]");

    JsonWriter nonFinite;
    nonFinite.BeginArray()
        .Float(std::numeric_limits<float>::infinity())
        .Double(std::nan(""))
        .EndArray();
    // JSON has no spelling for infinity or NaN, so both become null.
    EXPECT_EQ(nonFinite.str(), "[null,null]");

    // The space after \x07 ends the hex escape; without it the letters "caf" would be read as more
    // hex digits.
    const std::string text = "quote \" backslash \\ newline \n tab \t bell \x07 caf\xc3\xa9";
    JsonWriter strings;
    // The text serves as key and value, so escaping is checked in both places.
    strings.BeginObject().Member(text, text).EndObject();
    const JsonDictionary back = Json::ParseObject(strings.str());
    EXPECT_EQ(back.at(text).get<std::string>(), text);
}

TEST(JsonWriterTest, RefusesMisuse) {
    auto expectMisuse = [](auto&& steps) {
        JsonWriter writer;
        EXPECT_THROW(steps(writer), std::logic_error);
    };
    expectMisuse([](JsonWriter& w) { w.BeginObject().Int(1); });
    expectMisuse([](JsonWriter& w) { w.BeginArray().Key("a"); });
    expectMisuse([](JsonWriter& w) { w.BeginObject().Key("a").Key("b"); });
    expectMisuse([](JsonWriter& w) { w.BeginObject().EndArray(); });
    expectMisuse([](JsonWriter& w) { w.BeginObject().Key("a").EndObject(); });
    expectMisuse([](JsonWriter& w) { w.EndObject(); });
    expectMisuse([](JsonWriter& w) { w.Int(1).Int(2); });
    // An object still open has no finished text to give, and neither does a writer that was never
    // used.
    expectMisuse([](JsonWriter& w) { (void)w.BeginObject().str(); });
    expectMisuse([](JsonWriter& w) { (void)w.str(); });
}

} // namespace
} // namespace lumora
