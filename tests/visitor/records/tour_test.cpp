/*
 * Checks the Tour record with its Location, Metadata and Network parts. The tests cover reading
 * every field, falling back to defaults on malformed input, and writing a full form with details
 * or a short one without. kTourJson is the shared, fully set input. Further tests cover the single
 * dates entry written relative to the current day, round trips, concurrent writes of one tour,
 * parseTours, the picture URL list, in-place slide updates, constructor order and copies.
 */
#include "Visitor/tour.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/calendar.h"
#include "platform/text/time_zone_guard.h"

namespace {

using nlohmann::json;
using testsupport::TimeZoneGuard;

// Top-level keys as a sorted set, so key checks ignore order.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

TourDate::Date at(double seconds) { return TourDate::Date(std::chrono::duration<double>(seconds)); }

// A tour with every field set, as a guide would send it.
const char* kTourJson = R"({
  "id": "t1", "name": "Old Town", "language": "de", "type": 3, "started": true,
  "guide": "Ana", "guideName": "ignored",
  "location": {"label": "Gate", "addressLine": "Main St 1", "city": "Bern",
               "country": "CH", "postalCode": "3011"},
  "metadata": {"title": "Walk", "description": "Long walk", "numberOfParticipants": 12,
               "price": 19.5, "asset": {"source": "https://img/t1.jpg"}},
  "network": {"ssid": "TourNet", "password": "c2VjcmV0"},
  "dates": [{"id": 4, "start": 1000, "end": 2000, "frequency": 0}],
  "slides": [{"id": "b", "sequence": 2}, {"id": "a", "sequence": 1, "asset": {"source": "a.jpg"}}]
})";

// The name comes from "guide" while "guideName" is ignored, and the password is read as base64.
// Slides are sorted, so a (sequence 1) precedes b, and no picture bytes are set because the input
// has none.
TEST(Tour, ParsesEveryField) {
    const auto tour = Tour::parse(json::parse(kTourJson));
    EXPECT_EQ(tour.id, "t1");
    EXPECT_EQ(tour.name, "Old Town");
    EXPECT_EQ(tour.language, "de");
    EXPECT_EQ(tour.type, 3);
    EXPECT_TRUE(tour.started);
    EXPECT_EQ(tour.guideName, "Ana");
    EXPECT_EQ(tour.location.label, "Gate");
    EXPECT_EQ(tour.location.addressLine, "Main St 1");
    EXPECT_EQ(tour.location.city, "Bern");
    EXPECT_EQ(tour.location.country, "CH");
    EXPECT_EQ(tour.location.postalCode, "3011");
    EXPECT_EQ(tour.metadata.title, "Walk");
    EXPECT_EQ(tour.metadata.description, "Long walk");
    EXPECT_EQ(tour.metadata.numberOfParticipants, 12);
    EXPECT_EQ(tour.metadata.price, 19.5);
    EXPECT_EQ(tour.metadata.asset, "https://img/t1.jpg");
    EXPECT_FALSE(tour.metadata.assetBinary);
    EXPECT_EQ(tour.network.ssid, "TourNet");
    EXPECT_EQ(tour.network.password, "secret");
    ASSERT_EQ(tour.dates.size(), 1u);
    EXPECT_EQ(tour.dates[0].id, 4);
    ASSERT_EQ(tour.slides.size(), 2u);
    EXPECT_EQ(tour.slides[0].id, "a");
    EXPECT_EQ(tour.slides[1].id, "b");
}

