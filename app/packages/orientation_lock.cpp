/*
 * Keeps the allowed-orientation mask in one process-wide atomic, which the bundle changes through
 * the Orientation module's lock methods. Each change stores the mask first and then sends
 * "orientationLockDidChange" carrying it, and getOrientationLock reads the mask back through its
 * callback.
 */
#include "packages/orientation_lock.h"

#include "packages/app_events.h"
#include "platform/js/module_registry.h"
#include "platform/ui/application_delegate.h"

ZZ_EXPORT_MODULE(Orientation, "")

namespace {
// Starts out allowing every orientation but upside down, the same mask that unlockAllOrientations
// restores.
std::atomic<std::uint32_t> gMask{platform::ui::kOrientationMaskAllButUpsideDown};
}

std::uint32_t OrientationLock::mask() { return gMask; }

void OrientationLock::setMask(std::uint32_t mask) {
    gMask = mask;
    AppEvents::send("orientationLockDidChange", {{"mask", mask}});
}

std::vector<platform::js::MethodEntry> Orientation::methodTable() const {
    return {
        {"", "lockToPortrait", false},
        {"", "lockToLandscape", false},
        {"", "unlockAllOrientations", false},
        {"", "getOrientationLock:(callback)callback", false},
    };
}

// Names not in the table, and getOrientationLock without a callback, do nothing.
void Orientation::invoke(const std::string& jsName, platform::js::Invocation invocation) {
    if (jsName == "lockToPortrait") {
        OrientationLock::setMask(platform::ui::kOrientationMaskPortrait);
    } else if (jsName == "lockToLandscape") {
        OrientationLock::setMask(platform::ui::kOrientationMaskLandscape);
    } else if (jsName == "unlockAllOrientations") {
        OrientationLock::setMask(platform::ui::kOrientationMaskAllButUpsideDown);
    } else if (jsName == "getOrientationLock" && invocation.callback) {
        (*invocation.callback)(platform::js::Value::array({nullptr, OrientationLock::mask()}));
    }
}
