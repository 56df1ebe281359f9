#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::media {

// Keys of a recorder's settings dictionary.
inline constexpr const char* AVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* AVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* AVNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* AVEncoderBitRateKey = "AVEncoderBitRateKey";
inline constexpr const char* AVLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* AVLinearPCMIsBigEndianKey = "AVLinearPCMIsBigEndianKey";
inline constexpr const char* AVLinearPCMIsFloatKey = "AVLinearPCMIsFloatKey";

// MPEG-4 AAC, the four-character code 'aac '.
inline constexpr std::uint32_t kAudioFormatMPEG4AAC = 0x61616320;

namespace detail {

// What the encoder needs from a settings dictionary, checked against what it can do.
struct EncoderSettings {
    int sampleRate = 44100;
    int channels = 2;
    int bitRate = 128000;
};

// Nothing when the format is not MPEG-4 AAC (the only one offered) or a value is out of range.
std::optional<EncoderSettings> encoderSettings(const nlohmann::json& settings);

}  // namespace detail
}  // namespace platform::media
