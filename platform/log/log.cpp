/*
 * Filters log lines by category and level and writes them to standard error. The selection is read
 * from ZZ_LOG on first use or replaced by configure, and is swapped in whole under the state
 * mutex. write and writef emit "category level: message" lines, while systemLine writes raw lines.
 */
#include "platform/log/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace platform::log {
namespace {

constexpr Level kDefaultLevel = Level::Info;
// A selection longer than this is not a selection (and the environment is outside input).
constexpr std::size_t kMaxSelection = 4096;
constexpr std::size_t kMaxCategory = 64;

const char* levelName(Level level) {
    switch (level) {
        case Level::Error: return "error";
        case Level::Warning: return "warning";
        case Level::Info: return "info";
        case Level::Debug: return "debug";
        default: return "off";
    }
}

// Matching is exact, so "INFO" is rejected and its entry skipped. "warn" also means warning.
bool parseLevel(std::string_view text, Level& level) {
    for (Level l : {Level::Off, Level::Error, Level::Warning, Level::Info, Level::Debug}) {
        if (text == levelName(l)) {
            level = l;
            return true;
        }
    }
    if (text == "warn") {
        level = Level::Warning;
        return true;
    }
    return false;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

struct Selection {
    Level fallback = kDefaultLevel;
    std::map<std::string, Level, std::less<>> categories;

    // Unknown levels and malformed entries are skipped: a typo must not silence the log.
    static Selection parse(std::string_view text) {
        Selection selection;
        if (text.size() > kMaxSelection) return selection;
        while (!text.empty()) {
            auto comma = text.find(',');
            auto entry = trim(text.substr(0, comma));
            text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
            Level level;
            auto colon = entry.find(':');
            if (colon == std::string_view::npos) {
                if (parseLevel(entry, level)) {
                    selection.fallback = level;
                    selection.categories.clear();
                }
                continue;
            }
            auto category = trim(entry.substr(0, colon));
            if (!parseLevel(trim(entry.substr(colon + 1)), level)) continue;
            if (category == "*") {
                selection.fallback = level;
                selection.categories.clear();
            } else if (!category.empty() && category.size() <= kMaxCategory) {
                selection.categories[std::string(category)] = level;
            }
        }
        return selection;
    }

    Level levelOf(std::string_view category) const {
        auto it = categories.find(category);
        return it == categories.end() ? fallback : it->second;
    }
};

struct State {
    std::mutex mutex;
    Selection selection;
    State() {
        if (const char* env = std::getenv("ZZ_LOG")) selection = Selection::parse(env);
    }
};

State& state() {
    static auto* s = new State;  // never destroyed: threads may log during static teardown
    return *s;
}

// write may take only part of the buffer, so the loop resumes after it. An error or a zero-byte
// write ends the loop and loses the rest of the line.
void writeAll(std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void emit(std::string_view category, Level level, std::string_view message) {
    std::string line;
    // The 12 spare bytes cover the space, the longest level name, ": " and the newline.
    line.reserve(category.size() + message.size() + 12);
    line.append(category).append(" ").append(levelName(level)).append(": ").append(message);
    line += '\n';
    writeAll(line);
}

}  // namespace

// A message passes when its level compares no greater than its category's selected level. The lock
// guards against configure replacing the selection from another thread.
bool enabled(std::string_view category, Level level) {
    if (level == Level::Off) return false;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return level <= s.selection.levelOf(category);
}

void write(std::string_view category, Level level, std::string_view message) {
    if (enabled(category, level)) emit(category, level, message);
}

void writef(std::string_view category, Level level, const char* format, ...) {
    if (!enabled(category, level)) return;
    // vsnprintf returns the full length needed, so a 600-character message gives n = 600 and is
    // formatted again into a 601-byte string. The first call uses up args, which is why a copy is
    // kept.
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // A negative result means formatting failed, and the message is dropped.
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        emit(category, level, std::string_view(small, static_cast<std::size_t>(n)));
        return;
    }
    std::string large(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    // Drops the terminator byte vsnprintf wrote.
    large.pop_back();
    emit(category, level, large);
}

void configure(std::string_view selection) {
    // Parsed before the lock is taken. The result replaces the whole selection, including what
    // ZZ_LOG set.
    auto parsed = Selection::parse(selection);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.selection = std::move(parsed);
}

void systemLine(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    writeAll(text);
}

}  // namespace platform::log
