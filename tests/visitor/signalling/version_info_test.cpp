/*
 * Checks that the version text is read from the framework's Info.plist inside the main bundle and
 * formatted as v<short version>.<build>; for example, 1.4 and 12 give v1.4.12. A missing key, a
 * build given as a number rather than text, another bundle identifier, or a bundle with no
 * framework plist all give the fallback text. Each case writes a fresh plist in a temporary folder
 * and points the main bundle there before reading.
 */
#include <gtest/gtest.h>

#include "Visitor/rero_zurez_visitor.h"
#include "platform/bundle/bundle.h"
#include "platform/plist/plist.h"
#include "support/test_support.h"

using platform::json::Json;

TEST(VersionInfo, ComesFromTheLibrarysOwnBundleWithAFallback) {
    struct Case {
        const char* what;
        Json info;
        std::string expected;
    } cases[] = {
        {"both keys", {{"CFBundleIdentifier", "com.rerozurez.Visitor"}, {"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "12"}}, "v1.4.12"},
        {"no build", {{"CFBundleIdentifier", "com.rerozurez.Visitor"}, {"CFBundleShortVersionString", "1.4"}}, "No version info available"},
        {"no short version", {{"CFBundleIdentifier", "com.rerozurez.Visitor"}, {"CFBundleVersion", "12"}}, "No version info available"},
        {"build not text", {{"CFBundleIdentifier", "com.rerozurez.Visitor"}, {"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", 12}}, "No version info available"},
        {"another bundle", {{"CFBundleIdentifier", "com.example.other"}, {"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "12"}}, "No version info available"},
    };
    for (auto& c : cases) {
        testsupport::TempDir app;
        ASSERT_TRUE(platform::plist::writeFile(app.path() / "Frameworks" / "Visitor.framework" / "Info.plist", c.info));
        platform::Bundle::setMainBundlePath(app.path());
        EXPECT_EQ(ReroZurezVisitor::getVersionInfo(), c.expected) << c.what;
    }
    testsupport::TempDir empty;
    platform::Bundle::setMainBundlePath(empty.path());
    EXPECT_EQ(ReroZurezVisitor::getVersionInfo(), "No version info available");
    // Puts back an empty main bundle path so later code does not read the removed temporary
    // folder.
    platform::Bundle::setMainBundlePath({});
}