TEST(Tour, MalformedInputGivesDefaultsAndNeverThrows) {
    // Metadata holding 200 nested arrays: a deep but valid document that must still parse to
    // defaults.
    std::string deep = "{\"metadata\":";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}";
    // Besides non-objects, the cases give every field the wrong type, out-of-range numbers and odd
    // list elements; each field falls back on its own.
    const std::string cases[] = {
        "{}", "null", "[]", "[{\"id\":\"t1\"}]", "42", "-1e308", "\"t1\"", "true",
        deep,
        R"({"id": 5, "name": ["x"], "language": {"a": 1}, "type": "3", "started": "yes",
            "guide": null, "location": [], "metadata": "m", "network": 7, "dates": {},
            "slides": "s"})",
        R"({"type": 1e300, "metadata": {"numberOfParticipants": 99999999999999999999999,
            "price": "9", "asset": []}, "dates": [null, 1, "x"], "slides": [null, [], 0]})",
        R"({"network": {"ssid": 1, "password": 1}, "location": {"city": false}})",
    };
    for (const auto& text : cases) {
        Tour tour;
        // Assigned inside the assertion, so a throw from parse is caught and reported for that
        // case.
        ASSERT_NO_THROW(tour = Tour::parse(json::parse(text))) << text;
        EXPECT_EQ(tour.id + tour.name + tour.language + tour.guideName, "") << text;
        EXPECT_FALSE(tour.started) << text;
        EXPECT_EQ(tour.location.city + tour.location.label, "") << text;
        EXPECT_EQ(tour.metadata.title + tour.metadata.asset, "") << text;
        EXPECT_EQ(tour.metadata.price, 0.0) << text;
        EXPECT_EQ(tour.network.ssid + tour.network.password, "") << text;
        ASSERT_NO_THROW(tour.toJSON(true).dump()) << text;
        ASSERT_NO_THROW(tour.toJSON(false).dump()) << text;
    }
    // Numbers out of range clamp instead of throwing.
    const auto big = Tour::parse(json::parse(
        R"({"type": 1e300, "metadata": {"numberOfParticipants": 99999999999999999999}})"));
    // A value too large for int64, whether written as 1e300 or as a long integer, becomes the
    // int64 maximum.
    EXPECT_EQ(big.type, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(big.metadata.numberOfParticipants, std::numeric_limits<std::int64_t>::max());
    // Elements that are not objects still count as one default record each.
    const auto odd =
        Tour::parse(json::parse(R"({"dates": [null, 1, "x"], "slides": [null, [], 0]})"));
    EXPECT_EQ(odd.dates.size(), 3u);
    EXPECT_EQ(odd.slides.size(), 3u);
}

// Only the "guide" key sets guideName.
TEST(Tour, GuideNameComesFromGuideOnly) {
    EXPECT_EQ(Tour::parse(json{{"guide", "Ana"}}).guideName, "Ana");
    EXPECT_EQ(Tour::parse(json{{"guideName", "Ana"}}).guideName, "");
}

// The same rule as for slides: a plain string or another key leaves the asset empty.
TEST(Tour, MetadataAssetComesOnlyFromAnObjectsSource) {
    const std::pair<json, const char*> cases[] = {
        {json{{"asset", {{"source", "pic.jpg"}}}}, "pic.jpg"},
        {json{{"asset", "pic.jpg"}}, ""},
        {json{{"asset", {{"href", "pic.jpg"}}}}, ""},
        {json::object(), ""},
    };
    for (const auto& [metadata, asset] : cases) {
        EXPECT_EQ(Tour::parse(json{{"metadata", metadata}}).metadata.asset, asset) << metadata;
    }
}

// The password must be padded base64 with no whitespace and decode to UTF-8; any failure, a
// non-string or a missing key gives an empty password.
TEST(Network, PasswordIsStrictBase64OfUtf8) {
    const std::pair<json, const char*> cases[] = {
        {"c2VjcmV0", "secret"},
        {"Y2Fmw6k=", "café"},
        {"c2Vj\ncmV0", ""},    // a line break invalidates the text
        {"c2Vj cmV0", ""},     // and so does a space
        {"//79", ""},          // bytes that are not UTF-8
        {"secret!", ""},       // not base64 at all
        {"c2VjcmV", ""},       // unpadded
        {"", ""},
        {nullptr, ""},
        {42, ""},
    };
    for (const auto& [password, expected] : cases) {
        const auto network = Network::parse(json{{"ssid", "N"}, {"password", password}});
        EXPECT_EQ(network.password, expected) << password;
        EXPECT_EQ(network.ssid, "N");
    }
    EXPECT_EQ(Network::parse(json{{"ssid", "N"}}).password, "");
    // Written in plain text, not encoded again.
    EXPECT_EQ(Network("N", "secret").toJSON(), (json{{"ssid", "N"}, {"password", "secret"}}));
}

