#pragma once

#include <atomic>
#include <cstdint>

#include "platform/js/native_module.h"

// Stand-in for the runtime's orientation-lock package: the orientations the application allows
// now, changed by the bundle through the native module `Orientation`; each change is told to the
// bundle as the application event "orientationLockDidChange" {"mask": number}.
class OrientationLock {
public:
    static std::uint32_t mask();
    static void setMask(std::uint32_t mask);
};

class Orientation : public platform::js::NativeModule {
public:
    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;
};
