/*
 * Checks a recorder settings dictionary and reduces it to the sample rate, channel count and bit
 * rate the AAC encoder will use. Absent keys take defaults; a value of the wrong type or out of
 * range rejects the whole dictionary.
 */
#include "platform/media/recorder_settings.h"

#include <algorithm>
#include <cmath>

namespace platform::media::detail {

namespace {

// A whole number in [low, high], or fallback when the key is absent.
std::optional<int> wholeNumber(const nlohmann::json& settings, const char* key, int fallback,
                               double low, double high) {
    auto it = settings.find(key);
    if (it == settings.end()) return fallback;
    // A present key that isn't a number, has a fraction or lies outside [low, high] rejects;
    // 44100.0 passes, 44100.5 does not.
    if (!it->is_number()) return std::nullopt;
    double value = it->get<double>();
    if (!std::isfinite(value) || value != std::floor(value) || value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<EncoderSettings> encoderSettings(const nlohmann::json& settings) {
    if (!settings.is_object()) return std::nullopt;
    auto format = settings.find(AVFormatIDKey);
    // The format key is required and must be an integer equal to the AAC code.
    if (format == settings.end() || !format->is_number_integer() ||
        format->get<std::int64_t>() != kAudioFormatMPEG4AAC)
        return std::nullopt;
    // The rates an AAC stream can signal.
    static constexpr int kRates[] = {7350,  8000,  11025, 12000, 16000, 22050, 24000,
                                     32000, 44100, 48000, 64000, 88200, 96000};
    // Defaults: 44100 Hz, 2 channels, 128000 bit/s.
    auto rate = wholeNumber(settings, AVSampleRateKey, 44100, 7350, 96000);
    auto channels = wholeNumber(settings, AVNumberOfChannelsKey, 2, 1, 8);
    auto bitRate = wholeNumber(settings, AVEncoderBitRateKey, 128000, 8000, 512000);
    // The encoder has no layout for seven channels.
    if (!rate || !channels || !bitRate || *channels == 7) return std::nullopt;
    // The range check lets through values such as 10000, so the rate must also be one in the
    // table.
    if (std::find(std::begin(kRates), std::end(kRates), *rate) == std::end(kRates))
        return std::nullopt;
    return EncoderSettings{*rate, *channels, *bitRate};
}

}  // namespace platform::media::detail
