/*
 * Builds the values both audio modules hand the bundle: error objects that carry a trimmed stack
 * of the calling thread, the recorder settings dictionary with its defaults, and id text for event
 * names.
 */
#include "audio/helpers.h"

#include <execinfo.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/media/recorder_settings.h"

using platform::js::Value;

namespace {

// One frame as "module(function+offset)": the module's file name without its folder, and no
// absolute address, so the bundle learns nothing of where the process is loaded.
std::string frameText(std::string_view symbol) {
    // Example: "/lib/libx.so(f+0x1c) [...]" is cut at " [" and then after the last slash before
    // "(", giving "libx.so(f+0x1c)"; slashes after "(" stay.
    if (auto bracket = symbol.rfind(" ["); bracket != std::string_view::npos) {
        symbol = symbol.substr(0, bracket);
    }
    auto open = symbol.find('(');
    auto slash = symbol.substr(0, open).rfind('/');
    if (slash != std::string_view::npos) symbol.remove_prefix(slash + 1);
    return std::string(symbol);
}

}  // namespace

Value Helpers::errObjWithCode(const std::string& code, const std::string& message) {
    void* frames[128];
    // At most 128 frames, so a deeper stack is cut short; the first frame is this function.
    int count = ::backtrace(frames, static_cast<int>(std::size(frames)));
    Value stack = Value::array();
    // backtrace_symbols returns one malloc'd block, freed by the unique_ptr; a null result leaves
    // the stack empty.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                         &std::free);
    for (int i = 0; symbols && i < count; ++i) stack.push_back(frameText(symbols.get()[i]));
    return {{"err", code}, {"message", message}, {"stackTrace", std::move(stack)}};
}

Value Helpers::recorderSettingsFromOptions(const Value& options) {
    auto option = [&](const char* key, Value fallback) {
        // Non-object options, or a key that is missing or null, give the default; any other value
        // is passed on unchanged, so {"sampleRate":22050} keeps 2 channels and 128000 bits per
        // second.
        if (!options.is_object()) return fallback;
        auto it = options.find(key);
        return it == options.end() || it->is_null() ? fallback : *it;
    };
    using namespace platform::media;
    // "format" and "quality" change nothing: AAC is the one format, and no setting takes a
    // quality level.
    return {{AVFormatIDKey, kAudioFormatMPEG4AAC},
            {AVSampleRateKey, option("sampleRate", 44100)},
            {AVNumberOfChannelsKey, option("channels", 2)},
            {AVEncoderBitRateKey, option("bitrate", 128000)},
            {AVLinearPCMBitDepthKey, 16},
            {AVLinearPCMIsBigEndianKey, false},
            {AVLinearPCMIsFloatKey, false}};
}

std::string Helpers::numberText(const Value& number) {
    if (!number.is_number()) return "(null)";
    if (number.is_number_integer()) return number.dump();
    double value = number.get<double>();
    // 3.0 gives "3" through long long; the 1e15 bound keeps the cast exact, and NaN, infinities
    // and larger values fall to dump.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    return number.dump();
}
