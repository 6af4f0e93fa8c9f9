/*
 * Pins down how ObjectParser turns loosely typed JSON into strings, numbers, dictionaries and
 * arrays, and which inputs it refuses with ObjectParseException. The scalar tests mostly wrap one
 * value under the key "v" with Holding and read it back, so table rows differ only in their JSON
 * text. Absent and null values give defaults, while values of the wrong kind and integers out of
 * range throw. The last test runs on the engine fixture, because the messages about null values
 * depend on a live panel component.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "EngineFixture.h"
#include "data/ObjectParser.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "ui/DebugPanelManager.h"

namespace lumora::test {
namespace {

// The text is pasted in as raw JSON, so a string value must bring its own quotes: 17 makes a
// number, "17" with its quotes makes a string.
JsonDictionary Holding(const std::string& valueJson) {
    return Json::ParseObject(R"({"v":)" + valueJson + "}");
}

// An explicit null must act just like an absent key, so HasValue is false for both even though the
// second text names the key.
TEST(ObjectParserTest, MissingAndNullReadAsDefaults) {
    for (const char* text : {"{}", R"({"v":null})"}) {
        const JsonDictionary dict = Json::ParseObject(text);
        EXPECT_EQ(ObjectParser::ParseObjFromDictToString(dict, "v"), "") << text;
        EXPECT_EQ(ObjectParser::ParseObjFromDictToInt(dict, "v"), 0) << text;
        EXPECT_EQ(ObjectParser::ParseObjFromDictToFloat(dict, "v"), 0.0f) << text;
        EXPECT_FALSE(ObjectParser::CompareParsedStringTOKey(dict, "v", "yes")) << text;
        // A missing value compares as the empty string.
        EXPECT_TRUE(ObjectParser::CompareParsedStringTOKey(dict, "v", "")) << text;
        EXPECT_FALSE(ObjectParser::HasValue(dict, "v")) << text;
    }
}

struct IntCase {
    const char* json;
    std::optional<std::int32_t> expected; // nullopt: the conversion fails
};

// Fractions round to the nearest integer and ties go to the even one, so 41.5 and 42.5 both give
// 42. The range check applies after rounding: 2147483647.5 becomes 2147483648 and throws, while
// -2147483648.5 ties to the even minimum and fits. Numeric strings round the same way, and may
// carry outer spaces and group commas.
TEST(ObjectParserTest, IntConversion) {
    const IntCase cases[] = {
        {"7", 7},
        {"41.5", 42},
        {"42.5", 42},
        {"43.5", 44},
        {"-2.5", -2},
        {"-0.5", 0},
        {"41.4999", 41},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483647.4", 2147483647},
        {"-2147483648.5", std::numeric_limits<std::int32_t>::min()},
        {"2147483647.5", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"1e300", std::nullopt},
        {"true", 1},
        {"false", 0},
        {R"("17")", 17},
        {R"(" -3 ")", -3},
        {R"("1,234")", 1234},
        {R"("41.5")", 42},
        {R"("abc")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("12abc")", std::nullopt},
        {R"("99999999999")", std::nullopt},
        {"{}", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonDictionary dict = Holding(c.json);
        if (c.expected) {
            EXPECT_EQ(ObjectParser::ParseObjFromDictToInt(dict, "v"), *c.expected) << c.json;
        } else {
            EXPECT_THROW(ObjectParser::ParseObjFromDictToInt(dict, "v"), ObjectParseException)
                << c.json;
        }
    }
}

struct FloatCase {
    const char* json;
    std::optional<float> expected;
};

// Unlike the integer conversion, a number too large for the type does not throw: 1e39 is beyond
// the float maximum of about 3.4e38 and becomes infinity, keeping its sign.
TEST(ObjectParserTest, FloatConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    const FloatCase cases[] = {
        {"1.5", 1.5f},
        {"2", 2.0f},
        {"-0.25", -0.25f},
        {"true", 1.0f},
        {"false", 0.0f},
        {R"("2.5")", 2.5f},
        {R"("1,000.5")", 1000.5f},
        {"1e39", inf},
        {"-1e39", -inf},
        {R"("x")", std::nullopt},
        {R"("1.5.5")", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonDictionary dict = Holding(c.json);
        if (c.expected) {
            EXPECT_EQ(ObjectParser::ParseObjFromDictToFloat(dict, "v"), *c.expected) << c.json;
        } else {
            EXPECT_THROW(ObjectParser::ParseObjFromDictToFloat(dict, "v"), ObjectParseException)
                << c.json;
        }
    }
}

// With this culture the comma is the decimal mark and the period groups digits, so "1.234,5" is
// 1234.5. "42,5" is read as 42.5 and then ties to the even 42.
TEST(ObjectParserTest, NumericStringsFollowTheDeviceRegionalFormat) {
    CultureScope scope(CommaDecimalCulture());
    EXPECT_EQ(ObjectParser::ParseObjFromDictToFloat(Holding(R"("2,5")"), "v"), 2.5f);
    EXPECT_EQ(ObjectParser::ParseObjFromDictToFloat(Holding(R"("1.234,5")"), "v"), 1234.5f);
    EXPECT_EQ(ObjectParser::ParseObjFromDictToInt(Holding(R"("42,5")"), "v"), 42);
    // JSON numbers themselves are not regional.
    EXPECT_EQ(ObjectParser::ParseObjFromDictToFloat(Holding("2.5"), "v"), 2.5f);
}

TEST(ObjectParserTest, StringsMustBeJsonStrings) {
    EXPECT_EQ(ObjectParser::ParseObjFromDictToString(Holding(R"("abc")"), "v"), "abc");
    EXPECT_TRUE(ObjectParser::CompareParsedStringTOKey(Holding(R"("yes")"), "v", "yes"));
    for (const char* other : {R"("Yes")", R"("yes ")", R"("")"}) {
        EXPECT_FALSE(ObjectParser::CompareParsedStringTOKey(Holding(other), "v", "yes")) << other;
    }
    // Numbers and booleans are not turned into text, and the comparison throws on them instead of
    // returning false, so a wrong type stays distinct from a mismatch.
    for (const char* notString : {"1", "1.5", "true", "{}", "[]", R"(["yes"])"}) {
        const JsonDictionary dict = Holding(notString);
        EXPECT_THROW(ObjectParser::ParseObjFromDictToString(dict, "v"), ObjectParseException)
            << notString;
        EXPECT_THROW(ObjectParser::CompareParsedStringTOKey(dict, "v", "yes"), ObjectParseException)
            << notString;
    }
}

TEST(ObjectParserTest, NestedValuesReadTheSameSentDirectlyOrAsText) {
    const JsonValue direct = Json::Parse(R"({"a":{"b":[1,2]}})");
    // Here "a" is a string whose content is itself JSON, so ParseObjToDict must parse a second
    // time to reach the object that the direct form already holds.
    const JsonValue asText = Json::Parse(R"({"a":"{\"b\":[1,2]}"})");
    EXPECT_EQ(ObjectParser::ParseObjToDict(direct.at("a"), "a"),
              ObjectParser::ParseObjToDict(asText.at("a"), "a"));
    EXPECT_EQ(ObjectParser::ParseObjToArray(Json::Parse(R"("[1,{}]")"), "a").size(), 2u);

    // The last entry is one string of 100000 opening brackets. Json::Parse sees only a string, so
    // the deep nesting is met inside ParseObjToDict, which must end in the exception and not
    // exhaust the stack.
    const std::string notObjects[] = {R"("[1]")",
                                      "5",
                                      "true",
                                      "[]",
                                      R"("{bad")",
                                      R"("")",
                                      "\"" + std::string(100000, '[') + "\""};
    for (const auto& text : notObjects) {
        EXPECT_THROW(ObjectParser::ParseObjToDict(Json::Parse(text), "a"), ObjectParseException)
            << text.substr(0, 20);
    }
    for (const char* text : {R"("{}")", "5", "{}", R"("[")"}) {
        EXPECT_THROW(ObjectParser::ParseObjToArray(Json::Parse(text), "a"), ObjectParseException)
            << text;
    }
    EXPECT_THROW(ObjectParser::ParseObjFromStringToDict("[]"), ObjectParseException);
    EXPECT_THROW(ObjectParser::ParseObjFromStringToArray("{}"), ObjectParseException);
}

class ObjectParserPanelTest : public EngineTest {};

TEST_F(ObjectParserPanelTest, ErrorLinesGoToTheLogPanelOnlyWhileOneIsAlive) {
    PanelLinesToEngineLog routed;
    const JsonDictionary empty;
    auto readAll = [&empty] {
        // Clearing first keeps the three phases apart: otherwise lines logged while the panel was
        // alive would still be found after it is gone.
        Debug::ClearHistory();
        (void)ObjectParser::ParseObjFromDictToString(empty, "name");
        (void)ObjectParser::CompareParsedStringTOKey(empty, "flag", "yes");
        (void)ObjectParser::ParseObjFromDictToFloat(empty, "scale_x");
        (void)ObjectParser::ParseObjFromDictToInt(empty, "id");
    };
    const char* lines[] = {
        "Parse to string : name obj is null!!",
        "compare string to key : flag obj is null!!",
        "Parse to float : scale_x obj is null!!",
        "Parse to int : id obj is null!!",
    };

    readAll();
    for (const char* line : lines) {
        EXPECT_FALSE(Debug::HistoryContains(line)) << "no panel yet: " << line;
    }

    GameObject::Create("Debug Panel").AddComponent<DebugPanelManager>();
    readAll();
    for (const char* line : lines) {
        EXPECT_TRUE(Debug::HistoryContains(std::string("[panel error] ") + line)) << line;
    }

    RunFrames(1); // the shipped panel removes itself
    readAll();
    for (const char* line : lines) {
        EXPECT_FALSE(Debug::HistoryContains(line)) << "panel gone: " << line;
    }
}

} // namespace
} // namespace lumora::test
