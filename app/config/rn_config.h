#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/js/native_module.h"

// Hands the build's configuration (the application's Info.plist) to the bundle as constants.
class RNConfig : public platform::js::NativeModule {
public:
    // Exported name and Info.plist key, in export order.
    static const std::vector<std::pair<std::string, std::string>>& exportedKeys();

    std::vector<platform::js::MethodEntry> methodTable() const override { return {}; }
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override {}
    // Read afresh at every request; values keep their property-list types, and a key the
    // Info.plist lacks is left out.
    platform::js::Value constantsToExport() override;
};
