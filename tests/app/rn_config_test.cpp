/*
 * Checks what the RNConfig native module exports to a JavaScript bundle from the main bundle's
 * Info.plist. SetUp points the main bundle at a fresh temporary directory, each test writes (or
 * leaves out) an Info.plist there, and only then builds a RuntimeHarness on the record_events.js
 * fixture. kReadConstants lists the module's non-function properties as [name, value, type]
 * triples. The first test writes every key in kKeys with values of mixed types and expects each
 * one under exportedName with the same value and JavaScript type. The other tests cover a partial
 * plist and a missing one.
 */
#include "config/rn_config.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "platform/bundle/bundle.h"
#include "platform/plist/plist.h"
#include "runtime_harness.h"
#include "support/test_support.h"

namespace {

using platform::js::Value;

// Every key the bundle's configuration comes from.
const char* const kKeys[] = {
    "BuildEnvironment", "BuildType", "AppId", "ProjectId", "Region", "PreviousRegion", "AppToken",
    "ApiDomain", "ApiDomainCa", "ApiDomainAu", "ApiDomainEu", "ApiDomainGv",
    "ApiCdnDomain", "ApiCdnDomainCa", "ApiCdnDomainAu", "ApiCdnDomainEu", "ApiCdnDomainGv",
    "MediaCdnDomain", "MediaCdnDomainCa", "MediaCdnDomainAu", "MediaCdnDomainEu",
    "MediaCdnDomainGv", "ImgixDomain", "ImgixKey",
    "BunnyImagesDomain", "BunnyImagesDomainCa", "BunnyImagesDomainAu", "BunnyImagesDomainEu",
    "BunnyImagesDomainGv", "BunnyImagesKey", "BunnyImagesKeyCa", "BunnyImagesKeyAu",
    "BunnyImagesKeyEu", "BunnyImagesKeyGv", "MBXAccessToken", "KioskMode", "KioskPin",
    "EnableAudio", "EnableLocation", "EnableBluetooth", "debug", "CFBundleShortVersionString",
    "FirebaseAppId", "MatomoSiteId", "Subdomain", "IOSUnityARSupport", "AndroidUnityARSupport",
    "LaunchColour", "StagingApiDomain", "StagingApiDomainCa", "StagingApiCdnDomain",
    "StagingApiCdnDomainCa", "StagingMediaCdnDomain", "StagingMediaCdnDomainCa",
    "StagingImgixDomain", "StagingImgixKey", "StagingBunnyImagesDomain",
    "StagingBunnyImagesDomainCa", "StagingBunnyImagesKey", "StagingBunnyImagesKeyCa",
    "OneSignalAppId", "ItunesAppId"};

// The exported name: the key with a lower-case first letter, but for four.
std::string exportedName(const std::string& key) {
    // Keys whose exported name does not follow the lower-case rule; a hit here returns the mapped
    // name as it stands.
    static const std::map<std::string, std::string> exceptions = {
        {"BuildEnvironment", "flavor"},
        {"AppToken", "token"},
        {"MBXAccessToken", "mbxAccessToken"},
        {"CFBundleShortVersionString", "versionName"}};
    if (auto it = exceptions.find(key); it != exceptions.end()) return it->second;
    std::string name = key;
    // Only the first character changes, e.g. "ApiDomainCa" becomes "apiDomainCa". The cast to
    // unsigned char keeps std::tolower's argument in its valid range.
    name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

// Values of every property-list type, so that a conversion anywhere shows.
Value valueFor(const std::string& key) {
    // Gives both boolean values, two integers, one fractional number and a per-key string, so a
    // wrong exported name or a type conversion makes the comparison fail.
    if (key == "KioskMode" || key == "EnableAudio") return true;
    if (key == "EnableLocation" || key == "debug") return false;
    if (key == "MatomoSiteId") return 42;
    if (key == "KioskPin") return 1234;  // a number where text is usual
    if (key == "Region") return 2.5;
    return "value of " + key;
}

// The module's constants as the bundle sees them, with each value's JavaScript type.
const char* kReadConstants = R"(
  Object.keys(NativeModules.RNConfig)
    .filter((k) => typeof NativeModules.RNConfig[k] !== 'function')
    .map((k) => [k, NativeModules.RNConfig[k], typeof NativeModules.RNConfig[k]]))";

class RNConfigTest : public testing::Test {
protected:
    // TearDown resets the path to empty so no later test reads this test's directory.
    void SetUp() override { platform::Bundle::setMainBundlePath(dir_.path()); }
    void TearDown() override { platform::Bundle::setMainBundlePath({}); }
    // ASSERT_TRUE in a void helper returns only from the helper, not from the test.
    void writeInfo(const Value& info) {
        ASSERT_TRUE(platform::plist::writeFile(dir_.path() / "Info.plist", info));
    }
    testsupport::TempDir dir_;
};

TEST_F(RNConfigTest, BundleSeesEveryKeyUnderItsNameWithItsType) {
    // Neither of these two keys is in kKeys, so the size check below shows that keys outside the
    // list are not exported.
    Value info = {{"CFBundleIdentifier", "com.example.test"}, {"Unrelated", "not exported"}};
    for (const char* key : kKeys) info[key] = valueFor(key);
    writeInfo(info);

    apptest::RuntimeHarness js(apptest::fixture("record_events.js"));
    auto constants = js.eval(kReadConstants);
    ASSERT_TRUE(constants.is_array());
    std::map<std::string, std::pair<Value, std::string>> seen;
    // Keyed by exported name, so two keys exported under one name would collapse and fail the size
    // check.
    for (const auto& entry : constants) seen[entry[0]] = {entry[1], entry[2]};

    EXPECT_EQ(seen.size(), std::size(kKeys));
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        auto it = seen.find(exportedName(key));
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(it->second.first, valueFor(key));
        // Derived from the written value: e.g. KioskMode true gives "boolean", KioskPin 1234 gives
        // "number", Region 2.5 gives "number", and anything else gives "string".
        auto expectedType = valueFor(key).is_boolean() ? "boolean"
                            : valueFor(key).is_number() ? "number"
                                                        : "string";
        EXPECT_EQ(it->second.second, expectedType);
    }
}

TEST_F(RNConfigTest, MissingKeysAreLeftOutAndTheRestExported) {
    writeInfo({{"CFBundleShortVersionString", "2.1"}, {"AppToken", "t"}, {"KioskMode", true}});
    apptest::RuntimeHarness js(apptest::fixture("record_events.js"));
    EXPECT_EQ(js.eval("NativeModules.RNConfig.versionName"), "2.1");
    EXPECT_EQ(js.eval("NativeModules.RNConfig.token"), "t");
    EXPECT_EQ(js.eval("NativeModules.RNConfig.kioskMode"), true);
    // An absent key is left out entirely rather than exported as null or empty.
    EXPECT_EQ(js.eval("'apiDomain' in NativeModules.RNConfig"), false);
    // Appending ".length" to the mapped array counts the exported constants: exactly the three
    // keys written.
    EXPECT_EQ(js.eval(std::string(kReadConstants) + ".length"), 3);
}

TEST_F(RNConfigTest, NoInfoPlistExportsNothing) {
    apptest::RuntimeHarness js(apptest::fixture("record_events.js"));
    // SetUp's directory holds no Info.plist here.
    EXPECT_EQ(js.eval(std::string(kReadConstants) + ".length"), 0);
}

}  // namespace
