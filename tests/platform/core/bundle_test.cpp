/*
 * Tests that a Bundle reads its Info.plist into a JSON dictionary, finds framework bundles under
 * its Frameworks folder by identifier, gives nothing for a missing, broken or non-dictionary
 * plist, ends a string at a NUL byte, and resolves a resource only to a regular file that stays
 * inside the bundle. The main bundle's path is process-wide state that Bundle::main() reads, so
 * the test that sets it clears it again with an empty path before returning.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/bundle/bundle.h"
#include "platform/plist/plist.h"
#include "support/test_support.h"

using namespace platform;

TEST(Bundle, ReadsInfoPlistAndFindsFrameworksByIdentifier) {
    testsupport::TempDir dir;
    // The values are an integer, a real, a boolean and an array, so that reading the plist back
    // can be checked to keep each JSON type.
    ASSERT_TRUE(plist::writeFile(dir.path() / "Info.plist",
                                 {{"CFBundleIdentifier", "com.example.app"}, {"Count", 3},
                                  {"Ratio", 0.5}, {"On", true}, {"List", {"a", "b"}}}));
    // A framework placed at Frameworks/Lib.framework under the main bundle is where withIdentifier
    // is expected to find it.
    auto framework = dir.path() / "Frameworks" / "Lib.framework";
    ASSERT_TRUE(plist::writeFile(framework / "Info.plist", {{"CFBundleIdentifier", "com.example.lib"}}));
    Bundle::setMainBundlePath(dir.path());

    auto info = Bundle::main().infoDictionary();
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["Count"], 3);
    // The 3 must come back as an integer, not as the double 3.0.
    EXPECT_TRUE((*info)["Count"].is_number_integer());
    EXPECT_EQ((*info)["Ratio"], 0.5);
    EXPECT_EQ((*info)["On"], true);
    EXPECT_EQ((*info)["List"], json::Json({"a", "b"}));
    EXPECT_EQ(Bundle::main().identifier(), "com.example.app");
    auto lib = Bundle::withIdentifier("com.example.lib");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->path(), framework);
    EXPECT_FALSE(Bundle::withIdentifier("com.example.none"));
    // The key exists but holds a number, and stringForInfoKey gives nothing for any value that is
    // not text.
    EXPECT_FALSE(Bundle::main().stringForInfoKey("Count"));  // not text
    Bundle::setMainBundlePath({});
}

TEST(Bundle, MissingOrBrokenPlistsGiveNothing) {
    testsupport::TempDir dir;
    // No Info.plist exists yet at all.
    EXPECT_FALSE(Bundle(dir.path()).infoDictionary());
    // The XML is cut off inside an unclosed dict.
    std::ofstream(dir.path() / "Info.plist") << "<plist><dict><key>a</key>";
    EXPECT_FALSE(Bundle(dir.path()).infoDictionary());
    // The trunc flag replaces the broken text with a well-formed plist whose root is an array.
    std::ofstream(dir.path() / "Info.plist", std::ios::trunc) << "<?xml version=\"1.0\"?><plist><array/></plist>";
    EXPECT_FALSE(Bundle(dir.path()).infoDictionary());  // not a dictionary
}

TEST(Bundle, AStringHoldingANulByteEndsThere) {
    // libplist's own string getter aborts the process on such a string; a damaged file may hold one.
    const std::string text("<?xml version=\"1.0\"?><plist><dict><key>CFBundleName</key><string>Zevo\0zid</string></dict></plist>", 97);
    auto parsed = plist::parse(text);
    ASSERT_TRUE(parsed);
    // Only the text before the NUL is read.
    EXPECT_EQ(parsed->value("CFBundleName", ""), "Zevo");
}

TEST(Bundle, ResourcesAreOnlyFilesInsideTheBundle) {
    testsupport::TempDir dir;
    const auto bundle = dir.path() / "App.app";
    std::filesystem::create_directories(bundle / "sounds");
    // Asking for "folder" with extension "d" names this directory, which must not count as a
    // resource.
    std::filesystem::create_directories(bundle / "folder.d");
    for (const char* name : {"App.app/intro.mp3", "App.app/README", "App.app/sounds/bell.wav",
                             "outside.mp3"})
        std::ofstream(dir.path() / name) << "x";
    const Bundle app(bundle);
    const std::string outside = (dir.path() / "outside").string();
    struct Case {
        std::string name, extension;
        std::optional<std::filesystem::path> found;
    } cases[] = {
        {"intro", "mp3", bundle / "intro.mp3"},
        {"README", "", bundle / "README"},
        {"sounds/bell", "wav", bundle / "sounds/bell.wav"},
        {"sounds/../intro", "mp3", bundle / "sounds/../intro.mp3"},
        {"missing", "mp3", std::nullopt},
        {"folder", "d", std::nullopt},  // a directory is no resource
        {"", "", std::nullopt},
        {outside, "mp3", std::nullopt},              // absolute, though the file exists
        {"../outside", "mp3", std::nullopt},          // climbs out, though the file exists
        {"sounds/../../outside", "mp3", std::nullopt},
        {"/" + std::string("intro"), "mp3", std::nullopt},
        {"..", "", std::nullopt},
    };
    // An empty extension appends no dot, as README shows. A path that stays inside comes back
    // unnormalized, so sounds/../intro gives bundle/sounds/../intro.mp3. Absolute names and names
    // that climb out give nothing even when the file exists.
    for (const auto& c : cases)
        EXPECT_EQ(app.pathForResource(c.name, c.extension), c.found) << c.name << " . " << c.extension;
}
