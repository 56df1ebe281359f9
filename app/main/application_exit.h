#pragma once

#include "platform/js/native_module.h"

// Lets the bundle end the application the orderly way: the will-terminate notification, the
// runtime stopped, then the exit status it asks for.
class RNApplicationExit : public platform::js::NativeModule {
public:
    std::vector<platform::js::MethodEntry> methodTable() const override {
        return {{"", "exitApp:(number)status", false}};
    }
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;
};
