#pragma once

#include <memory>
#include <string>

#include "platform/js/runtime.h"

// The running runtime, for the packages that forward system callbacks to the bundle as
// application events. Events sent while no runtime runs are dropped.
class AppEvents {
public:
    static void setRuntime(std::weak_ptr<platform::js::Runtime> runtime);
    static void send(const std::string& name, platform::js::Value body);
};
