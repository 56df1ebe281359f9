#pragma once

// The detector's entries in the standard user defaults.

inline constexpr const char* kPreviousBundleVersionKey = "DovuPreviousBundleVersionKey";
inline constexpr const char* kPreviousOSVersionKey = "DovuPreviousOSVersionKey";
inline constexpr const char* kAppWasTerminatedKey = "DovuAppWasTerminatedKey";
inline constexpr const char* kAppWasInBackgroundKey = "DovuAppWasInBackgroundKey";
inline constexpr const char* kAppDidCrashKey = "DovuAppDidCrashKey";

// Stores one boolean and writes it through at once: the process may end at any moment.
void storeFlag(const char* key, bool value);
