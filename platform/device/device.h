#pragma once

#include <optional>
#include <string>
#include <vector>

// Facts about the device the process runs on, as the mobile platform's device, screen and bundle
// objects give them.
namespace platform::device {

// A UUID (upper-case, 36 characters) made once and kept in the user's preferences, so it stays the
// same across runs; nullopt when it can be neither read nor stored (no HOME, unwritable).
std::optional<std::string> identifierForVendor();

// The operating system's version: VERSION_ID of os-release, else the kernel release.
std::string systemVersion();

// The running kernel's version numbers, as the platform's process information gives them.
struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
};
OperatingSystemVersion operatingSystemVersion();

// The hardware identifier: uname's machine field ("x86_64", "aarch64").
std::string machine();

// The main screen: bounds in points in the current orientation, and points-to-pixels scale.
struct Screen {
    double width = 1280;
    double height = 720;
    double scale = 1;
};
Screen mainScreen();
// The UI layer tells the size of its main window here.
void setMainScreen(const Screen& screen);

// The main bundle's localisations, the best match for the user's languages ("AppleLanguages" in
// the standard user defaults, then LANGUAGE, LC_ALL, LC_MESSAGES, LANG) first. Empty when the bundle names none.
std::vector<std::string> preferredLocalizations();

}  // namespace platform::device
