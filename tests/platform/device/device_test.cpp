/*
 * Tests device facts: a vendor identifier kept in a property list under HOME, the system version
 * and machine text, the main screen size, and preferredLocalizations. That last function matches
 * the user's languages against those the main bundle declares or has .lproj folders for. The
 * identifier tests point HOME at a fresh temporary folder each time. They cover creation and reuse
 * of an upper-case UUID, a damaged file, processes racing to create it, and an unusable HOME. Each
 * localization case writes an Info.plist and sets the locale environment, then compares the chosen
 * list.
 */
#include "platform/device/device.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "platform/bundle/bundle.h"
#include "platform/plist/plist.h"
#include "platform/user_defaults/user_defaults.h"
#include "support/test_support.h"

namespace device = platform::device;

namespace {

class VendorIdentifier : public testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    std::filesystem::path preferences() const { return home.path() / "Library" / "Preferences"; }
    testsupport::TempDir home;
};

// Parses the text as a UUID and prints it back in upper case. Only text already in that form
// compares equal, so a lower-case UUID fails here.
bool isUpperCaseUuid(const std::string& text) {
    uuid_t uuid;
    char upper[37];
    if (text.size() != 36 || uuid_parse(text.c_str(), uuid) != 0) return false;
    uuid_unparse_upper(uuid, upper);
    return text == upper;
}

TEST_F(VendorIdentifier, IsMadeOnceAndKept) {
    auto first = device::identifierForVendor();
    ASSERT_TRUE(first);
    EXPECT_TRUE(isUpperCaseUuid(*first)) << *first;
    EXPECT_EQ(device::identifierForVendor(), first);
    // Only the published file is left behind.
    int files = 0;
    // A leftover temporary file from writing the identifier would show up here as a second entry.
    for (auto& entry : std::filesystem::directory_iterator(preferences())) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "com.rerozurez.identifierForVendor.plist");
    }
    EXPECT_EQ(files, 1);
}

TEST_F(VendorIdentifier, DamagedFileIsReplaced) {
    std::filesystem::create_directories(preferences());
    // Text that is not a plist, sitting where the identifier file goes, must be replaced by a
    // newly made UUID.
    std::ofstream(preferences() / "com.rerozurez.identifierForVendor.plist") << "not a plist";
    auto id = device::identifierForVendor();
    ASSERT_TRUE(id);
    EXPECT_TRUE(isUpperCaseUuid(*id));
    EXPECT_EQ(device::identifierForVendor(), id);
}

TEST_F(VendorIdentifier, ProcessesStartingTogetherAgree) {
    // Six forked children each call identifierForVendor at about the same time and report the
    // result through one pipe as a 36-byte record.
    constexpr int kChildren = 6;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto id = device::identifierForVendor().value_or("none");
            // Pads "none" to 36 bytes so a failed child still writes a whole record, which then
            // shows up as a second distinct value.
            id.resize(36, '?');
            // A pipe write this small is atomic, so records from different children never
            // interleave.
            ssize_t written = ::write(fds[1], id.data(), id.size());
            ::_exit(written == 36 ? 0 : 1);
        }
    }
    ::close(fds[1]);
    // The parent has closed its write end, so read reaches end of file once every child has
    // exited, and the loop stops.
    std::set<std::string> seen;
    char buffer[36];
    while (::read(fds[0], buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer))
        seen.insert(std::string(buffer, sizeof buffer));
    ::close(fds[0]);
    for (int i = 0; i < kChildren; ++i) ::wait(nullptr);
    // One distinct value means every child agreed, and the parent's own later call must return
    // that same value.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(device::identifierForVendor(), *seen.begin());
}

TEST_F(VendorIdentifier, NoneWithoutAUsableHome) {
    ::unsetenv("HOME");
    EXPECT_FALSE(device::identifierForVendor());
    // HOME naming a regular file leaves no folder to keep the identifier in, so again there is no
    // identifier.
    std::ofstream(home.path() / "file") << "x";
    ::setenv("HOME", (home.path() / "file").c_str(), 1);
    EXPECT_FALSE(device::identifierForVendor());
}

TEST(SystemFacts, VersionAndMachineAreText) {
    auto version = device::systemVersion();
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version.find('\0'), std::string::npos);
    EXPECT_EQ(version.find('"'), std::string::npos);
    auto machine = device::machine();
    EXPECT_FALSE(machine.empty());
    EXPECT_EQ(machine.find('\0'), std::string::npos);
}

TEST(MainScreen, HasDefaultAndTakesTheUiLayersSize) {
    auto screen = device::mainScreen();
    EXPECT_EQ(screen.width, 1280);
    EXPECT_EQ(screen.height, 720);
    EXPECT_EQ(screen.scale, 1);
    // setMainScreen changes what mainScreen returns from then on in this process.
    device::setMainScreen({390, 844, 3});
    screen = device::mainScreen();
    EXPECT_EQ(screen.width, 390);
    EXPECT_EQ(screen.height, 844);
    EXPECT_EQ(screen.scale, 3);
}