// The full form drops guide but adds network and slides; the short form keeps guide and omits
// them. Both carry dates here because the tour has one. Metadata never carries price or bytes, and
// carries asset only in the full form. Slides are written as sorted on parse, so a comes first.
TEST(Tour, FullAndShortFormsHoldExactlyTheirKeys) {
    auto tour = Tour::parse(json::parse(kTourJson));
    tour.metadata.assetBinary = std::vector<std::uint8_t>{1, 2, 3};
    const std::pair<bool, std::set<std::string>> cases[] = {
        {true, {"id", "name", "language", "type", "started", "location", "metadata", "network",
                "slides", "dates"}},
        {false, {"started", "id", "name", "language", "guide", "location", "metadata", "dates"}},
    };
    for (const auto& [details, keys] : cases) {
        const auto written = tour.toJSON(details);
        EXPECT_EQ(keysOf(written), keys) << details;
        EXPECT_EQ(keysOf(written["location"]),
                  (std::set<std::string>{"label", "addressLine", "city", "country", "postalCode"}));
        auto metadataKeys = std::set<std::string>{"title", "description", "numberOfParticipants"};
        if (details) metadataKeys.insert("asset");
        EXPECT_EQ(keysOf(written["metadata"]), metadataKeys) << details;  // no price, no bytes
    }
    const auto full = tour.toJSON(true);
    EXPECT_EQ(full["network"], (json{{"ssid", "TourNet"}, {"password", "secret"}}));
    EXPECT_EQ(full["metadata"]["asset"], (json{{"source", "https://img/t1.jpg"}}));
    EXPECT_EQ(full["slides"].size(), 2u);
    EXPECT_EQ(full["slides"][0]["id"], "a");
    EXPECT_EQ(tour.toJSON(false)["guide"], "Ana");
}

// With details an empty asset is still written as an empty source, whereas a slide leaves asset
// out.
TEST(Tour, MetadataWritesAnEmptyAssetWithDetails) {
    const Metadata metadata("T", "D", "", 3, 9.5, std::nullopt);
    EXPECT_EQ(metadata.toJSON(true),
              (json{{"title", "T"}, {"description", "D"}, {"numberOfParticipants", 3},
                    {"asset", {{"source", ""}}}}));
    EXPECT_FALSE(metadata.toJSON(false).contains("asset"));
}

// toJSON writes one date, chosen as findTourDate chooses, moved to today. Shifted by m, inRangeA's
// window is (now - 7 h, now + 2 h) and inRangeB's is (now - 5 h, now + 1 h). Both hold now, so B,
// the later, wins; the monthly date is expected out of range, which leaves the first, notInRange.
TEST(Tour, DatesEntryShowsOneDateMovedToToday) {
    TimeZoneGuard zone("Europe/Berlin");
    const double now = platform::calendar::now();
    const double m = TourDate::tourDateMargin;
    // Distinct times of day tell the dates apart once moved to today.
    const TourDate notInRange(1, at(now - 3 * 3600), at(now - 2 * 3600), TourFrequency::none);
    const TourDate inRangeA(2, at(now - m - 7 * 3600), at(now - m + 7200), TourFrequency::none);
    const TourDate inRangeB(3, at(now - m - 5 * 3600), at(now - m + 3600), TourFrequency::none);
    const TourDate monthly(4, at(now - m - 60), at(now - m + 60), TourFrequency::monthly);
    struct Case {
        const char* name;
        std::vector<TourDate> dates;
        std::optional<TourDate> expected;
    } cases[] = {
        {"no dates", {}, std::nullopt},
        {"last in range wins", {notInRange, inRangeA, inRangeB}, inRangeB},
        {"none in range: first", {notInRange, monthly}, notInRange},
        {"one-off date alone", {inRangeA}, inRangeA},
    };
    for (const auto& c : cases) {
        Tour tour;
        tour.dates = c.dates;
        for (bool details : {true, false}) {
            const double before = platform::calendar::now();
            const auto written = tour.toJSON(details);
            const double after = platform::calendar::now();
            // With no dates the key is left out rather than written empty.
            if (!c.expected) {
                EXPECT_FALSE(written.contains("dates")) << c.name;
                continue;
            }
            ASSERT_TRUE(written.contains("dates")) << c.name;
            ASSERT_EQ(written["dates"].size(), 1u) << c.name;
            const auto& entry = written["dates"][0];
            EXPECT_EQ(keysOf(entry), (std::set<std::string>{"start", "end"})) << c.name;
            ASSERT_TRUE(entry["start"].is_number_float()) << c.name;
            // Either side of the call's own clock reading (it may straddle midnight).
            const double start = entry["start"].get<double>();
            const double end = entry["end"].get<double>();
            const double s = c.expected->start.time_since_epoch().count();
            const double e = c.expected->end.time_since_epoch().count();
            EXPECT_TRUE(start == platform::calendar::setForToday(s, before) ||
                        start == platform::calendar::setForToday(s, after))
                << c.name;
            EXPECT_TRUE(end == platform::calendar::setForToday(e, before) ||
                        end == platform::calendar::setForToday(e, after))
                << c.name;
        }
    }
}

