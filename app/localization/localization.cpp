/*
 * Checks the bundle's setLanguage call and stores the language as the sole entry of the
 * preferred-languages list in the standard user defaults. A text over kMaxLanguageLength is logged
 * and skipped. The language is also printed to standard output before it is stored.
 */
#include "localization/localization.h"

#include <cstdio>

#include "platform/js/module_registry.h"
#include "platform/user_defaults/user_defaults.h"
#include "system_log/system_log.h"

ZZ_EXPORT_MODULE(Localization, "")

std::vector<platform::js::MethodEntry> Localization::methodTable() const {
    return {{"", "setLanguage:(string)language", false}};
}

void Localization::invoke(const std::string& jsName, platform::js::Invocation invocation) {
    // Any other method name is ignored.
    if (jsName != "setLanguage") return;
    const auto& language = invocation.args.at(0);
    // A non-text argument, such as a number, is logged and nothing is stored.
    if (!language.is_string()) {
        systemLog("[setLanguage]: the language is not a text");
        return;
    }
    setLanguage(language.get<std::string>());
}

void Localization::setLanguage(const std::string& language) {
    if (language.size() > kMaxLanguageLength) {
        systemLog("[setLanguage]: language identifier too long, not stored");
        return;
    }
    const std::string line = "Language has been set to: " + language + "\n";
    // The line is written in one call and flushed at once.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    auto defaults = platform::UserDefaults::standard();
    // Without standard user defaults, the choice is only printed and not kept.
    if (!defaults) return;
    defaults->setObject(platform::json::Json::array({language}), "AppleLanguages");
    defaults->synchronize();
}
