/*
 * Checks how TourSlide reads, decodes, sorts and writes slides. parse takes fields from an object
 * only, decodes plus signs and percent escapes in title and description, takes the picture address
 * from asset.source, and reads assetBinary as lenient base64. parseSlides sorts stably by
 * sequence, and toJSON writes six keys, adding the picture fields only with details. keysOf and
 * idsOf reduce results to sets and strings for comparison.
 */
#include "Visitor/tour_slide.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// A sorted set of top-level keys, so comparisons ignore the order in which they were written.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

// Concatenates ids so that an order check is a single string compare; a default slide adds
// nothing.
std::string idsOf(const std::vector<TourSlide>& slides) {
    std::string ids;
    for (const auto& s : slides) ids += s.id;
    return ids;
}

TEST(TourSlide, ParsesEveryField) {
    const auto slide = TourSlide::parse(json::parse(R"({
        "id": "s1", "title": "Old+Town", "description": "Caf%C3%A9",
        "asset": {"source": "https://img/s1.jpg"}, "assetBinary": "AAEC/w==",
        "sequence": 7, "storage": true, "shareable": true, "extra": [1, 2]})"));
    EXPECT_EQ(slide.id, "s1");
    EXPECT_EQ(slide.title, "Old Town");
    EXPECT_EQ(slide.description, "Café");
    EXPECT_EQ(slide.asset, "https://img/s1.jpg");
    EXPECT_EQ(slide.assetBinary, (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(slide.sequence, 7);
    EXPECT_TRUE(slide.storage);
    EXPECT_TRUE(slide.shareable);
}

// Even an array whose only element is an object gives defaults, with no picture bytes at all.
TEST(TourSlide, AnythingButAnObjectGivesDefaults) {
    for (const char* text : {"null", "[]", "[{\"id\":\"x\"}]", "3", "\"id\"", "true", "{}"}) {
        const auto slide = TourSlide::parse(json::parse(text));
        EXPECT_EQ(slide.id, "") << text;
        EXPECT_EQ(slide.title, "") << text;
        EXPECT_EQ(slide.asset, "") << text;
        EXPECT_FALSE(slide.assetBinary) << text;
        EXPECT_EQ(slide.sequence, 0) << text;
        EXPECT_FALSE(slide.storage || slide.shareable) << text;
    }
}

// Pluses become spaces first, then escapes are decoded once; if decoding fails, the spaced text is
// kept. For example, "a+%2B+b" becomes "a %2B b", then "a + b".
TEST(TourSlide, TitleAndDescriptionTurnPlusIntoSpaceBeforeDecodingEscapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"Caf%C3%A9+au+lait", "Café au lait"},
        {"a%2Bb", "a+b"},
        {"a+%2B+b", "a + b"},
        {"100%+sure", "100% sure"},   // "% " is no escape: the spaced text stands
        {"%FF+x", "%FF x"},           // bytes that are not UTF-8: likewise
        {"50%25+off", "50% off"},
        {"%252B", "%2B"},             // decoded once only
        {"", ""},
    };
    for (const auto& [raw, decoded] : cases) {
        const auto slide = TourSlide::parse(json{{"title", raw}, {"description", raw}});
        EXPECT_EQ(slide.title, decoded) << raw;
        EXPECT_EQ(slide.description, decoded) << raw;
    }
}

// Only a non-empty string under source in an object sets the asset, and toJSON(true) writes asset
// exactly when that string is non-empty.
TEST(TourSlide, AssetComesOnlyFromAnObjectsSource) {
    const std::pair<json, const char*> cases[] = {
        {json{{"asset", {{"source", "pic.jpg"}}}}, "pic.jpg"},
        {json{{"asset", "pic.jpg"}}, ""},
        {json{{"asset", {{"source", ""}}}}, ""},
        {json{{"asset", {{"url", "pic.jpg"}}}}, ""},
        {json{{"asset", {{"source", 12}}}}, ""},
        {json{{"asset", nullptr}}, ""},
        {json::object(), ""},
    };
    for (const auto& [input, asset] : cases) {
        const auto slide = TourSlide::parse(input);
        EXPECT_EQ(slide.asset, asset) << input;
        EXPECT_EQ(slide.toJSON(true).contains("asset"), *asset != '\0') << input;
    }
}

// Line breaks and spaces are skipped; an empty string gives present but empty bytes, while a bad
// length, padding mid-text, null or a missing key leave them absent. The detailed form writes
// assetBinary exactly when the bytes are present.
TEST(TourSlide, AssetBinaryIsLenientBase64OrAbsent) {
    const std::pair<json, std::optional<std::string>> cases[] = {
        {json{{"assetBinary", "Zm9v\nYmFy"}}, "foobar"},
        {json{{"assetBinary", "Zm9v\r\n YmFy\r\n"}}, "foobar"},
        {json{{"assetBinary", ""}}, ""},
        {json{{"assetBinary", "Zm9vY"}}, std::nullopt},
        {json{{"assetBinary", "Zg==Zg=="}}, std::nullopt},
        {json{{"assetBinary", nullptr}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        const auto slide = TourSlide::parse(input);
        std::optional<std::string> got;
        if (const auto& b = slide.assetBinary) got = std::string(b->begin(), b->end());
        EXPECT_EQ(got, expected) << input;
        EXPECT_EQ(slide.toJSON(true).contains("assetBinary"), expected.has_value()) << input;
    }
}

// Equal sequences keep their input order: in "ceabd" the 1s c and e come first, then the 3s a, b
// and d. In "ba" the default slide's empty id sits between b and a without showing.
TEST(TourSlide, ParseSlidesSortsStablyBySequence) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"id":"a","sequence":2},{"id":"b","sequence":1},{"id":"c","sequence":2}])", "bac"},
        // A missing sequence sorts as 0, between negatives and positives.
        {R"([{"id":"p","sequence":1},{"id":"z"},{"id":"n","sequence":-1}])", "nzp"},
        {R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"}])", "abcde"},
        {R"([{"id":"a","sequence":3},{"id":"b","sequence":3},{"id":"c","sequence":1},
             {"id":"d","sequence":3},{"id":"e","sequence":1}])", "ceabd"},
        // Elements that are not objects become default slides (sequence 0).
        {R"([{"id":"a","sequence":1}, 5, {"id":"b","sequence":-2}])", "ba"},
        {"[]", ""},
        {"{}", ""},
        {"7", ""},
        {"null", ""},
    };
    for (const auto& [text, ids] : cases) {
        EXPECT_EQ(idsOf(TourSlide::parseSlides(json::parse(text))), ids) << text;
    }
    // Such an element is kept as a slide rather than dropped.
    EXPECT_EQ(TourSlide::parseSlides(json::parse(R"([1, {"id":"a"}])")).size(), 2u);
}