struct LocalizationCase {
    const char* name;
    std::vector<std::string> declared;  // CFBundleLocalizations
    const char* developmentRegion;      // null: absent
    std::vector<std::string> lproj;     // folders in the bundle
    const char* language;               // LANGUAGE, null: unset
    const char* lang;                   // LANG, null: unset
    std::vector<std::string> expected;
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const LocalizationCase& c, std::ostream* os) { *os << c.name; }

class PreferredLocalizations : public testing::TestWithParam<LocalizationCase> {
protected:
    // Clears the main bundle path after each case so the next one starts without it.
    void TearDown() override { platform::Bundle::setMainBundlePath({}); }
    testsupport::TempDir bundle;
};

TEST_P(PreferredLocalizations, PicksTheUsersBestMatch) {
    const auto& c = GetParam();
    platform::json::Json info = {{"CFBundleIdentifier", "com.example.app"}};
    if (!c.declared.empty()) info["CFBundleLocalizations"] = c.declared;
    if (c.developmentRegion) info["CFBundleDevelopmentRegion"] = c.developmentRegion;
    ASSERT_TRUE(platform::plist::writeFile(bundle.path() / "Info.plist", info));
    for (const auto& folder : c.lproj)
        std::filesystem::create_directories(bundle.path() / (folder + ".lproj"));
    platform::Bundle::setMainBundlePath(bundle.path());
    // All four locale variables are cleared first, so only the case's LANGUAGE and LANG count.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    if (c.language) ::setenv("LANGUAGE", c.language, 1);
    if (c.lang) ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(device::preferredLocalizations(), c.expected);
}

// Worked cases: de_AT with "en" and "de" declared falls back to the language code and gives "de".
// With LANGUAGE "it:fr:de", the first declared entry in that list, "fr", wins over LANG's "de".
// With no declared list, the folders Base, en and es supply the choices. With no match, the
// development region is chosen, or, without one, the first declared entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferredLocalizations,
    testing::Values(
        LocalizationCase{"NothingDeclared", {}, nullptr, {}, nullptr, "de_DE.UTF-8", {}},
        LocalizationCase{"OnlyDevelopmentRegion", {}, "fr", {}, nullptr, "de_DE.UTF-8", {"fr"}},
        LocalizationCase{"ExactMatch", {"en", "de-CH", "de"}, "en", {}, nullptr, "de_CH.UTF-8",
                         {"de-CH"}},
        LocalizationCase{"LanguageCodeMatch", {"en", "de"}, "en", {}, nullptr, "de_AT.UTF-8",
                         {"de"}},
        LocalizationCase{"LanguageListOrderWins", {"en", "de", "fr"}, "en", {}, "it:fr:de",
                         "de_DE.UTF-8", {"fr"}},
        LocalizationCase{"NoMatchGivesDevelopmentRegion", {"en", "de"}, "de", {}, nullptr,
                         "ja_JP.UTF-8", {"de"}},
        LocalizationCase{"NoMatchNoRegionGivesFirst", {"it", "de"}, nullptr, {}, nullptr, "C",
                         {"it"}},
        LocalizationCase{"LprojFoldersCount", {}, "en", {"Base", "en", "es"}, nullptr,
                         "es_ES.UTF-8", {"es"}}),
    [](const testing::TestParamInfo<LocalizationCase>& info) { return std::string(info.param.name); });

// The languages chosen for the application (stored under "AppleLanguages" in its user defaults)
// come before the environment's; entries that name no language are passed over.
TEST(PreferredLocalizationsChosen, StoredLanguagesComeFirst) {
    testsupport::TempDir bundle, home;
    ASSERT_TRUE(platform::plist::writeFile(
        bundle.path() / "Info.plist",
        {{"CFBundleIdentifier", "com.example.app"}, {"CFBundleLocalizations", {"en", "de", "fr"}}}));
    platform::Bundle::setMainBundlePath(bundle.path());
    ::setenv("HOME", home.path().c_str(), 1);
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    // With no stored languages, the environment's LANG chooses "fr".
    EXPECT_EQ(device::preferredLocalizations(), std::vector<std::string>{"fr"});

    // In the stored list, the empty text and the number are skipped, and "it-CH" matches nothing
    // declared. "de-AT" then matches "de" by language code, ahead of LANG's "fr".
    ASSERT_TRUE(platform::plist::writeFile(
        home.path() / "Library" / "Preferences" / "com.example.app.plist",
        {{"AppleLanguages", {"", "it-CH", 5, "de-AT", "en"}}}));
    // A new home is a new set of user defaults, read from its file.
    testsupport::TempDir nextHome;
    std::filesystem::copy(home.path() / "Library", nextHome.path() / "Library",
                          std::filesystem::copy_options::recursive);
    ::setenv("HOME", nextHome.path().c_str(), 1);
    EXPECT_EQ(device::preferredLocalizations(), std::vector<std::string>{"de"});
    // A choice made while running waits for the next start.
    auto defaults = platform::UserDefaults::standard();
    // Stores "en" as the chosen language and writes it to the file under the new home, yet the
    // result below stays "de".
    defaults->setObject(platform::json::Json::array({"en"}), "AppleLanguages");
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(device::preferredLocalizations(), std::vector<std::string>{"de"});
    // Clears the main bundle path so later tests do not inherit this bundle.
    platform::Bundle::setMainBundlePath({});
}

}  // namespace
