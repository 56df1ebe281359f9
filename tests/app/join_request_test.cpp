/*
 * Table-driven checks of joinRequestFromDictionary. A well-formed dictionary becomes an
 * AvailableTour whose packages text is split at each comma, keeping empty pieces and trimming
 * nothing. A missing, non-text or oversized entry, or input that is no dictionary at all, becomes
 * an InvalidJoinEntry that names the key at fault.
 */
#include "live_tours/join_request.h"

#include <gtest/gtest.h>

namespace {

using platform::js::Value;

// A dictionary whose every entry is text, from which each case starts.
Value joinDictionary(Value packages) {
    return {{"tour", "T1"},
            {"guide", "Anna"},
            {"ipAddress", "127.0.0.5"},
            {"serviceName", "guide-1"},
            {"packages", std::move(packages)}};
}

TEST(JoinRequest, PackagesAreSplitAtEveryComma) {
    struct Case {
        const char* packages;
        std::vector<std::string> names;
    };
    // Splitting gives one piece per comma plus one: "a,b," has two commas and gives three names,
    // the last of them empty.
    const Case cases[] = {
        {"tourData", {"tourData"}},
        {"tourData,tourImage", {"tourData", "tourImage"}},
        {"", {""}},
        {"a,,b", {"a", "", "b"}},
        {",", {"", ""}},
        {" tourData , tourImage", {" tourData ", " tourImage"}},  // nothing is trimmed
        {"a,b,", {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packages);
        auto request = joinRequestFromDictionary(joinDictionary(c.packages));
        ASSERT_TRUE(std::holds_alternative<AvailableTour>(request));
        const auto& tour = std::get<AvailableTour>(request);
        EXPECT_EQ(tour.packages, c.names);
        EXPECT_EQ(tour.tour, "T1");
        EXPECT_EQ(tour.guide, "Anna");
        EXPECT_EQ(tour.ipAddress, "127.0.0.5");
        EXPECT_EQ(tour.serviceName, "guide-1");
    }
}

TEST(JoinRequest, RefusesAMissingOrNonTextEntry) {
    struct Case {
        const char* what;
        Value dictionary;
        std::string key;
    };
    auto without = [](const char* key) {
        auto d = joinDictionary("tourData");
        d.erase(key);
        return d;
    };
    // Replaces a single entry with a value of another kind or size and keeps the rest valid, so
    // only that key can be blamed.
    auto with = [](const char* key, Value v) {
        auto d = joinDictionary("tourData");
        d[key] = std::move(v);
        return d;
    };
    // A packages text one byte over kMaxJoinEntryBytes is refused even though it is all commas and
    // would split cleanly; non-dictionary and null input are both expected to name tour.
    const Case cases[] = {
        {"no tour", without("tour"), "tour"},
        {"no packages", without("packages"), "packages"},
        {"numeric address", with("ipAddress", 127), "ipAddress"},
        {"null guide", with("guide", nullptr), "guide"},
        {"list of packages", with("packages", Value::array({"tourData"})), "packages"},
        {"oversized packages",
         with("packages", std::string(kMaxJoinEntryBytes + 1, ',')), "packages"},
        {"not a dictionary", Value::array(), "tour"},
        {"null", Value(), "tour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = joinRequestFromDictionary(c.dictionary);
        ASSERT_TRUE(std::holds_alternative<InvalidJoinEntry>(request));
        EXPECT_EQ(std::get<InvalidJoinEntry>(request).key, c.key);
    }
}

}  // namespace
