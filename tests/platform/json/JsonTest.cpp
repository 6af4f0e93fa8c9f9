/*
 * Pins down how Json turns text into values and back: which values come out, which texts are
 * refused with JsonException, and where the depth and size limits lie. Text goes in through Parse,
 * or through ParseObject and ParseArray when the top-level kind matters, and several tests feed
 * the output of Write into Parse again to check the round trip. The tests share no state, so their
 * order does not matter.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/json/Json.h"

namespace lumora {
namespace {

TEST(JsonTest, ReadsTheValueKindsOfTheRecordFormat) {
    // "max" is 2^63 - 1, the largest int64, and "beyond" is one more, so the pair sits on either
    // side of the switch to a real.
    const JsonDictionary dict = Json::ParseObject(R"({
        "int": 42, "negative": -7, "max": 9223372036854775807, "beyond": 9223372036854775808,
        "real": 41.5, "text": "caf\u00e9", "yes": true, "no": false, "none": null,
        "object": {"a": [1, "b"]}, "array": [[], {}]
    })");
    EXPECT_TRUE(dict.at("int").is_number_integer());
    EXPECT_EQ(dict.at("int").get<std::int64_t>(), 42);
    EXPECT_EQ(dict.at("negative").get<std::int64_t>(), -7);
    // One integer kind: int64 where it fits, a real beyond.
    EXPECT_FALSE(dict.at("max").is_number_unsigned());
    EXPECT_EQ(dict.at("max").get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(dict.at("beyond").is_number_float());
    EXPECT_DOUBLE_EQ(dict.at("real").get<double>(), 41.5);
    EXPECT_EQ(dict.at("text").get<std::string>(), "caf\xc3\xa9");
    EXPECT_TRUE(dict.at("yes").get<bool>());
    EXPECT_FALSE(dict.at("no").get<bool>());
    EXPECT_TRUE(dict.at("none").is_null());
    EXPECT_TRUE(dict.at("object").at("a").is_array());
    EXPECT_FALSE(dict.at("object").at("a").at(0).is_number_unsigned());
    EXPECT_EQ(dict.at("array").size(), 2u);
}

TEST(JsonTest, RejectsTextThatIsNotJson) {
    // Texts holding a NUL carry an explicit length, because a std::string built from the bare
    // literal would end at the first zero byte and lose the part under test.
    const std::string cases[] = {
        "",
        "{",
        R"({"a": 1} trailing)",
        "[1,]",
        "{'a': 1}",
        "NaN",
        "[1e400]",
        "// comment\n{}",
        "\"\xff\xfe\"",
        std::string("{\"a\":\"x\0y\"}", 11),
        // The library's reader stops at a NUL; a valid value before one is not the whole text.
        std::string("{\"a\":1}\0{\"b\":2}", 15),
        std::string("{\"a\":1}\0", 8),
        std::string("[1,\0 2]", 7),
        std::string("\0", 1),
    };
    for (const auto& text : cases) {
        EXPECT_THROW(Json::Parse(text), JsonException) << text;
    }
}

TEST(JsonTest, BuildsTheSameValueAsTheLibrarysOwnReader) {
    // Containers inside arrays inside objects, repeated keys (the last wins), every scalar kind.
    std::string text = R"({"list":[)";
    for (int i = 0; i < 2000; ++i) {
        // The comma goes before each element except the first, since a trailing one would make the
        // text invalid.
        text += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
                R"(,"tags":["a",{"b":[null,true,-1.5]}],"id":)" + std::to_string(i * 2) + "}";
    }
    text += R"(],"empty":{"o":{},"a":[]},"s":"\u0e01\n"})";
    const JsonValue ours = Json::Parse(text);
    const JsonValue theirs = JsonValue::parse(text);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ours.at("list").size(), 2000u);
    // Element 1999 gives its id as 1999 and then as 3998.
    EXPECT_EQ(ours.at("list").at(1999).at("id").get<std::int64_t>(), 3998);
    EXPECT_FALSE(ours.at("list").at(7).at("id").is_number_unsigned());
}

TEST(JsonTest, ObjectAndArrayReadersInsistOnTheirKind) {
    EXPECT_EQ(Json::ParseObject(R"({"a":1})").size(), 1u);
    EXPECT_EQ(Json::ParseArray("[1,2,3]").size(), 3u);
    // The quoted "{}" is a string whose content merely looks like an object.
    for (const char* text : {"[]", "\"{}\"", "1", "null", "true"}) {
        EXPECT_THROW(Json::ParseObject(text), JsonException) << text;
    }
    for (const char* text : {"{}", "\"[]\"", "1", "null"}) {
        EXPECT_THROW(Json::ParseArray(text), JsonException) << text;
    }
}

std::string Nested(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonTest, NestingIsCappedBeforeAnythingRecursesIntoIt) {
    // The deepest accepted value survives being written back and read again.
    const JsonValue deepest = Json::Parse(Nested(Json::kMaxDepth - 1, "{\"a\":1}"));
    // The kMaxDepth - 1 arrays and the object inside them add up to kMaxDepth levels.
    EXPECT_NO_THROW(Json::Parse(Json::Write(deepest)));
    EXPECT_NO_THROW(Json::Parse(Nested(Json::kMaxDepth)));

    EXPECT_THROW(Json::Parse(Nested(Json::kMaxDepth + 1)), JsonException);
    try {
        // These brackets are never closed, so the text is malformed anyway; only the message shows
        // that the depth limit refused it.
        Json::Parse(std::string(100000, '['));
        FAIL() << "a hostile nesting was accepted";
    } catch (const JsonException& e) {
        EXPECT_NE(std::string(e.what()).find("nested deeper than 64"), std::string::npos);
    }
    // Brackets inside strings, escaped quotes included, are text and do not count.
    const std::string inString = "[\"\\\"" + std::string(1000, '[') + "\"]";
    // The escaped quote becomes one character, which with the 1000 brackets makes 1001.
    EXPECT_EQ(Json::ParseArray(inString).at(0).get<std::string>().size(), 1001u);
}

TEST(JsonTest, TextSizeIsCapped) {
    // Two bytes are left for the quotes, so the whole text is exactly kMaxTextBytes long.
    std::string atLimit = "\"" + std::string(Json::kMaxTextBytes - 2, 'x') + "\"";
    EXPECT_NO_THROW(Json::Parse(atLimit));
    // A leading space keeps the JSON valid, leaving size as the only reason to refuse it.
    atLimit.insert(0, " ");
    try {
        Json::Parse(atLimit);
        FAIL() << "an oversized text was accepted";
    } catch (const JsonException& e) {
        EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos);
    }
}

TEST(JsonTest, WritesValuesBackToTextThatReadsTheSame) {
    const std::string text =
        R"({"a":[1,-2,41.5,0.1,"\"q\" \\ \u0001",true,null],"b":{"c":{}},"d":1e300})";
    const JsonValue value = Json::Parse(text);
    EXPECT_EQ(Json::Parse(Json::Write(value)), value);
    EXPECT_EQ(Json::Write(Json::ParseArray("[41.5, 42]")), "[41.5,42]");

    // Strings made in code may hold broken UTF-8; writing them must not fail.
    JsonValue broken = std::string("ok\xff");
    // Parse refuses a raw 0xff byte, so Write cannot simply pass it through.
    EXPECT_NO_THROW(Json::Parse(Json::Write(broken)));
}

} // namespace
} // namespace lumora
