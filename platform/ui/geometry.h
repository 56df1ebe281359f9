/*
 * Plain value types for sizes, rectangles, insets and colours. Each uses the defaulted ==, so two
 * values are equal only when every field is exactly equal.
 */
#pragma once

namespace platform::ui {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

// Colour components in [0, 1], single precision like the platform's colour objects.
struct Color {
    float red = 0;
    float green = 0;
    float blue = 0;
    // Alpha defaults to 1, so a default Color is opaque black.
    float alpha = 1;
    bool operator==(const Color&) const = default;
};

}  // namespace platform::ui