// The single dates entry holds only start and end, so the date comes back with id 0 and frequency
// none. slides[0] is a after sorting, and its title "a+b" is decoded again to "a b".
TEST(Tour, FullFormRoundTrip) {
    TimeZoneGuard zone("Europe/Berlin");
    auto tour = Tour::parse(json::parse(kTourJson));
    tour.metadata.assetBinary = std::vector<std::uint8_t>{9};
    tour.slides[0].title = "a+b";
    tour.slides[0].assetBinary = std::vector<std::uint8_t>{1, 2};

    const auto back = Tour::parse(json::parse(tour.toJSON(true).dump()));
    EXPECT_EQ(back.id, tour.id);
    EXPECT_EQ(back.name, tour.name);
    EXPECT_EQ(back.language, tour.language);
    EXPECT_EQ(back.type, tour.type);
    EXPECT_EQ(back.started, tour.started);
    EXPECT_EQ(back.location.toJSON(), tour.location.toJSON());
    EXPECT_EQ(back.metadata.title, tour.metadata.title);
    EXPECT_EQ(back.metadata.description, tour.metadata.description);
    EXPECT_EQ(back.metadata.asset, tour.metadata.asset);
    EXPECT_EQ(back.metadata.numberOfParticipants, tour.metadata.numberOfParticipants);
    EXPECT_EQ(back.network.ssid, tour.network.ssid);
    // Not carried by the full form.
    EXPECT_EQ(back.guideName, "");
    EXPECT_EQ(back.metadata.price, 0.0);
    EXPECT_FALSE(back.metadata.assetBinary);
    // "secret" is written in plain text and is no valid base64.
    EXPECT_EQ(back.network.password, "");
    ASSERT_EQ(back.dates.size(), 1u);
    EXPECT_EQ(back.dates[0].id, 0);
    EXPECT_EQ(back.dates[0].frequency, TourFrequency::none);
    ASSERT_EQ(back.slides.size(), 2u);
    EXPECT_EQ(back.slides[0].title, "a b");
    EXPECT_EQ(back.slides[0].assetBinary, tour.slides[0].assetBinary);
    EXPECT_EQ(back.slides[0].asset, "a.jpg");

    // A plain password that happens to be base64 of UTF-8 text comes back decoded.
    tour.network.password = "c2VjcmV0";
    // The written object is parsed directly, without dump, and the password is read as base64 like
    // any input.
    EXPECT_EQ(Tour::parse(tour.toJSON(true)).network.password, "secret");
}

