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
    EXPECT_EQ(json::int32(obj, "f"), 2);
    EXPECT_EQ(json::int32(obj, "s"), 0);
    EXPECT_EQ(json::int32(obj, "n"), 0);
    EXPECT_TRUE(json::boolean(obj, "b"));
    EXPECT_FALSE(json::boolean(obj, "s"));
    EXPECT_EQ(json::object(obj, "o")["k"], 1);
    EXPECT_TRUE(json::object(obj, "a").empty());
    EXPECT_EQ(json::array(obj, "a").size(), 1u);
    EXPECT_FALSE(json::optionalString(obj, "i"));
    // Keys looked up in something that is not an object are missing.
    for (auto notObject : {Json(), Json(5), Json("x"), Json::array({1, 2})}) {
        EXPECT_EQ(json::string(notObject, "s"), "");
        EXPECT_EQ(json::int64(notObject, "i"), 0);
    }
}

TEST(LenientJson, NumbersOutOfRangeSaturate) {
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
    EXPECT_TRUE(json::parse(std::string(200, '[') + std::string(200, ']')));
    EXPECT_FALSE(json::parse(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(LenientJson, DumpIsCompactAndNeverThrows) {
    EXPECT_EQ(json::dump(Json{{"type", "init"}}), R"({"type":"init"})");
    Json bad = std::string("\xff");
    EXPECT_NO_THROW(json::dump(bad));
}
