#pragma once

#include <cstddef>

#include "platform/js/native_module.h"

// Lets the bundle choose the interface language. The choice is stored as the application's
// preferred language and applies from the next start; the running application is unchanged.
class Localization : public platform::js::NativeModule {
public:
    // Language identifiers are short; a longer text is not stored, so that it can never make the
    // user-defaults file too large to be read back.
    static constexpr std::size_t kMaxLanguageLength = 256;

    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;

    static void setLanguage(const std::string& language);
};
