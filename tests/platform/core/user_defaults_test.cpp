/*
 * Tests UserDefaults against a property-list file in a fresh temporary folder. Values live in
 * memory and reach disk only on synchronize, which writes the whole file and renames it into
 * place. A new object on the same path reads the file back. Further tests cover texts of any
 * bytes, damaged files read as empty, a location that cannot be written, concurrent writers, and
 * the shared standard object chosen by HOME and the main bundle identifier.
 */
#include "platform/user_defaults/user_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/bundle/bundle.h"
#include "platform/plist/plist.h"
#include "support/test_support.h"

namespace {

using platform::UserDefaults;
using platform::json::Json;

class UserDefaultsTest : public testing::Test {
protected:
    // The Preferences folder does not exist at first, so synchronize must create it.
    std::filesystem::path file() const { return dir.path() / "Preferences" / "com.example.plist"; }
    testsupport::TempDir dir;
};

TEST_F(UserDefaultsTest, ChangesReachTheFileOnSynchronize) {
    UserDefaults defaults(file());
    EXPECT_FALSE(defaults.objectForKey("missing"));
    EXPECT_FALSE(defaults.boolForKey("missing"));
    defaults.setObject(Json::array({"de", "en"}), "AppleLanguages");
    defaults.setBool(true, "Flag");
    defaults.setObject("2.4.1.57", "Version");
    // The key is set and then removed before synchronize, so "Gone" must not appear in the file.
    defaults.setObject(1, "Gone");
    defaults.removeObjectForKey("Gone");
    EXPECT_EQ(defaults.stringArrayForKey("AppleLanguages"), (std::vector<std::string>{"de", "en"}));
    EXPECT_FALSE(std::filesystem::exists(file())) << "nothing written before synchronize";

    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(platform::plist::readFile(file()),
              (Json{{"AppleLanguages", {"de", "en"}}, {"Flag", true}, {"Version", "2.4.1.57"}}));
    // Written whole and renamed into place: nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    UserDefaults nextRun(file());
    EXPECT_TRUE(nextRun.boolForKey("Flag"));
    EXPECT_EQ(nextRun.stringForKey("Version"), "2.4.1.57");
    // stringForKey gives nothing when the stored value is an array.
    EXPECT_FALSE(nextRun.stringForKey("AppleLanguages")) << "a list is not a text";
    EXPECT_FALSE(nextRun.objectForKey("Gone"));
}

TEST_F(UserDefaultsTest, AnyTextSurvivesTheFile) {
    // Each text is stored as a one-element array. It must come back unchanged after a write and a
    // fresh read by another object.
    const std::string texts[] = {"", "<&>\"'", std::string("a\x01" "b\x1f"), "\xff\xfe",
                                 "line\nbreak\ttab", "\xc3\xa9t\xc3\xa9"};
    UserDefaults defaults(file());
    for (std::size_t i = 0; i < std::size(texts); ++i)
        defaults.setObject(Json::array({texts[i]}), "k" + std::to_string(i));
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults nextRun(file());
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(nextRun.stringArrayForKey("k" + std::to_string(i)),
                  std::vector<std::string>{texts[i]})
            << i;
}

TEST_F(UserDefaultsTest, ADamagedFileReadsAsEmptyAndIsReplaced) {
    // The cases are an empty file, plain text, an unclosed XML dictionary, a well-formed list
    // whose root is an array rather than a dictionary, and a short binary file.
    const std::string damaged[] = {
        "",
        "not a property list",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
        std::string("bplist00\xff\xff\xff\xff", 12),
    };
    for (const auto& bytes : damaged) {
        SCOPED_TRACE(bytes);
        std::filesystem::create_directories(file().parent_path());
        // trunc makes each case replace the file that the previous iteration synchronized.
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
        UserDefaults defaults(file());
        EXPECT_FALSE(defaults.objectForKey("A"));
        defaults.setBool(true, "A");
        ASSERT_TRUE(defaults.synchronize());
        // Only "A" is in the file, so nothing from the damaged contents was kept.
        EXPECT_EQ(platform::plist::readFile(file()), (Json{{"A", true}}));
    }
}

TEST_F(UserDefaultsTest, AnUnwritableLocationFailsToSynchronize) {
    // A regular file named Preferences blocks creating the folder the plist must go in.
    std::ofstream(dir.path() / "Preferences") << "a file, not a folder";
    UserDefaults defaults(file());
    defaults.setBool(true, "A");
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_TRUE(defaults.boolForKey("A")) << "kept in memory";
}

// Each of 8 threads writes the values 0 to 19 to its own key and synchronizes after each write.
// Every thread's last synchronize follows its own final set, so the last synchronize overall sees
// all 8 keys at 19, and the file must hold them. A missing key reads as -1 and fails the check.
TEST_F(UserDefaultsTest, WritersOnManyThreadsAllLand) {
    UserDefaults defaults(file());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                defaults.setObject(i, "key" + std::to_string(t));
                defaults.synchronize();
                (void)defaults.objectForKey("key0");
            }
        });
    for (auto& thread : threads) thread.join();
    auto stored = platform::plist::readFile(file());
    ASSERT_TRUE(stored);
    for (int t = 0; t < 8; ++t) EXPECT_EQ(stored->value("key" + std::to_string(t), -1), 19);
}

TEST_F(UserDefaultsTest, StandardDefaultsBelongToTheMainBundleUnderHome) {
    ASSERT_TRUE(platform::plist::writeFile(dir.path() / "App" / "Info.plist",
                                           {{"CFBundleIdentifier", "com.example.app"}}));
    platform::Bundle::setMainBundlePath(dir.path() / "App");
    testsupport::TempDir firstHome, secondHome;
    ::setenv("HOME", firstHome.path().c_str(), 1);
    auto first = UserDefaults::standard();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->file(),
              firstHome.path() / "Library" / "Preferences" / "com.example.app.plist");
    // Pointer equality here means that the same file gives back the same shared object.
    EXPECT_EQ(UserDefaults::standard(), first) << "one object per file";
    ::setenv("HOME", secondHome.path().c_str(), 1);
    EXPECT_EQ(UserDefaults::standard()->file(),
              secondHome.path() / "Library" / "Preferences" / "com.example.app.plist");
    ::unsetenv("HOME");
    // Without HOME there is no file to name, so standard gives nothing.
    EXPECT_FALSE(UserDefaults::standard());
    // Clears the main bundle path so later tests do not inherit this one.
    platform::Bundle::setMainBundlePath({});
}

}  // namespace
