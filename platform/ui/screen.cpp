#include "platform/ui/screen.h"

#if __has_include("platform/device/device.h")
#include "platform/device/device.h"
#define ZZ_HAVE_DEVICE 1
#endif

namespace platform::ui {

Screen Screen::main() {
#ifdef ZZ_HAVE_DEVICE
    auto s = platform::device::mainScreen();
    return Screen{Rect{0, 0, s.width, s.height}, s.scale};
#else
    // Without the device service: a common landscape size.
    return Screen{Rect{0, 0, 1280, 720}, 1};
#endif
}

}  // namespace platform::ui
