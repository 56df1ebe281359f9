/*
 * Tests the lenient JSON layer. Its typed accessors return a default (empty, zero or false) for
 * any key that is missing, has another type, or is looked up in a value that is not an object.
 * Integers are clamped to the target range. The parser rejects invalid text and nesting deeper
 * than kMaxDepth, and through an optional out-parameter it reports which of the two caused the
 * failure. Dumping is compact and does not throw.
 */
#include <gtest/gtest.h>

#include "platform/json/lenient.h"

namespace json = platform::json;
using json::Json;

TEST(LenientJson, MissingOrMistypedKeysReadAsDefaults) {
    auto obj = *json::parse(R"({"s":"text","i":42,"f":2.9,"b":true,"n":null,"o":{"k":1},"a":[1]})");
    EXPECT_EQ(json::string(obj, "s"), "text");
    EXPECT_EQ(json::string(obj, "i"), "");
    EXPECT_EQ(json::string(obj, "missing"), "");
    EXPECT_EQ(json::int32(obj, "i"), 42);
    // 2.9 reads as 2, so a real number is truncated toward zero rather than rounded.
    EXPECT_EQ(json::int32(obj, "f"), 2);
    EXPECT_EQ(json::int32(obj, "s"), 0);
    EXPECT_EQ(json::int32(obj, "n"), 0);
    EXPECT_TRUE(json::boolean(obj, "b"));
    EXPECT_FALSE(json::boolean(obj, "s"));
    EXPECT_EQ(json::object(obj, "o")["k"], 1);
    // Asking for an object where an array sits gives an empty object, while the array accessor on
    // the same key finds its one element.
    EXPECT_TRUE(json::object(obj, "a").empty());
    EXPECT_EQ(json::array(obj, "a").size(), 1u);
    // An optional string is absent for a mistyped value, not an empty string.
    EXPECT_FALSE(json::optionalString(obj, "i"));
    // Keys looked up in something that is not an object are missing.
    for (auto notObject : {Json(), Json(5), Json("x"), Json::array({1, 2})}) {
        EXPECT_EQ(json::string(notObject, "s"), "");
        EXPECT_EQ(json::int64(notObject, "i"), 0);
    }
}

TEST(LenientJson, NumbersOutOfRangeSaturate) {
    // "huge" is the largest unsigned 64-bit value, which is stored as unsigned and must still
    // clamp to INT32_MAX.
    auto obj = *json::parse(R"({"big":1e300,"neg":-1e300,"huge":18446744073709551615,"i64":9223372036854775807})");
    EXPECT_EQ(json::int32(obj, "big"), INT32_MAX);
    EXPECT_EQ(json::int32(obj, "neg"), INT32_MIN);
    EXPECT_EQ(json::int32(obj, "huge"), INT32_MAX);
    EXPECT_EQ(json::int64(obj, "i64"), INT64_MAX);
    EXPECT_EQ(json::int32(obj, "i64"), INT32_MAX);
}

TEST(LenientJson, RejectsInvalidTextAndExcessiveNesting) {
    EXPECT_FALSE(json::parse("{"));
    EXPECT_FALSE(json::parse("not json"));
    EXPECT_FALSE(json::parse("\"\xff\xfe\""));  // invalid UTF-8
    EXPECT_FALSE(json::parseObject("[1,2]"));
    // 200 levels are within kMaxDepth, while 100000 levels are rejected.
    EXPECT_TRUE(json::parse(std::string(200, '[') + std::string(200, ']')));
    EXPECT_FALSE(json::parse(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(LenientJson, TellsTooDeepFromInvalid) {
    auto nested = [](int depth, const std::string& tail = "") {
        return std::string(depth, '[') + tail + std::string(depth, ']');
    };
    // TooDeep is reported only when the text is otherwise valid. Breakage, an unclosed bracket or
    // trailing junk past the limit gives Invalid. Objects count as levels: the outer object,
    // kMaxDepth arrays and the inner object come to kMaxDepth+2.
    struct Case {
        const char* what;
        std::string text;
        json::ParseError why;
    } cases[] = {
        {"not JSON", "{a:1}", json::ParseError::Invalid},
        {"truncated", "{\"a\":[1,", json::ParseError::Invalid},
        {"invalid UTF-8", "\"\xff\xfe\"", json::ParseError::Invalid},
        {"one level too deep", nested(json::kMaxDepth + 1), json::ParseError::TooDeep},
        {"very deep", nested(100000), json::ParseError::TooDeep},
        {"deep objects", "{\"a\":" + nested(json::kMaxDepth, "{}") + "}", json::ParseError::TooDeep},
        {"deep and broken after the limit", nested(json::kMaxDepth + 10, "x"),
         json::ParseError::Invalid},
        {"deep and unclosed", std::string(json::kMaxDepth + 10, '['), json::ParseError::Invalid},
        {"deep with trailing junk", nested(json::kMaxDepth + 1) + "]", json::ParseError::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Seeding the result with the opposite of the expected value proves that parse wrote it,
        // rather than leaving it as it was.
        auto why = c.why == json::ParseError::Invalid ? json::ParseError::TooDeep
                                                      : json::ParseError::Invalid;
        EXPECT_FALSE(json::parse(c.text, &why));
        EXPECT_EQ(why, c.why);
    }
    // At the limit itself the document is accepted.
    EXPECT_TRUE(json::parse(nested(json::kMaxDepth)));
}

TEST(LenientJson, DumpIsCompactAndNeverThrows) {
    EXPECT_EQ(json::dump(Json{{"type", "init"}}), R"({"type":"init"})");
    // A lone 0xff byte is not valid UTF-8, and nlohmann's default dump throws on it.
    Json bad = std::string("\xff");
    EXPECT_NO_THROW(json::dump(bad));
}
