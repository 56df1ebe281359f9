#pragma once

#include <string_view>

// The diagnostic log: lines for whoever runs or debugs the program, by category ("webrtc", "js",
// "ui", ...) and level, on standard error. Which lines appear is chosen by the environment variable
// ZZ_LOG, a comma-separated list of "category:level" entries and of bare levels (all categories),
// later entries winning; levels are off, error, warning, info and debug. Without ZZ_LOG every
// category writes info and above. Example: ZZ_LOG=webrtc:debug,js:warning
//
// The system's own log lines (a module's "[method]" lines and the like) are not diagnostics: they
// go through systemLine() and always appear, exactly as given.
namespace platform::log {

enum class Level { Off, Error, Warning, Info, Debug };

// Whether a line of that category and level would be written now.
bool enabled(std::string_view category, Level level);

// Writes "<category> <level>: <message>" as one line, when enabled.
void write(std::string_view category, Level level, std::string_view message);
// The same with printf formatting; the arguments are only formatted when the line is written.
void writef(std::string_view category, Level level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

inline void error(std::string_view category, std::string_view message) {
    write(category, Level::Error, message);
}
inline void warning(std::string_view category, std::string_view message) {
    write(category, Level::Warning, message);
}
inline void info(std::string_view category, std::string_view message) {
    write(category, Level::Info, message);
}
inline void debug(std::string_view category, std::string_view message) {
    write(category, Level::Debug, message);
}

// Replaces the selection read from ZZ_LOG by the given one (same syntax; empty: the default).
void configure(std::string_view selection);

// One line of the system log, exactly the given text and a line break, on standard error, written
// whole so that lines from several threads never interleave.
void systemLine(std::string_view line);

}  // namespace platform::log
