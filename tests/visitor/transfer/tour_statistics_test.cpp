/*
 * Tests TourStatistics serialisation and parsing, the lookup from hardware identifier to model
 * name, display-size text, and makeVisitorStatistics. The last is checked against a private HOME
 * and a temporary main bundle whose Info.plist each test writes. The fixture repoints both before
 * each test and clears the bundle path afterwards, so no test sees another's plist.
 */
#include "Visitor/tour_statistics.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/bundle/bundle.h"
#include "platform/device/device.h"
#include "platform/plist/plist.h"
#include "support/test_support.h"
#include "transfer/tour_statistics.h"

namespace {

// The id "D-9" has the deviceId-start form that makeVisitorStatistics builds, with deviceId "D"
// and start 9; latitude and longitude are -1 and end is 0.
TourStatistics sample() {
    return TourStatistics("D-9", "t1", "", "D", "I", "iPhone X", "Apple", "17.2", "1170x2532",
                          "2.4.0-b118", "de", -1, -1, 9, 0);
}

// toDict writes 13 keys and leaves out latitude and longitude, and it names the model key "model"
// rather than after the field. This means position never travels in the dictionary.
TEST(TourStatistics, DictionaryHasThirteenEntriesWithoutPosition) {
    auto dict = sample().toDict();
    EXPECT_EQ(dict.size(), 13u);
    EXPECT_EQ(dict["model"], "iPhone X");
    EXPECT_EQ(dict["language"], "de");
    EXPECT_TRUE(dict["start"].is_number_integer());
    EXPECT_FALSE(dict.contains("latitude"));
    EXPECT_FALSE(dict.contains("longitude"));
    EXPECT_FALSE(dict.contains("deviceModel"));
}

TEST(TourStatistics, ParseGivesBackAllButPosition) {
    auto original = sample();
    // The record goes through dump and back through json::parse, so the round trip goes over real
    // JSON text. Because position is not in the dictionary, parse leaves latitude and longitude at
    // 0 rather than the sample's -1.
    auto back = TourStatistics::parse(nlohmann::json::parse(original.toDict().dump()));
    EXPECT_EQ(back.toDict(), original.toDict());
    EXPECT_EQ(back.latitude, 0);
    EXPECT_EQ(back.longitude, 0);

    // Both an empty object and a non-object (here an array) parse to a default record, with an
    // empty id and start 0, rather than failing.
    auto empty = TourStatistics::parse(nlohmann::json::object());
    EXPECT_EQ(empty.toDict(), TourStatistics().toDict());
    EXPECT_EQ(empty.id, "");
    EXPECT_EQ(empty.start, 0);
    auto notObject = TourStatistics::parse(nlohmann::json::array({1}));
    EXPECT_EQ(notObject.toDict(), TourStatistics().toDict());
}

TEST(ModelName, LooksUpTheHardwareIdentifier) {
    // The lookup is case-sensitive and gives an unknown identifier back unchanged. "iphone9,4",
    // "aarch64" and the empty string all come back as themselves, while both x86_64 and i386 map
    // to Simulator.
    const std::pair<const char*, const char*> cases[] = {
        {"iPhone9,4", "iPhone 7 Plus"}, {"iPad7,2", "iPaf Pro 2"}, {"x86_64", "Simulator"},
        {"i386", "Simulator"},          {"iPhone10,3", "iPhone X"}, {"AppleTV5,3", "Apple TV"},
        {"iphone9,4", "iphone9,4"},     {"aarch64", "aarch64"},     {"", ""},
    };
    for (const auto& [identifier, name] : cases)
        EXPECT_EQ(visitor::modelNameForIdentifier(identifier), name) << identifier;
    // modelName is the same lookup applied to the device's machine identifier.
    EXPECT_EQ(visitor::modelName(), visitor::modelNameForIdentifier(platform::device::machine()));
}

TEST(DisplaySize, IsPixelsInCurrentOrientation) {
    // The text is points times scale, width first in the current orientation, so 390x844 at scale
    // 3 gives "1170x2532". Fractions are cut off rather than rounded, so 568.9 gives 568.
    EXPECT_EQ(visitor::displaySizeText(390, 844, 3), "1170x2532");
    EXPECT_EQ(visitor::displaySizeText(844, 390, 3), "2532x1170");
    EXPECT_EQ(visitor::displaySizeText(320.5, 568.9, 1), "320x568");
}

class VisitorStatistics : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        platform::Bundle::setMainBundlePath(bundle.path());
    }
    // Clearing the path keeps later tests from reading this fixture's temporary bundle.
    void TearDown() override { platform::Bundle::setMainBundlePath({}); }
    void writeInfo(const nlohmann::json& info) {
        ASSERT_TRUE(platform::plist::writeFile(bundle.path() / "Info.plist", info));
    }
    testsupport::TempDir home, bundle;
};

TEST_F(VisitorStatistics, FilledFromDeviceClockAndBundle) {
    writeInfo({{"CFBundleShortVersionString", "2.4.0"}, {"CFBundleVersion", "118"}});
    platform::device::setMainScreen({390, 844, 3});
    // Start is taken from std::time, so it must fall between the two readings.
    auto before = std::time(nullptr);
    auto record = visitor::makeVisitorStatistics("t1");
    auto after = std::time(nullptr);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->deviceId, platform::device::identifierForVendor());
    EXPECT_EQ(record->id, record->deviceId + "-" + std::to_string(record->start));
    EXPECT_GE(record->start, before);
    EXPECT_LE(record->start, after);
    EXPECT_EQ(record->tourId, "t1");
    EXPECT_EQ(record->guideId, "");
    EXPECT_EQ(record->deviceType, "I");
    EXPECT_EQ(record->deviceManufacturer, "Apple");
    EXPECT_EQ(record->deviceModel, visitor::modelName());
    EXPECT_EQ(record->osVersion, platform::device::systemVersion());
    EXPECT_EQ(record->displaySize, "1170x2532");
    // The app version joins the short version and the build as "<short>-b<build>", so 2.4.0 and
    // 118 give "2.4.0-b118".
    EXPECT_EQ(record->appVersion, "2.4.0-b118");
    EXPECT_EQ(record->preferredLanguage, "en");  // the bundle names no localisation
    EXPECT_EQ(record->latitude, -1);
    EXPECT_EQ(record->longitude, -1);
    EXPECT_EQ(record->end, 0);
}

TEST_F(VisitorStatistics, NoneWithoutVersionTextsOrVendorIdentifier) {
    writeInfo({{"CFBundleShortVersionString", "2.4.0"}});
    // Without CFBundleVersion there is no record.
    EXPECT_FALSE(visitor::makeVisitorStatistics("t1"));
    // A numeric build number also gives no record, so only a string counts.
    writeInfo({{"CFBundleShortVersionString", "2.4.0"}, {"CFBundleVersion", 118}});
    EXPECT_FALSE(visitor::makeVisitorStatistics("t1"));
    writeInfo({{"CFBundleShortVersionString", "2.4.0"}, {"CFBundleVersion", "118"}});
    ::unsetenv("HOME");
    EXPECT_FALSE(visitor::makeVisitorStatistics("t1"));
}

}  // namespace