// Without details only the six keys appear; with them, asset is added only when non-empty, and
// assetBinary whenever present, written as "" for empty bytes.
TEST(TourSlide, WritesSixKeysAndTheDetailsOnlyWhenAsked) {
    TourSlide bare;
    bare.id = "b";
    TourSlide full = bare;
    full.asset = "pic.jpg";
    full.assetBinary = std::vector<std::uint8_t>{'f', 'o', 'o'};
    TourSlide emptyBytes = bare;
    emptyBytes.assetBinary = std::vector<std::uint8_t>{};

    const std::set<std::string> six = {"id", "title", "description", "sequence", "storage",
                                       "shareable"};
    auto withDetails = six;
    withDetails.insert({"asset", "assetBinary"});
    auto withBytesOnly = six;
    withBytesOnly.insert("assetBinary");

    EXPECT_EQ(keysOf(full.toJSON(false)), six);
    EXPECT_EQ(keysOf(bare.toJSON(true)), six);
    EXPECT_EQ(keysOf(full.toJSON(true)), withDetails);
    EXPECT_EQ(keysOf(emptyBytes.toJSON(true)), withBytesOnly);

    const auto written = full.toJSON(true);
    EXPECT_EQ(written["asset"], (json{{"source", "pic.jpg"}}));
    EXPECT_EQ(written["assetBinary"], "Zm9v");
    EXPECT_EQ(emptyBytes.toJSON(true)["assetBinary"], "");
    EXPECT_TRUE(written["sequence"].is_number_integer());
    EXPECT_TRUE(written["storage"].is_boolean());
}

// toJSON does not re-encode the texts, so parsing decodes them once more: "a+b" comes back as "a
// b", while "100% sure" survives because "% " is no escape.
TEST(TourSlide, RoundTripKeepsFieldsButDecodesTextsAgain) {
    TourSlide slide;
    slide.id = "r";
    slide.title = "a+b";
    slide.description = "100% sure";
    slide.asset = "/files/r.jpg";
    slide.assetBinary = std::vector<std::uint8_t>{0, 0xFF, 0x10};
    slide.sequence = -4;
    slide.storage = true;

    const auto back = TourSlide::parse(json::parse(TourSlide::toJSON({slide}).dump())[0]);
    EXPECT_EQ(back.title, "a b");  // the written title was not encoded again
    EXPECT_EQ(back.description, "100% sure");
    EXPECT_EQ(back.id, slide.id);
    EXPECT_EQ(back.asset, slide.asset);
    EXPECT_EQ(back.assetBinary, slide.assetBinary);
    EXPECT_EQ(back.sequence, slide.sequence);
    EXPECT_EQ(back.storage, slide.storage);
    EXPECT_EQ(back.shareable, slide.shareable);
}

// The list is written in the given order, not by sequence (9 before 1), and with details, since
// a's asset appears.
TEST(TourSlide, ListIsWrittenInGivenOrderWithDetails) {
    TourSlide a, b;
    a.id = "a";
    a.sequence = 9;
    a.asset = "a.jpg";
    b.id = "b";
    b.sequence = 1;
    const auto array = TourSlide::toJSON({a, b});
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0]["id"], "a");
    EXPECT_EQ(array[0]["asset"]["source"], "a.jpg");
    EXPECT_EQ(array[1]["id"], "b");
    EXPECT_TRUE(TourSlide::toJSON(std::vector<TourSlide>{}).is_array());
    EXPECT_TRUE(TourSlide::toJSON(std::vector<TourSlide>{}).empty());
}

// The size query is appended as it is, even after an existing query or a space; an empty asset
// gives an empty URL.
TEST(TourSlide, AssetUrlAppendsTheSizeVerbatim) {
    const std::pair<const char*, const char*> cases[] = {
        {"pic.jpg", "pic.jpg?width=1440&height=800&aspectRatio=true"},
        {"https://x/p?v=2", "https://x/p?v=2?width=1440&height=800&aspectRatio=true"},
        {"/data/s 1.jpg", "/data/s 1.jpg?width=1440&height=800&aspectRatio=true"},
        {"", ""},
    };
    for (const auto& [asset, url] : cases) {
        TourSlide slide;
        slide.asset = asset;
        EXPECT_EQ(slide.getAssetUrl(), url);
    }
}

}  // namespace
