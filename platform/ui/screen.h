#pragma once

#include "platform/ui/geometry.h"

namespace platform::ui {

// The device's main screen in points.
struct Screen {
    Rect bounds;
    double scale = 1;

    static Screen main();
};

}  // namespace platform::ui