// Four threads write the same const tour 50 times each, alternating full and short forms. With two
// dates in range, each write must still hold exactly one dates entry and id t1, and each full
// write the same keys. Every thread counts into its own slot of mismatches, so no counter is
// shared.
TEST(Tour, OneTourIsWrittenFromSeveralThreadsAtOnce) {
    TimeZoneGuard zone("Europe/Berlin");
    auto tour = Tour::parse(json::parse(kTourJson));
    const double now = platform::calendar::now();
    tour.dates = {TourDate(1, at(now - 60), at(now + 3600), TourFrequency::daily),
                  TourDate(2, at(now - 60), at(now + 3600), TourFrequency::weekly)};
    const Tour& shared = tour;
    const auto expectedKeys = keysOf(shared.toJSON(true));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 50; ++n) {
                const auto written = shared.toJSON(n % 2 == 0);
                if (written["dates"].size() != 1u || written["id"] != "t1") ++mismatches[i];
                if (n % 2 == 0 && keysOf(written) != expectedKeys) ++mismatches[i];
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Only an object with an "items" array yields tours; an object under items, or a top-level array,
// gives none. Elements that are not objects become default tours in their place.
TEST(Tour, ParseToursReadsItemsInOrder) {
    EXPECT_TRUE(Tour::parseTours(json::object()).empty());
    EXPECT_TRUE(Tour::parseTours(json{{"items", {{"id", "x"}}}}).empty());  // an object, not a list
    EXPECT_TRUE(Tour::parseTours(json::array({json{{"id", "x"}}})).empty());

    const auto tours = Tour::parseTours(json::parse(R"({"items": [7, {}, {"id": "c"}]})"));
    ASSERT_EQ(tours.size(), 3u);
    EXPECT_EQ(tours[0].id, "");
    EXPECT_EQ(tours[0].type, 0);
    EXPECT_EQ(tours[1].id, "");
    EXPECT_EQ(tours[2].id, "c");
}

// getImages lists the tour picture first, then each slide picture in slide order, skipping slides
// without an asset. The tour picture uses its own size query with fill=true, and clearing it
// leaves only the two slide URLs.
TEST(Tour, ImagesListTourPictureThenSlidePictures) {
    Tour tour;
    tour.metadata.asset = "tour.jpg";
    for (const auto& [id, asset] : {std::pair{"A", "a.jpg"}, {"B", ""}, {"C", "c.jpg"}}) {
        TourSlide slide;
        slide.id = id;
        slide.asset = asset;
        tour.slides.push_back(slide);
    }
    const std::string tourPicture = "tour.jpg?width=375&height=203&aspectRatio=true&fill=true";
    EXPECT_EQ(tour.metadata.getAssetUrl(), tourPicture);
    EXPECT_EQ(tour.getImages(), (std::vector<std::string>{
                                    tourPicture,
                                    "a.jpg?width=1440&height=800&aspectRatio=true",
                                    "c.jpg?width=1440&height=800&aspectRatio=true",
                                }));

    tour.metadata.asset.clear();
    EXPECT_EQ(tour.metadata.getAssetUrl(), "");
    EXPECT_EQ(tour.getImages().size(), 2u);
    EXPECT_TRUE(Tour().getImages().empty());
}

// The first slide with the update's id takes its title, description, asset and picture bytes, so
// an empty asset and absent bytes overwrite the old ones. It keeps its own sequence, storage and
// shareable. The second "d" is untouched, and an unknown id is appended with its own sequence.
TEST(Tour, AddOrUpdateSlideReplacesTheFirstMatchInPlaceOrAppends) {
    auto slide = [](const char* id, std::int64_t sequence, const char* title) {
        TourSlide s;
        s.id = id;
        s.sequence = sequence;
        s.title = title;
        s.storage = true;
        s.asset = "old.jpg";
        s.assetBinary = std::vector<std::uint8_t>{1};
        return s;
    };
    Tour tour;
    tour.slides = {slide("a", 1, "A"), slide("d", 2, "D1"), slide("d", 3, "D2")};

    TourSlide update;
    update.id = "d";
    update.title = "new";
    update.description = "text";
    update.sequence = 99;
    update.shareable = true;
    tour.addOrUpdateSlide(update);
    ASSERT_EQ(tour.slides.size(), 3u);
    const auto& changed = tour.slides[1];
    EXPECT_EQ(changed.title, "new");
    EXPECT_EQ(changed.description, "text");
    EXPECT_EQ(changed.asset, "");
    EXPECT_FALSE(changed.assetBinary);  // an absent picture replaces a present one
    EXPECT_EQ(changed.sequence, 2);
    EXPECT_TRUE(changed.storage);
    EXPECT_FALSE(changed.shareable);
    EXPECT_EQ(tour.slides[2].title, "D2");  // only the first match changes

    tour.addOrUpdateSlide(slide("z", -5, "Z"));
    ASSERT_EQ(tour.slides.size(), 4u);
    EXPECT_EQ(tour.slides.back().id, "z");  // appended, not sorted in
    EXPECT_EQ(tour.slides.back().sequence, -5);
}

// Argument order is id, name, language, type, location, metadata, network, dates, slides, started,
// then the guide name. Metadata takes title, description, asset, participants, price and bytes.
TEST(Tour, ConstructorsTakeFieldsInDeclarationOrder) {
    const Tour tour("id", "name", "en", 2, Location("l", "a", "c", "co", "p"),
                    Metadata("t", "d", "x.jpg", 4, 1.5, std::vector<std::uint8_t>{7}),
                    Network("s", "pw"), {TourDate(1, at(1), at(2), TourFrequency::weekly)}, {},
                    true, "guide");
    EXPECT_EQ(tour.language, "en");
    EXPECT_EQ(tour.location.postalCode, "p");
    EXPECT_EQ(tour.metadata.price, 1.5);
    EXPECT_EQ(tour.network.password, "pw");
    EXPECT_EQ(tour.dates[0].frequency, TourFrequency::weekly);
    EXPECT_TRUE(tour.started);
    EXPECT_EQ(tour.guideName, "guide");

    // Copies are independent: a copy shares the picture's bytes until it is handed a new picture,
    // which leaves the original's as they were.
    Tour copy = tour;
    EXPECT_TRUE(copy.metadata.assetBinary->sharesBufferWith(*tour.metadata.assetBinary));
    // The copy's new vector takes the place of the shared buffer only in the copy.
    copy.metadata.assetBinary = std::vector<std::uint8_t>{7, 8};
    copy.dates.clear();
    EXPECT_EQ(tour.metadata.assetBinary, (std::vector<std::uint8_t>{7}));
    EXPECT_EQ(tour.dates.size(), 1u);
}

}  // namespace
