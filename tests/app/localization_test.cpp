/*
 * Checks the native language setter against user defaults and against what a fresh start of the
 * application picks. The fixture writes an Info.plist offering en, de and fr, makes the bundle the
 * main bundle and sets the environment to prefer French. Each case gets a new HOME through
 * newUser, so the defaults file starts empty or with a chosen list. nextStartPrefers launches a
 * probe process to read the language a new start would choose. The running process is checked too:
 * the test expects it to keep the language it started with.
 */
#include "localization/localization.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/bundle/bundle.h"
#include "platform/device/device.h"
#include "platform/plist/plist.h"
#include "process_runner.h"
#include "runtime_harness.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::json::Json;

constexpr const char* kIdentifier = "com.rerozurez.Zevozid";

// An application bundle with three localisations, and a user whose environment prefers French.
class LocalizationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::plist::writeFile(
            bundle_.path() / "Info.plist", {{"CFBundleIdentifier", kIdentifier},
                                            {"CFBundleDevelopmentRegion", "en"},
                                            {"CFBundleLocalizations", {"en", "de", "fr"}}}));
        platform::Bundle::setMainBundlePath(bundle_.path());
        // With these variables cleared, LANG alone sets the language preference, so the fallback
        // in every case is "fr".
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
        ::setenv("LANG", "fr_FR.UTF-8", 1);
    }
    void TearDown() override { platform::Bundle::setMainBundlePath({}); }

    // A fresh user (and so a fresh set of user defaults) whose stored file holds `stored`.
    void newUser(const Json& stored) {
        home_ = std::make_unique<testsupport::TempDir>();
        ::setenv("HOME", home_->path().c_str(), 1);
        // A null `stored` writes no file at all, which is the case of a user who has never chosen.
        if (!stored.is_null()) { ASSERT_TRUE(platform::plist::writeFile(defaultsFile(), stored)); }
    }
    std::filesystem::path defaultsFile() const {
        return home_->path() / "Library" / "Preferences" / (std::string(kIdentifier) + ".plist");
    }
    Json stored() const {
        auto file = platform::plist::readFile(defaultsFile());
        // A missing or non-object file reads as an empty object, so value() lookups fall back to
        // their defaults instead of failing.
        return file && file->is_object() ? *file : Json::object();
    }

    // What a new process of this application takes as its localisation.
    std::string nextStartPrefers() const {
        // The probe gets an explicit environment with the same French preference and the current
        // HOME, so it reads the defaults file this case just wrote.
        apptest::Process probe(PREFERRED_LOCALIZATIONS_PROBE_PATH, {bundle_.path().string()},
                               {"HOME=" + home_->path().string(), "LANGUAGE=", "LC_ALL=",
                                "LC_MESSAGES=", "LANG=fr_FR.UTF-8"});
        EXPECT_TRUE(probe.wait(30s)) << probe.output();
        auto output = probe.output();
        auto at = output.find("PREFERRED");
        if (at == std::string::npos) return "<none>";
        auto end = output.find('\n', at);
        // "PREFERRED" is nine characters and one separator follows, hence the offset of 10. The
        // text runs up to the newline, or to the end when the line has none, since npos as a
        // length takes the rest.
        return output.substr(at + 10, end == std::string::npos ? end : end - at - 10);
    }

    testsupport::TempDir bundle_;
    std::unique_ptr<testsupport::TempDir> home_;
};

TEST_F(LocalizationTest, StoredLanguageIsTheOnlyOneTheNextStartPrefers) {
    struct Case {
        const char* what;
        Json earlier;  // the stored list before, null: none
        const char* language;
        const char* nextStart;
    };
    const Case cases[] = {
        {"replaces a list of several", {"fr", "en", "de"}, "de", "de"},
        {"first choice ever", nullptr, "de", "de"},
        {"a region of a provided language", {"de"}, "en-GB", "en"},
        {"an empty text", {"de"}, "", "fr"},
        {"a language the application lacks", {"de"}, "ja", "fr"},
    };
    apptest::RuntimeHarness js(apptest::fixture("record_events.js"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        newUser(c.earlier.is_null() ? Json(nullptr)
                                    : Json{{"AppleLanguages", c.earlier}, {"Other", 7}});
        // The start-up choice is the stored list's first entry when the bundle has it, otherwise
        // LANG. {"fr","en","de"} gives "fr", {"de"} gives "de", and no list gives "fr".
        const std::string before = c.earlier.is_null() || c.earlier[0] != "de" ? "fr" : "de";
        EXPECT_EQ(nextStartPrefers(), before);
        EXPECT_EQ(platform::device::preferredLocalizations(), std::vector<std::string>{before});

        // dump() quotes and escapes the text, so "en-GB" becomes the script literal "en-GB" and ""
        // becomes an empty string literal.
        js.eval(std::string("NativeModules.Localization.setLanguage(") + Json(c.language).dump() +
                ")");
        // The stored list is exactly the one given text, even for "" or "ja". The next start then
        // falls back to fr when the bundle has no match, and maps "en-GB" to the provided "en".
        const Json expected = Json::array({c.language});
        // The list is polled for rather than read once.
        EXPECT_TRUE(testsupport::waitFor([&] {
            return stored().value("AppleLanguages", Json()) == expected;
        })) << stored();
        if (!c.earlier.is_null()) {
            EXPECT_EQ(stored().value("Other", 0), 7) << "other entries kept";
        }
        EXPECT_EQ(nextStartPrefers(), c.nextStart);
        EXPECT_EQ(platform::device::preferredLocalizations(), std::vector<std::string>{before})
            << "the running application keeps its language";
    }
}

TEST_F(LocalizationTest, AnOverlongTextIsNotStored) {
    newUser({{"AppleLanguages", {"de"}}});
    // One character past kMaxLanguageLength must leave the earlier list untouched. Exactly
    // kMaxLanguageLength must be stored, which pins the limit as inclusive.
    Localization::setLanguage(std::string(Localization::kMaxLanguageLength + 1, 'x'));
    EXPECT_EQ(stored()["AppleLanguages"], Json::array({"de"}));
    Localization::setLanguage(std::string(Localization::kMaxLanguageLength, 'x'));
    EXPECT_EQ(stored()["AppleLanguages"], Json::array({std::string(Localization::kMaxLanguageLength, 'x')}));
}

}  // namespace
